#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace backend
{
/** The outcome of one download. */
struct UrlDownloadResult
{
    bool ok = false;
    juce::String error;

    static UrlDownloadResult success() { return { true, {} }; }
    static UrlDownloadResult failure (const juce::String& text) { return { false, text }; }
};

/** Fetches one URL into one file on the calling thread. */
class UrlDownloader
{
public:
    /** (bytes written, total bytes or -1 when unknown, percent 0..100 or 0 when unknown) */
    using ProgressCallback = std::function<void (juce::int64, juce::int64, double)>;

    /** True means stop. */
    using CancelCallback = std::function<bool()>;

    virtual ~UrlDownloader() = default;

    /** Blocks until the transfer ends, fails or is cancelled. A transfer that started and did
        not complete leaves no file behind. */
    virtual UrlDownloadResult downloadSync (const juce::String& url,
                                            const juce::File& target,
                                            ProgressCallback progress,
                                            CancelCallback cancel) = 0;
};
} // namespace backend
