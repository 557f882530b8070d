#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestro::test
{
/** The maker's web account API on loopback, in process, for tests and the demo server.

        Speaks the account endpoints under "/wp-json" from a small model (accounts, tokens
        with absolute expiry times, optional refresh-token rotation), and lets a test script
        one-shot replies, add its own routes, hold requests at a gate, and read a log of every
        request with its raw headers and body. An optional second listener stands in for
        another origin.
    */
class FakeAccountServer
{
public:
    //==============================================================================
    /** A scripted or routed answer. */
    struct Reply
    {
        int status = 200;
        std::string body;
        std::string contentType { "application/json" };
        std::vector<std::pair<std::string, std::string>> headers;

        int delayMs = 0; // before anything is sent
        long long cutAfter = -1; // declare the whole length, send this many bytes, close
        bool chunked = false; // chunked transfer encoding
        bool noContentLength = false; // body ends when the connection closes
        int throttleBytesPerSec = 0; // 0: as fast as possible
        int redirectHops = 0; // answer with this many redirects before redirectTarget
        std::string redirectTarget; // absolute URL or path on this listener
        int redirectStatus = 302;

        // What a site's connection may do past a whole answer with a declared length or chunked (and a body):
        std::string strayBytes; // sent after it, strayAfterMs later, on the same connection; at once: in the same write
        int strayAfterMs = 0;
        bool silentAfter = false; // the connection stays open, but is never read or answered again

        static Reply json (int status, const juce::var& document);
        static Reply text (int status, std::string body, std::string contentType = "text/html");
        static Reply empty (int status);
        static Reply redirect (int hops, std::string target, int status = 302);
        static Reply bytes (int status, std::string data, std::string contentType = "application/octet-stream");

        Reply& withDelay (int ms)
        {
            delayMs = ms;
            return *this;
        }
        Reply& withCutAfter (long long n)
        {
            cutAfter = n;
            return *this;
        }
        Reply& withChunked()
        {
            chunked = true;
            return *this;
        }
        Reply& withThrottle (int bytesPerSec)
        {
            throttleBytesPerSec = bytesPerSec;
            return *this;
        }
        Reply& withStrayBytes (std::string bytes, int afterMs = 0)
        {
            strayBytes = std::move (bytes);
            strayAfterMs = afterMs;
            return *this;
        }
        Reply& withSilenceAfter()
        {
            silentAfter = true;
            return *this;
        }
        Reply& withHeader (std::string name, std::string value)
        {
            headers.emplace_back (std::move (name), std::move (value));
            return *this;
        }
    };

    /** One request as it arrived. */
    struct Request
    {
        int seq = 0;
        juce::String method;
        juce::String path; // decoded path, no query
        juce::String target; // the raw request target, query included
        juce::String rawQuery; // the raw text after '?'
        juce::StringPairArray headers; // case-insensitive names
        std::string rawBody;
        juce::String listener; // "main" or "other"
        int remotePort = 0; // the client's end: requests on one connection share it
        double tMs = 0; // since the server started

        juce::String header (const juce::String& name) const { return headers[name]; }
        bool hasHeader (const juce::String& name) const { return headers.containsKey (name); }
        juce::var json() const { return juce::JSON::parse (juce::String::fromUTF8 (rawBody.data(), (int) rawBody.size())); }
    };

    using Handler = std::function<Reply (const Request&)>;

    /** Holds every request to one path until released (30 s at most, or the server's end). */
    class Gate
    {
    public:
        /** Waits until at least n requests have arrived at the gate. */
        bool waitUntilHeld (int n, int timeoutMs = 5000);
        void release();
        /** Lets exactly one held (or the next) request through. */
        void releaseOne();
        int arrivals() const;

    private:
        friend class FakeAccountServer;
        bool pass (const std::atomic<bool>& stopping); // called by a handler thread

        mutable std::mutex lock;
        std::condition_variable changed;
        int arrived = 0;
        int permits = 0;
        bool released = false;
    };

    /** One customer account of the model. */
    struct Account
    {
        juce::String username, password;
        juce::var user; // {"billing":{"first_name","last_name"},"user_email"}
        juce::var products; // array of product objects
        juce::var orders; // array of order objects
        juce::var subscriptions; // {"subscriptions":[...]}
    };

    struct Options
    {
        bool otherOrigin = false;
        int workers = 16;
        int port = 0; // of the main listener; 0 picks a free one
        bool keepAlive = false; // connections stay open between requests, as a web site's do; otherwise one request each
        juce::String address { "127.0.0.1" }; // the listeners'
    };

    FakeAccountServer();
    explicit FakeAccountServer (Options options);
    ~FakeAccountServer();

    //==============================================================================
    bool isRunning() const;
    int port() const;
    juce::String baseUrl() const; // "http://<address>:<port>"
    juce::String restRoot() const; // baseUrl() + "/wp-json"
    int otherPort() const;
    juce::String otherOriginUrl() const; // the second listener's base URL, empty without one

    /** A loopback URL on which nothing listens (bound, then closed). */
    static juce::String refusedPortUrl();

    //==============================================================================
    /** Serves a copy of the account (in place of one of the same name): changing the vars it
            was made of afterwards changes nothing served until it is added again. */
    void addAccount (const Account& account);
    void setAccessTtlSeconds (juce::int64 seconds); // may be negative: expired on issue
    void setRefreshTtlSeconds (juce::int64 seconds);
    void setRotateRefreshTokens (bool shouldRotate);
    void revokeAllRefreshTokens();
    /** Appended to every issued token, so a test can search files and logs for it. */
    void setTokenSuffix (const juce::String& suffix);
    void expireAllAccessTokens();

    /** Keeps the issued tokens in the file from now on, and takes those an earlier server kept
        there: a server started again on the same file accepts the sign-ins of the one before. */
    void keepTokensIn (const juce::File& file);

    /** Issues a token pair for an account as a login would; the four-key document. */
    juce::var issueTokens (const juce::String& username);

    /** Builds each download link of the download-links answer; the default points at
            "<base>/files/<filename>?sig=...". */
    void setDownloadUrlMaker (std::function<juce::String (const juce::var& product, const juce::var& entry)> maker);

    //==============================================================================
    /** Answers the next `times` requests to this path (exact, decoded, any listener) with the reply. */
    void script (const juce::String& path, const Reply& reply, int times = 1);

    /** Routes requests whose method matches (empty: any) and whose path starts with the prefix to a handler.
            Later routes win over earlier ones; scripts and gates come first, the model last. */
    void route (const juce::String& method, const juce::String& pathPrefix, Handler handler);

    /** Serves a fixed reply for one exact path on both listeners. */
    void addStatic (const juce::String& path, const Reply& reply);

    /** Serves one reply, not copied, for one exact path on both listeners: many paths may share
        a large body. */
    void addStatic (const juce::String& path, std::shared_ptr<const Reply> reply);

    std::shared_ptr<Gate> hold (const juce::String& path);
    void unhold (const juce::String& path);

    //==============================================================================
    std::vector<Request> requests() const;
    std::vector<Request> requestsTo (const juce::String& path) const;
    int count (const juce::String& path) const;
    std::vector<std::string> bodies (const juce::String& path) const;
    bool waitForRequests (const juce::String& path, int n, int timeoutMs = 5000) const;
    void clearLog();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (FakeAccountServer)
};
} // namespace kestro::test
