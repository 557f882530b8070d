/*
 * Downloads one URL to a file with libcurl, blocking the calling thread until the transfer ends.
 * downloadSync sets up the handle and a Transfer, whose callbacks open the file, write to it,
 * report progress and poll for a cancel. A callback that ends the transfer notes its reason
 * through stop(); downloadSync works out the remaining cases from curl's code, the HTTP status and
 * the bytes written. The resulting Outcome decides the error text and whether the target is
 * deleted.
 */
#include "backend/HttpUrlDownloader.h"

#include <curl/curl.h>

#include <mutex>

namespace backend
{
namespace
{
    // Sets how often progress is reported and a cancel is polled, apart from the size of curl's
    // own deliveries.
    constexpr size_t readBlockBytes = 8192;
    // Large receive and write buffers keep the system calls per megabyte as low as curl's own tool.
    constexpr size_t writeBufferBytes = 131072;
    constexpr long receiveBufferBytes = 131072;

    const juce::String cancelledText ("Download cancelled.");

    // Why a transfer ended. Each value has its own case at the end of downloadSync.
    enum class Outcome
    {
        success,
        cancelled,
        noConnection,
        badStatus,
        noFolder,
        writeFailed,
        empty,
        incomplete
    };

    /** One transfer: libcurl hands the body straight to the file, block by block. */
    struct Transfer
    {
        // These references point to downloadSync's parameters and locals, which outlive the
        // blocking curl_easy_perform call.
        const juce::File& target;
        UrlDownloader::ProgressCallback& progress;
        const std::function<bool()>& shouldStop;
        CURL* curl = nullptr;

        std::unique_ptr<juce::FileOutputStream> out;
        Outcome outcome = Outcome::success;
        bool stopped = false; // this side ended the transfer; outcome says why
        long status = 0;
        // A total of -1 means the server gave no length.
        juce::int64 total = -1, written = 0;

        /** Called once, when the first body bytes arrive: the response's status and length are known. */
        bool begin()
        {
            curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);

            // Checked before the file is opened, so the body of an error page never reaches the
            // target. Status 0 passes, as no HTTP status is known then.
            if ((status >= 1 && status <= 199) || status >= 300)
                return stop (Outcome::badStatus);

            if (! target.getParentDirectory().createDirectory().wasOk())
                return stop (Outcome::noFolder);

            curl_off_t length = -1;

