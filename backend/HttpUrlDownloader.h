#pragma once

#include "backend/UrlDownloader.h"

namespace backend
{
/** Downloads over HTTP(S) with libcurl; progress and cancel go by 8 KiB block.

    A body that ends before its Content-Length, or a transfer error, is a failure
    ("Download was incomplete."), never a complete file. Only http and https URLs are fetched.
    */
class HttpUrlDownloader : public UrlDownloader
{
public:
    static constexpr int defaultConnectionTimeoutMs = 30000;
    static constexpr int maxRedirects = 5;

    explicit HttpUrlDownloader (int connectionTimeoutMs = defaultConnectionTimeoutMs);

    UrlDownloadResult downloadSync (const juce::String& url,
                                    const juce::File& target,
                                    ProgressCallback progress,
                                    CancelCallback cancel) override;

private:
    const int connectionTimeoutMs;
};
} // namespace backend
