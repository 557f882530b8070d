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
        meanwhile is replaced by a new one. A kept connection can also die without a word, or
        carry bytes the site sent past an answer: such a connection carries no further request,
        and a request it spoiled is sent once more over a new one. A request that is not safe to
        repeat goes over a new connection only, where nothing can spoil it so.
    */
class HttpTransfer
{
public:
    /** A larger body fails the transfer. */
    static constexpr size_t defaultMaxBodyBytes = 256u * 1024u * 1024u;

    /** A kept connection idle this long is not used again: a site may have let it go meanwhile
        without a word reaching us (many sites let one go after 5 s). */
    static constexpr int keptIdleMs = 4000;

    /** An answer that has not begun this long after its request went out over a kept connection
        whose peer has not acknowledged the request's bytes either is given up for one over a new
        connection: a kept connection that died without a word (its site or a middlebox between
        forgot it) never answers, and would hold the request for the whole silence bound. A peer
        that acknowledged them is there, and may take up to the silence bound as on a new one. */
    static constexpr int keptSilenceMs = 5000;

    /** An answer with more header lines than this fails: sites send a few dozen. */
    static constexpr int maxHeaderLines = 300;

    /** Whether a request with this method may be sent twice: its effect is the same. One that may
        not goes out over a new connection. */
    static bool isSafeToRepeat (const juce::String& method);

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
    /** One try over the thread's connections; spoiled tells whether a kept connection failed it
        in a way a new connection would not. */
    Response performOnce (const Request& request, bool& spoiled);

    std::atomic<bool> cancelled { false };
    std::mutex multiLock;
    void* multi = nullptr; // the libcurl multi handle while perform() runs

    JUCE_DECLARE_NON_COPYABLE (HttpTransfer)
};
} // namespace kestro::licensing
