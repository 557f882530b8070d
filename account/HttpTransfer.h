#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

namespace kestro::licensing
{
/** One HTTP exchange over libcurl that another thread can cancel at any moment.

        Redirects are not followed: the caller sees every 3xx and decides, so that
        credentials never follow a redirect to another origin. Only http and https
        URLs are opened. The body is collected in memory up to a limit.

        A thread keeps its libcurl handles from one exchange to the next, so its requests to a
        site that keeps connections open go over the same connection; one the site has closed
        meanwhile is replaced by a new one.
    */
class HttpTransfer
{
public:
    /** A larger body fails the transfer. */
    static constexpr size_t defaultMaxBodyBytes = 256u * 1024u * 1024u;

    struct Request
    {
        juce::String url;
        juce::String method { "GET" };
        juce::StringPairArray headers; // sent in order
        juce::MemoryBlock body;
        bool sendBody = false;
        int timeoutMs = 30000; // connecting, and any stall while waiting for bytes
        int deadlineMs = 0; // the whole exchange, however steadily bytes come; 0: none
        size_t maxBodyBytes = defaultMaxBodyBytes;
    };

    struct Response
    {
        bool obtained = false; // a status line and headers arrived
        bool complete = false; // the whole body arrived
        bool cancelled = false;
        int status = 0;
        juce::StringPairArray headers; // of the final response, case-insensitive keys
        juce::MemoryBlock body;
        juce::String error; // a technical reason when not complete
    };

    HttpTransfer();
    ~HttpTransfer();

    /** Runs the exchange on the calling thread. */
    Response perform (const Request& request);

    /** Stops a running or later exchange promptly; safe from any thread. */
    void cancel();
    bool isCancelled() const noexcept { return cancelled.load(); }

private:
    std::atomic<bool> cancelled { false };
    std::mutex multiLock;
    void* multi = nullptr; // the libcurl multi handle while perform() runs

    JUCE_DECLARE_NON_COPYABLE (HttpTransfer)
};
} // namespace kestro::licensing
