#pragma once

#include "HttpTransfer.h"
#include "shared/JoiningThreadPool.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace kestro::licensing
{
class ProductsModel;

/** The program's client of the maker's web account API.

        Turns a request (path, method, JSON body) into one HTTP exchange on one of two
        pools of four threads, normalises every outcome into one JSON value and hands it
        to a completion on the message thread. A request answered with HTTP 401 is sent
        once more after the installed handler has refreshed the session.

        The access token goes only to the site's own origin: content requests to other
        hosts, and redirects that leave the origin, never carry it.
    */
class ApiClient
{
public:
    using Completion = std::function<void (const juce::var&)>;
    using ContentCompletion = std::function<void (std::unique_ptr<juce::InputStream>)>;
    using BodyCompletion = std::function<void (std::unique_ptr<juce::MemoryBlock>)>;
    using AuthFailureHandler = std::function<void (std::function<void (bool)>)>;

    /** Reads an answer on the request thread, before it is handed to the completion; an answer
        sent again after a session refresh is read again. */
    using AnswerReader = std::function<void (juce::var& answer)>;

    struct Options
    {
        /** Empty: KESTRO_SITE_URL, else the compiled-in address. */
        juce::String siteBaseUrl;
        /** Connection time-out, also the longest stall while waiting for bytes. */
        int timeoutMs = 30000;
        int maxRedirects = 5;
        int shutdownWaitMs = 2500;
        int cancelWaitMs = 10000;
        /** The longest a whole exchange may take, redirects included, however steadily the
                bytes trickle in: for API answers and for content. */
        int requestDeadlineMs = 90000;
        int contentDeadlineMs = 8000;
    };

    ApiClient();
    explicit ApiClient (Options options);
    ~ApiClient();

    //==============================================================================
    // Endpoints
    void login (const juce::String& username, const juce::String& password, std::function<void (juce::var)> completion);
    void restoreSession (const juce::String& refreshToken, std::function<void (juce::var)> completion);
    void getUser (Completion completion);
    void getProducts (Completion completion);

    /** A product list answer arrives as its catalog, built on the request thread so that the
        message thread only takes it over (and the list itself is released there too: the
        completion then gets a void answer). Any other answer comes as it is, with no catalog. */
    using CatalogCompletion = std::function<void (const juce::var& answer, std::unique_ptr<ProductsModel> catalog)>;
    void getCatalog (CatalogCompletion completion);

    /** Frees what was built from an answer on a request thread (here once the pool has stopped):
        freeing a large list is work in step with its size, as building it is. */
    void release (std::shared_ptr<void> built);

    /** Runs work on a request thread, then then on the message thread: for work on an answer
        that is in step with the account's size. Neither runs once the pool has stopped. */
    void runOnRequestThread (std::function<void()> work, std::function<void()> then);

    /** The reader, when given, reads the answer on the request thread (a large list is built there). */
    void getOrders (Completion completion, AnswerReader reader);
    void getSubscriptions (Completion completion, AnswerReader reader);
    void getOrders (Completion completion) { getOrders (std::move (completion), {}); }
    void getSubscriptions (Completion completion) { getSubscriptions (std::move (completion), {}); }

    /** Blocking; runs on the calling worker thread. The id travels as a JSON string. */
    juce::var fetchS3Resource (const juce::String& productId);

    /** Fetches any absolute http(s) URL; the stream (null when no complete response came)
            reaches the completion on the message thread whatever the HTTP status. */
    void makeContentRequest (const juce::String& url, ContentCompletion completion);

    struct ContentOptions
    {
        /** A larger body fails the request. */
        size_t maxBodyBytes = HttpTransfer::defaultMaxBodyBytes;
        /** Call the completion on the pool thread that fetched the bytes instead of the
                message thread, for callers that carry on off it. */
        bool completeOnFetchingThread = false;
    };

    void makeContentRequest (const juce::String& url, const ContentOptions& contentOptions, ContentCompletion completion);

    /** The same request for a caller that keeps the bytes: the body itself is handed over, with
            no stream to copy it out of (null when no complete response came). */
    void fetchContent (const juce::String& url, const ContentOptions& contentOptions, BodyCompletion completion);

    /** The same exchange as an asynchronous request, performed on the calling thread, with no
            401 handling. Cancelled when the calling pool job or thread is told to exit. */
    juce::var makeRequestSync (const juce::String& path, const juce::String& method, const juce::var& body);

    //==============================================================================
    void setAccessToken (const juce::String& token);
    void clearAccessToken();
    juce::String getAccessToken() const;
    bool hasAccessToken() const;

    void setAuthFailureHandler (AuthFailureHandler handler);
    bool hasAuthFailureHandler() const { return authFailureHandler != nullptr; }

    /** Clears the access token, then calls the given function. */
    void logout (std::function<void()> then);

    //==============================================================================
    struct PreparedRequest
    {
        juce::URL url;
        juce::StringPairArray headers;
        juce::String body;
    };

    PreparedRequest prepareRequest (const juce::String& path, const juce::String& method, const juce::var& body) const;
    juce::var performRequest (const juce::URL& url, const juce::StringPairArray& headers, const juce::String& method, const juce::String& body);

    static juce::var makeErrorResponse (int status, const juce::String& message, const juce::String& code);
    static int getResponseStatus (const juce::var& response);
    static bool isAuthEndpoint (const juce::String& path);

    /** The REST root every path is appended to. */
    juce::String getRestRoot() const { return siteBase + "/wp-json"; }
    juce::String getSiteBaseUrl() const { return siteBase; }

    /** Whether the configured site address may be used; requests fail offline when not. */
    juce::Result getSiteAddressStatus() const { return siteStatus; }

    //==============================================================================
    void shutdownRequestPool();
    void shutdownContentPool();

    /** Remove every job of one pool, stopping running transfers. A removed API request is
            answered with the "request_cancelled" error object, so nobody waits for it forever. */
    void cancelAllRequests();
    void cancelAllContentRequests();

    /** The "code" of the error object that answers a cancelled request. */
    static constexpr const char* cancelledCode = "request_cancelled";

    static constexpr const char* requestJobName = "ApiRequestJob";
    static constexpr const char* contentJobName = "ContentDownloadJob";

private:
    class RequestJob;
    class ContentJob;

    void makeRequest (const juce::String& path, const juce::String& method, const juce::var& body, Completion completion, bool handleAuthFailure, AnswerReader reader = {});
    static void dispatchResponseOnMessageThread (Completion completion, juce::var response);

    /** One exchange with redirects handled here: within the site origin for API requests,
            anywhere for content requests but without the token outside the origin. */
    HttpTransfer::Response exchange (const juce::String& url, juce::StringPairArray headers, const juce::String& method, const juce::String& body, bool isApiRequest, HttpTransfer& transfer, size_t maxBodyBytes = HttpTransfer::defaultMaxBodyBytes) const;
    juce::var performRequestWith (HttpTransfer& transfer, const juce::URL& url, const juce::StringPairArray& headers, const juce::String& method, const juce::String& body) const;
    static juce::var normalise (const HttpTransfer::Response& response);

    Options options;
    juce::String siteBase;
    juce::Result siteStatus { juce::Result::ok() };

    mutable juce::SpinLock tokenLock;
    juce::String accessToken;
    AuthFailureHandler authFailureHandler;

    // the flags outlive the pools, whose jobs read them through pointers
    std::atomic<bool> requestPoolShutDown { false };
    std::atomic<bool> contentPoolShutDown { false };
    // destroyed first: they wait, without a time limit, for their jobs, which use this client
    kestro::JoiningThreadPool requestPool { 4 };
    kestro::JoiningThreadPool contentPool { 4 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (ApiClient)
    JUCE_DECLARE_NON_COPYABLE (ApiClient)
};
} // namespace kestro::licensing
