#include "backend/HttpUrlDownloader.h"

namespace backend
{
namespace
{
    constexpr int readBlockBytes = 8192;
    constexpr size_t writeBufferBytes = 16384;

    const juce::String cancelledText ("Download cancelled.");

    bool isWebUrl (const juce::String& url)
    {
        // A signed link must not turn into a local file read (file://) or another scheme.
        const auto scheme = url.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
        return url.contains ("://") && (scheme == "http" || scheme == "https");
    }

    juce::int64 contentLengthOf (const juce::StringPairArray& headers)
    {
        const auto value = headers.getValue ("Content-Length", {}).trim();

        if (value.isEmpty())
            return -1;

        return value.initialSectionContainingOnly ("0123456789").getLargeIntValue();
    }
} // namespace

HttpUrlDownloader::HttpUrlDownloader (int timeoutMs) : connectionTimeoutMs (timeoutMs) {}

UrlDownloadResult HttpUrlDownloader::downloadSync (const juce::String& url,
                                                   const juce::File& target,
                                                   ProgressCallback progress,
                                                   CancelCallback cancel)
{
    const auto shouldStop = [&cancel]
    { return cancel != nullptr && cancel(); };

    if (url.isEmpty())
        return UrlDownloadResult::failure ("Download URL is empty.");

    if (shouldStop())
        return UrlDownloadResult::failure (cancelledText);

    // Sent exactly as received: re-encoding would break the signature in the query.
    const auto address = juce::URL::createWithoutParsing (url);
    std::unique_ptr<juce::WebInputStream> stream;

    if (isWebUrl (url))
    {
        stream = std::make_unique<juce::WebInputStream> (address, false);
        stream->withConnectionTimeout (connectionTimeoutMs);
        stream->withNumRedirectsToFollow (maxRedirects);
        stream->withCustomRequestCommand ("GET");

        // A transfer error after the response began (a body cut short) is found while reading.
        if (! stream->connect (nullptr) || (stream->isError() && stream->getStatusCode() <= 0))
            stream.reset();
    }

    if (shouldStop())
    {
        target.deleteFile();
        return UrlDownloadResult::failure (cancelledText);
    }

    if (stream == nullptr)
    {
        target.deleteFile();
        return UrlDownloadResult::failure ("Failed to connect to Download URL.");
    }

    const int status = stream->getStatusCode();

    if ((status >= 1 && status <= 199) || status >= 300)
    {
        target.deleteFile();
        return UrlDownloadResult::failure ("Download failed with HTTP status " + juce::String (status) + ".");
    }

    if (! target.getParentDirectory().createDirectory().wasOk())
        return UrlDownloadResult::failure ("Could not create download directory.");

    auto total = stream->getTotalLength();

    if (total < 0)
        total = contentLengthOf (stream->getResponseHeaders());

    enum class Outcome
    {
        success,
        cancelled,
        writeFailed,
        empty,
        incomplete
    };

    auto outcome = Outcome::success;
    juce::int64 written = 0;

    {
        juce::FileOutputStream out (target, writeBufferBytes);

        if (out.failedToOpen() || ! out.setPosition (0) || out.truncate().failed())
        {
            outcome = Outcome::writeFailed;
        }
        else
        {
            char block[readBlockBytes];

            for (;;)
            {
                if (shouldStop())
                {
                    outcome = Outcome::cancelled;
                    break;
                }

                const int got = stream->read (block, readBlockBytes);

                if (got > 0)
                {
                    if (! out.write (block, (size_t) got) || out.getStatus().failed())
                    {
                        outcome = Outcome::writeFailed;
                        break;
                    }

                    written += got;

                    if (progress != nullptr)
                        progress (written, total, total < 1 ? 0.0 : (double) written * 100.0 / (double) total);

                    continue;
                }

                if (shouldStop())
                    outcome = Outcome::cancelled;
                else if (written == 0 && ! stream->isError())
                    outcome = Outcome::empty;
                else if (stream->isError() || (total >= 0 && written < total))
                    outcome = Outcome::incomplete; // the transfer broke off; the file is not whole
                else
                {
                    out.flush();

                    if (out.getStatus().failed())
                        outcome = Outcome::writeFailed;
                }

                break;
            }
        }
    }

    switch (outcome)
    {
        case Outcome::success:
            return UrlDownloadResult::success();
        case Outcome::cancelled:
            target.deleteFile();
            return UrlDownloadResult::failure (cancelledText);
        case Outcome::writeFailed:
            target.deleteFile();
            return UrlDownloadResult::failure ("Could not write download file.");
        case Outcome::empty:
            target.deleteFile();
            return UrlDownloadResult::failure ("Download URL returned no data.");
        case Outcome::incomplete:
            target.deleteFile();
            return UrlDownloadResult::failure ("Download was incomplete.");
    }

    return UrlDownloadResult::failure ("Download was incomplete.");
}
} // namespace backend