            if (curl_easy_getinfo (curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
                total = (juce::int64) length;

            out = std::make_unique<juce::FileOutputStream> (target, writeBufferBytes);

            // Overwrite an existing file from its start.
            if (out->failedToOpen() || ! out->setPosition (0) || out->truncate().failed())
                return stop (Outcome::writeFailed);

            return true;
        }

        // Returns false so that begin() can record the reason and report failure in one statement.
        bool stop (Outcome why)
        {
            outcome = why;
            stopped = true;
            return false;
        }

        // Returning less than size makes curl abort with a write error. The stopped flag then
        // keeps the reason noted here from being replaced by one derived from that code.
        size_t write (const char* data, size_t size)
        {
            // The stream doubles as the marker for the first delivery: it is null until begin()
            // has opened it.
            if (out == nullptr && ! begin())
                return 0;

            if (shouldStop())
                return stop (Outcome::cancelled), 0;

            if (! out->write (data, size) || out->getStatus().failed())
                return stop (Outcome::writeFailed), 0;

            // Progress and cancel go by 8 KiB block, however curl delivered the bytes.
            for (size_t done = 0; done < size;)
            {
                // The bytes are already written; this loop only counts them. A delivery of 20000
                // bytes reports 8192, 16384 and 20000.
                const auto n = juce::jmin (readBlockBytes, size - done);
                done += n;
                written += (juce::int64) n;

                // With an unknown or zero length the percentage stays at 0 while the byte count
                // still grows.
                if (progress != nullptr)
                    progress (written, total, total < 1 ? 0.0 : (double) written * 100.0 / (double) total);

                // Skipped after the last block, so a cancel arriving there waits for the next
                // callback.
                if (done < size && shouldStop())
                    return stop (Outcome::cancelled), 0;
            }

            return size;
        }

        // A plain static function, as curl's C interface needs; self is the Transfer set as
        // CURLOPT_WRITEDATA.
        static size_t onData (char* data, size_t size, size_t count, void* self)
        {
            return static_cast<Transfer*> (self)->write (data, size * count);
        }

        static int onProgress (void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
        {
            auto& t = *static_cast<Transfer*> (self);

            // An earlier reason is kept: once stopped, the outcome isn't changed to cancelled.
            if (! t.stopped && t.shouldStop())
                t.stop (Outcome::cancelled);

            return t.stopped ? 1 : 0; // non-zero aborts, also while still connecting
        }
    };

    // curl's global set-up must come before the first handle, and call_once keeps parallel
    // downloads from running it twice.
    void initialiseCurlOnce()
    {
        static std::once_flag once;
        std::call_once (once, []
                        { curl_global_init (CURL_GLOBAL_DEFAULT); });
    }
} // namespace

// The one timeout limits both connecting and how long a body may stall.
HttpUrlDownloader::HttpUrlDownloader (int timeoutMs) : connectionTimeoutMs (timeoutMs) {}

UrlDownloadResult HttpUrlDownloader::downloadSync (const juce::String& url,
                                                   const juce::File& target,
                                                   ProgressCallback progress,
                                                   CancelCallback cancel)
{
    const std::function<bool()> shouldStop = [&cancel]
    { return cancel != nullptr && cancel(); };

    if (url.isEmpty())
        return UrlDownloadResult::failure ("Download URL is empty.");

    // A cancel that is already pending leaves the target untouched.
    if (shouldStop())
        return UrlDownloadResult::failure (cancelledText);

    initialiseCurlOnce();
    // The deleter frees the handle on every return below.
    std::unique_ptr<CURL, decltype (&curl_easy_cleanup)> curl (curl_easy_init(), &curl_easy_cleanup);

    if (curl == nullptr)
        return UrlDownloadResult::failure ("Failed to connect to Download URL.");

    Transfer transfer { target, progress, shouldStop, curl.get() };
    // Rounds up to whole seconds: 1500 ms gives 2. Plain division would turn 500 ms into 0, which
    // switches curl's stall check off.
    const auto timeoutSeconds = (long) (connectionTimeoutMs + 999) / 1000;

    // The text goes out exactly as received, so the signature in the query stays valid. Only
    // http and https, also after redirects: a link must never become a local file read.
    curl_easy_setopt (curl.get(), CURLOPT_URL, url.toRawUTF8());
    curl_easy_setopt (curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt (curl.get(), CURLOPT_MAXREDIRS, (long) maxRedirects);
    curl_easy_setopt (curl.get(), CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for timeouts, which don't suit a program with several
    // threads.
    curl_easy_setopt (curl.get(), CURLOPT_NOSIGNAL, 1L);
    // Covers the connection phase alone, so a long download isn't cut off while data keeps
    // flowing.
    curl_easy_setopt (curl.get(), CURLOPT_CONNECTTIMEOUT_MS, (long) connectionTimeoutMs);
    // A stalled body ends the transfer as incomplete instead of hanging the job.
    curl_easy_setopt (curl.get(), CURLOPT_LOW_SPEED_LIMIT, 100L);
    curl_easy_setopt (curl.get(), CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
    curl_easy_setopt (curl.get(), CURLOPT_BUFFERSIZE, receiveBufferBytes);
    curl_easy_setopt (curl.get(), CURLOPT_WRITEFUNCTION, &Transfer::onData);
    curl_easy_setopt (curl.get(), CURLOPT_WRITEDATA, &transfer);
    // curl leaves the progress function uncalled unless this is set to 0. It is what lets a cancel
    // through while no data arrives.
    curl_easy_setopt (curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (curl.get(), CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt (curl.get(), CURLOPT_XFERINFODATA, &transfer);

    const auto code = curl_easy_perform (curl.get());

    if (transfer.out != nullptr)
    {
        if (transfer.outcome == Outcome::success && code == CURLE_OK)
        {
            // Up to 128 KiB may still sit in the stream's buffer, so a full disk can first show
            // here.
            transfer.out->flush();

            if (transfer.out->getStatus().failed())
                transfer.outcome = Outcome::writeFailed;
        }

        // Closed before the deletions below, since Windows won't delete a file that is still open
        // in this way.
        transfer.out.reset();
    }

    // curl failed without a callback having stopped it, so the reason has to be derived.
    if (! transfer.stopped && code != CURLE_OK)
    {
        if (shouldStop())
            transfer.outcome = Outcome::cancelled;
        else if (transfer.written > 0)
            transfer.outcome = Outcome::incomplete; // cut short of its length, or the connection broke
        else
        {
            curl_easy_getinfo (curl.get(), CURLINFO_RESPONSE_CODE, &transfer.status);
            // The status can come from an earlier redirect: a 302 followed by a host that refuses
            // the connection counts as no connection. Exceeding the redirect limit, in contrast,
            // reports the 3xx status.
            const bool answered = transfer.status > 0 && code != CURLE_COULDNT_CONNECT && code != CURLE_OPERATION_TIMEDOUT;
            transfer.outcome = ! answered                                                                     ? Outcome::noConnection
                               : ((transfer.status >= 1 && transfer.status <= 199) || transfer.status >= 300) ? Outcome::badStatus
                                                                                                              : Outcome::incomplete;
        }
    }
    else if (! transfer.stopped && transfer.written == 0)
    {
        // No body at all: still check the status, as begin() never ran.
        curl_easy_getinfo (curl.get(), CURLINFO_RESPONSE_CODE, &transfer.status);
        // A 204, or a 200 without a body, becomes empty; a 404 without one is still reported as
        // 404.
        transfer.outcome = ((transfer.status >= 1 && transfer.status <= 199) || transfer.status >= 300) ? Outcome::badStatus : Outcome::empty;
    }

    switch (transfer.outcome)
    {
        case Outcome::success:
            return UrlDownloadResult::success();
        // The target was never opened in this case, so there is nothing to delete.
        case Outcome::noFolder:
            return UrlDownloadResult::failure ("Could not create download directory.");
        case Outcome::cancelled:
            target.deleteFile();
            return UrlDownloadResult::failure (cancelledText);
        case Outcome::noConnection:
            target.deleteFile();
            return UrlDownloadResult::failure ("Failed to connect to Download URL.");
        case Outcome::badStatus:
            target.deleteFile();
            return UrlDownloadResult::failure ("Download failed with HTTP status " + juce::String ((int) transfer.status) + ".");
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

    // Each Outcome returns above; this covers a value outside the enum.
    target.deleteFile();
    return UrlDownloadResult::failure ("Download was incomplete.");
}
} // namespace backend
