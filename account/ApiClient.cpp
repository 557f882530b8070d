/*
 * Talks to the account's web API and fetches files, with a thread pool for each. An API call is
 * prepared on the caller's thread, run by a RequestJob through exchange and normalise, shown to an
 * optional reader on the pool thread, and then completed on the message thread. Failures take the
 * same shape as answers, so callers examine one kind of value. A 401 can pass through the auth
 * failure handler and be sent once more. Jobs refer back to the client, so the destructor empties
 * both pools before the members go.
 */
#include "ApiClient.h"

#include "AccountCatalogCache.h"
#include "ApiIds.h"
#include "JsonObjectBuilder.h"
#include "ProductsModel.h"
#include "SiteAddress.h"
#include "platform/ThreadPriority.h"
#include "shared/JsonChecker.h"

namespace kestro::licensing
{
namespace
{
    const juce::String authLoginPath { "/auth/v1/login" };
    const juce::String authRefreshPath { "/auth/v1/refresh" };
    const juce::String accountPath { "/auth/v1/account" };
    const juce::String productsPath { "/custom-api/v1/products" };
    const juce::String ordersPath { "/custom-api/v1/orders" };
    const juce::String subscriptionsPath { "/custom-api/v1/subscriptions" };
    const juce::String downloadLinksPath { "/custom-api/v1/fetch-s3-resource" };

    // Carries the session token. fetchContent sets it only for addresses on the site, and exchange
    // removes it once a request leaves the site.
    const juce::String tokenHeader { "X-Auth-Token" };

    // Has status 0 and is therefore marked offline as well; the code is what tells a cancelled
    // request from a lost connection.
    juce::var cancelledResponse()
    {
        return ApiClient::makeErrorResponse (0, "Request cancelled.", ApiClient::cancelledCode);
    }

    /** Every account answer is a few levels deep with a few dozen names: the bounds leave a wide
        margin while keeping JUCE's parser within its stack and its key lists short. */
    const kestro::JsonChecker::Rules& answerRules()
    {
        // Built once, on first use, even when several request threads get here together.
        static const auto rules = []
        {
            kestro::JsonChecker::Rules r;
            // The product list arrives as a top-level array, which getCatalog's reader looks for.
            r.requireObject = false;
            r.maxDepth = 64;
            r.maxKeysPerObject = 512;
            r.maxDistinctKeys = 2048;
            return r;
        }();

        return rules;
    }

    // Only these statuses lead exchange to another address; others, such as 304, are returned as
    // they are.
    bool isRedirectStatus (int status)
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    /** Stops a transfer when the pool job or thread that runs it is told to exit. */
    class CancelOnExit : private juce::Thread::Listener
    {
    public:
        explicit CancelOnExit (HttpTransfer& t)
            : transfer (t)
        {
            // The pool job is looked up first because its thread may be a juce::Thread as well,
            // and emptying the pool signals the job. On a thread that is neither, nothing is
            // watched and the transfer runs to its end.
            if ((job = juce::ThreadPoolJob::getCurrentThreadPoolJob()) != nullptr)
            {
                // Listening starts before the flag is read: an exit signalled between the two
                // steps would otherwise be missed and the transfer left running.
                job->addListener (this);

                if (job->shouldExit())
                    transfer.cancel();
            }
            else if ((thread = juce::Thread::getCurrentThread()) != nullptr)
            {
                thread->addListener (this);

                if (thread->threadShouldExit())
                    transfer.cancel();
            }
        }

        ~CancelOnExit() override
        {
            if (job != nullptr)
                job->removeListener (this);
            else if (thread != nullptr)
                thread->removeListener (this);
        }

    private:
        // Called on the thread that asks for the exit, while the transfer's own thread is blocked
        // in perform.
        void exitSignalSent() override { transfer.cancel(); }

        HttpTransfer& transfer;
        juce::ThreadPoolJob* job = nullptr;
        juce::Thread* thread = nullptr;
    };
} // namespace

//==============================================================================
class ApiClient::RequestJob : public juce::ThreadPoolJob,
                              private juce::Thread::Listener
{
public:
    RequestJob (const ApiClient& c, PreparedRequest p, const juce::String& m, Completion done, AnswerReader r, const std::atomic<bool>* flag)
        : juce::ThreadPoolJob (requestJobName),
          client (c),
          prepared (std::move (p)),
          method (m),
          completion (std::move (done)),
          reader (std::move (r)),
          shutDown (flag)
    {
        // Emptying the pool signals the job to exit, which reaches exitSignalSent and ends a
        // transfer that is under way.
        addListener (this);
    }

    // Also answers for a job stopped in mid-run, as runJob leaves answered false then. Together
    // they give the caller one completion, either the response or the cancelled answer, except at
    // shutdown, when there is none.
    ~RequestJob() override
    {
        removeListener (this);

        // removed before it could answer (pool emptied): tell the caller rather than leave it waiting
        if (! answered && ! shutDown->load())
            dispatchResponseOnMessageThread (std::move (completion), cancelledResponse());
    }

    JobStatus runJob() override
    {
        // Leaves answered false, so the destructor sends the cancelled answer.
        if (shouldExit())
            return jobHasFinished;

        auto response = client.performRequestWith (transfer, prepared.url, prepared.headers, method, prepared.body);

        if (shutDown->load())
        {
            answered = true; // dropped: the client is going away
            return jobHasFinished;
        }

        // Runs before the completion is posted, so whatever the reader fills is ready when the
        // message thread looks. It may also change the response, as getCatalog's does to free the
        // parsed document.
        if (reader != nullptr && ! shouldExit())
            reader (response);

        // Asked again because the reader can take a while: an exit signalled meanwhile turns the
        // answer into a cancelled one, sent by the destructor.
        if (! shouldExit())
        {
            answered = true;
            dispatchResponseOnMessageThread (std::move (completion), std::move (response));
        }

        return jobHasFinished;
    }

private:
    void exitSignalSent() override { transfer.cancel(); }

    const ApiClient& client;
    PreparedRequest prepared;
    juce::String method;
    Completion completion;
    AnswerReader reader;
    const std::atomic<bool>* shutDown;
    HttpTransfer transfer;
    bool answered = false;
};

//==============================================================================
class ApiClient::ContentJob : public juce::ThreadPoolJob,
                              private juce::Thread::Listener
{
public:
    ContentJob (const ApiClient& c, const juce::String& u, juce::StringPairArray h, const ContentOptions& o, BodyCompletion done, const std::atomic<bool>* flag)
        : juce::ThreadPoolJob (contentJobName),
          client (c),
          url (u),
          headers (std::move (h)),
          contentOptions (o),
          completion (std::move (done)),
          shutDown (flag)
    {
        addListener (this);
    }

    // Sends no answer, unlike RequestJob: a fetch removed from the pool or told to exit ends
    // without its completion being called.
    ~ContentJob() override { removeListener (this); }

    JobStatus runJob() override
    {
        // Pictures and files no window waits for: a fetch that wakes in the middle of a frame
        // gives way to the window's thread rather than taking its processor.
        kestro::platform::ThreadPriority::yieldToOthers();

        if (shouldExit())
            return jobHasFinished;

        // Passing false for isApiRequest selects the content deadline and lets redirects lead off
        // the site, where exchange drops the token.
        auto response = client.exchange (url, headers, "GET", {}, false, transfer, contentOptions.maxBodyBytes);
        std::unique_ptr<juce::MemoryBlock> body;

        // A body cut short, stopped or past its bounds is no content: a picture's first half is no picture.
        if (response.obtained && response.complete && ! response.cancelled)
            body = std::make_unique<juce::MemoryBlock> (std::move (response.body));

        if (shouldExit() || shutDown->load() || ! completion)
            return jobHasFinished;

        if (contentOptions.completeOnFetchingThread)
        {
            // Runs on the pool thread, so a completion that asks for this must not touch anything
            // bound to the message thread.
            completion (std::move (body));
        }
        else if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        {
            // callAsync takes a std::function, which has to be copyable; the shared pointer wraps
            // the move-only body so that the lambda is.
            auto shared = std::make_shared<std::unique_ptr<juce::MemoryBlock>> (std::move (body));

            juce::MessageManager::callAsync ([done = std::move (completion), shared]() mutable
                                             { done (std::move (*shared)); });
        }

        return jobHasFinished;
    }

private:
    void exitSignalSent() override { transfer.cancel(); }

    const ApiClient& client;
    juce::String url;
    juce::StringPairArray headers;
    ContentOptions contentOptions;
    BodyCompletion completion;
    const std::atomic<bool>* shutDown;
    HttpTransfer transfer;
};

//==============================================================================
ApiClient::ApiClient()
    : ApiClient (Options {})
{
}

// A bad site address does not stop construction. It is logged once here, and performRequestWith
// then fails each API request without using the network.
ApiClient::ApiClient (Options o)
    : options (std::move (o))
{
    // Trailing slashes are cut because the paths begin with one.
    siteBase = options.siteBaseUrl.isNotEmpty() ? options.siteBaseUrl.trimCharactersAtEnd ("/") : SiteAddress::configuredBaseUrl();
    siteStatus = SiteAddress::checkBaseUrl (siteBase);

    if (siteStatus.failed())
        juce::Logger::writeToLog ("Web API: " + siteStatus.getErrorMessage() + " Requests will fail until it is corrected.");
}

// The order matters. The catalog fetch is aborted first, so its waiters hear of it while the
// client is whole and late answers find their generation outdated. The pools go next, since their
// jobs hold a reference to this client and pointers to its flags. Clearing the weak references
// turns completions already posted by makeRequest's wrapper into no-ops.
ApiClient::~ApiClient()
{
    AccountCatalogCache::instance().abortFor (*this);
    shutdownRequestPool();
    shutdownContentPool();
    masterReference.clear();
}

//==============================================================================
void ApiClient::setAccessToken (const juce::String& token)
{
    // Tokens are read when requests are prepared, which may be on another thread than the one
    // setting them; a juce::String must not be copied while it is being assigned.
    const juce::SpinLock::ScopedLockType sl (tokenLock);
    accessToken = token;
}

void ApiClient::clearAccessToken()
{
    setAccessToken ({});
}

juce::String ApiClient::getAccessToken() const
{
    // Returns a copy, so the lock is held for no longer than the copying takes.
    const juce::SpinLock::ScopedLockType sl (tokenLock);
    return accessToken;
}

bool ApiClient::hasAccessToken() const
{
    return getAccessToken().isNotEmpty();
}

void ApiClient::setAuthFailureHandler (AuthFailureHandler handler)
{
    authFailureHandler = std::move (handler);
}

// Purely local: the token is forgotten, no request is sent, and then runs before this returns.
// Requests already prepared keep the token they were given.
void ApiClient::logout (std::function<void()> then)
{
    clearAccessToken();

    if (then)
        then();
}

//==============================================================================
int ApiClient::getResponseStatus (const juce::var& response)
{
    if (auto* object = response.getDynamicObject())
        if (object->hasProperty (ApiIds::status))
            return (int) object->getProperty (ApiIds::status);

    // Also the result for an array, which has no place for a status, so 0 does not by itself mean
    // a lost connection.
    return 0;
}

// A 401 from these paths is the answer to the sign-in itself. Sending it to the auth failure
// handler could ask for a refresh because a refresh was refused.
bool ApiClient::isAuthEndpoint (const juce::String& path)
{
    return path == authLoginPath || path == authRefreshPath;
}

// Uses the property names that normalise adds to real answers. Status 0 gives offline true, while
// 500 gives offline false; ok is false in both.
juce::var ApiClient::makeErrorResponse (int status, const juce::String& message, const juce::String& code)
{
    return JsonObjectBuilder()
        .with (ApiIds::status.toString(), status)
        .with (ApiIds::message.toString(), message)
        .with (ApiIds::code.toString(), code)
        .with (ApiIds::ok.toString(), false)
        .with (ApiIds::offline.toString(), status == 0)
        .build();
}

ApiClient::PreparedRequest ApiClient::prepareRequest (const juce::String& path, const juce::String& method, const juce::var& body) const
{
    PreparedRequest prepared;
    prepared.url = juce::URL (getRestRoot() + path);
    prepared.headers.set ("Content-Type", "application/json");

    // Read anew for each request, so a retry after a refresh carries the new token.
    const auto token = getAccessToken();

    if (token.isNotEmpty())
        prepared.headers.set (tokenHeader, token);

    // A GET never gets a body, and a void one is left empty instead of being written out as null.
    if (method != "GET" && ! body.isVoid())
        prepared.body = juce::JSON::toString (body, false, 15);

    return prepared;
}

juce::var ApiClient::performRequest (const juce::URL& url, const juce::StringPairArray& headers, const juce::String& method, const juce::String& body)
{
    // Declared before the watcher, so it is destroyed after it: the watcher has stopped listening
    // by the time the transfer goes.
    HttpTransfer transfer;
    CancelOnExit cancelOnExit (transfer);
    return performRequestWith (transfer, url, headers, method, body);
}

juce::var ApiClient::performRequestWith (HttpTransfer& transfer, const juce::URL& url, const juce::StringPairArray& headers, const juce::String& method, const juce::String& body) const
{
    if (siteStatus.failed())
        return makeErrorResponse (0, "Request failed. Please check your network and try again.", "network_unavailable");

    return normalise (exchange (url.toString (true), headers, method, method != "GET" ? body : juce::String(), true, transfer));
}

// Follows redirects itself so that the token, method and body can be decided at each hop. The last
// response is returned as it is, even when it is a redirect that may not be followed; normalise
// then deals with its status. With maxRedirects at 2, hops 0 and 1 are followed and the answer to
// hop 2 is final, making three transfers at most.
HttpTransfer::Response ApiClient::exchange (const juce::String& url, juce::StringPairArray headers, const juce::String& method, const juce::String& body, bool isApiRequest, HttpTransfer& transfer, size_t maxBodyBytes) const
{
    const auto deadlineMs = isApiRequest ? options.requestDeadlineMs : options.contentDeadlineMs;
    // The elapsed time is an unsigned difference, so it stays right when the counter wraps. Of a
    // 10000 ms deadline with 9000 spent, the next hop gets 1000; with 12000 spent it gets 1, since
    // a negative rest is raised to the minimum.
    const auto startedMs = juce::Time::getMillisecondCounter();
    auto currentUrl = url;
    auto currentMethod = method;
    auto currentBody = body;

    for (int hop = 0;; ++hop)
    {
        // Headers are this call's own copy, and the removal lasts: a chain that leaves the site
        // and comes back goes on without the token.
        if (! SiteAddress::isSameOrigin (currentUrl, siteBase))
            headers.remove (juce::StringRef (tokenHeader));

        HttpTransfer::Request request;
        request.url = currentUrl;
        request.method = currentMethod;
        request.headers = headers;
        request.timeoutMs = options.timeoutMs;
        request.maxBodyBytes = maxBodyBytes;

        // one deadline for the whole exchange, however many hops it takes
        if (deadlineMs > 0)
            request.deadlineMs = juce::jmax (1, deadlineMs - (int) (juce::Time::getMillisecondCounter() - startedMs));

        if (currentMethod != "GET" && currentBody.isNotEmpty())
        {
            request.sendBody = true;
            // Appends the UTF-8 bytes without the terminating zero.
            request.body.append (currentBody.toRawUTF8(), currentBody.getNumBytesAsUTF8());
        }

        // The same transfer serves all hops, so one cancel reaches whichever is running.
        auto response = transfer.perform (request);

        if (! response.obtained || ! isRedirectStatus (response.status) || hop >= options.maxRedirects)
            return response;

        // Location may be relative and is resolved against the address that sent it, not the first
        // one.
        const auto next = SiteAddress::resolveLocation (currentUrl, response.headers["Location"]);

        // credentials and request bodies stay on the site: an API request does not leave it
        if (next.isEmpty() || (isApiRequest && ! SiteAddress::isSameOrigin (next, siteBase)))
            return response;

        // A POST answered with 302 goes on as a GET without a body, as does any method answered
        // with 303; 307 and 308 repeat the method and body unchanged.
        if (response.status == 303 || ((response.status == 301 || response.status == 302) && currentMethod == "POST"))
        {
            currentMethod = "GET";
            currentBody = {};
        }

        currentUrl = next;
    }
}

// Turns each outcome into a var that callers can question in the same way: a parsed answer with
// status and ok added, or an error object. Cancellation is tested first so that it is not reported
// as a network failure.
juce::var ApiClient::normalise (const HttpTransfer::Response& response)
{
    if (response.cancelled)
        return cancelledResponse();

    if (! response.obtained)
        return makeErrorResponse (0, "Request failed. Please check your network and try again.", "network_unavailable");

    const auto status = response.status;
    juce::var parsed;

    // a body cut short is no document, even when its first part happens to parse; one past the
    // checker's bounds never reaches JUCE's parser, which recurses per level and overflows on long
    // numbers
    if (response.complete)
        parsed = kestro::JsonChecker::parse (response.body.getData(), response.body.getSize(), answerRules());

    if (! parsed.isVoid())
    {
        if (auto* object = parsed.getDynamicObject())
        {
            // The HTTP status replaces any status the body brought, since the 401 test in
            // makeRequest relies on it. An ok sent by the server is kept. An array passes through
            // with neither.
            object->setProperty (ApiIds::status, status);

            if (! object->hasProperty (ApiIds::ok))
                object->setProperty (ApiIds::ok, status >= 200 && status <= 299);
        }

        return parsed;
    }

    // Success without a readable document is still a failure: a 200 whose body was cut short
    // leaves parsed void and ends here, keeping status 200 but with ok false.
    if (status >= 200 && status <= 299)
        return makeErrorResponse (status, "Invalid response received from server.", "invalid_response");

    if (status < 1)
        return makeErrorResponse (status, "Request failed. Please check your connection and try again.", "request_failed");

    return makeErrorResponse (status, "Request failed with HTTP status " + juce::String (status) + ".", "request_failed");
}

//==============================================================================
void ApiClient::dispatchResponseOnMessageThread (Completion completion, juce::var response)
{
    // Without a message manager there is no message thread to deliver to, so the response is
    // dropped.
    if (completion == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;

    juce::MessageManager::callAsync ([done = std::move (completion), r = std::move (response)]
                                     { done (r); });
}

// The completion is wrapped only when a handler is set at the time of sending; a request sent
// earlier passes its 401 straight to the caller. Once the client is gone, the wrapper drops the
// answer without calling the caller.
void ApiClient::makeRequest (const juce::String& path, const juce::String& method, const juce::var& body, Completion completion, bool handleAuthFailure, AnswerReader reader)
{
    auto prepared = prepareRequest (path, method, body);

    if (handleAuthFailure && authFailureHandler != nullptr && completion != nullptr)
    {
        juce::WeakReference<ApiClient> weakClient (this);

        // Keeps path, method, body and reader, because a retry has to build the whole request
        // again.
        completion = [weakClient, path, method, body, reader, done = std::move (completion)] (const juce::var& response)
        {
            auto* client = weakClient.get();

            if (client == nullptr)
                return;

            if (response.getDynamicObject() != nullptr
                && response.getDynamicObject()->hasProperty (ApiIds::status)
                && getResponseStatus (response) == 401
                && ! isAuthEndpoint (path)
                && client->authFailureHandler != nullptr)
            {
                // The retry passes false for handleAuthFailure, so a second 401 goes to the caller
                // instead of starting another refresh. When the refresh fails, the caller receives
                // the first 401.
                client->authFailureHandler ([weakClient, path, method, body, reader, done, response] (bool refreshed)
                                            {
                                                    auto* c = weakClient.get();

                                                    if (c == nullptr)
                                                        return;

                                                    if (refreshed)
                                                        c->makeRequest (path, method, body, done, false, reader);
                                                    else if (done)
                                                        done (response); });
                // The caller's completion now depends on the handler calling back with true or
                // false; until then the request stays unanswered.
                return;
            }

            done (response);
        };
    }

    // After shutdown a request is dropped without its completion being called.
    if (requestPoolShutDown.load())
        return;

    // The pool owns the job and deletes it when it is finished or removed, and that deletion is
    // what sends a cancelled answer.
    requestPool.addJob (new RequestJob (*this, std::move (prepared), method, std::move (completion), std::move (reader), &requestPoolShutDown), true);
}

// Blocks the calling thread until the exchange ends, so it does not belong on the message thread.
// It bypasses the auth failure handler: a 401 is simply returned.
juce::var ApiClient::makeRequestSync (const juce::String& path, const juce::String& method, const juce::var& body)
{
    auto prepared = prepareRequest (path, method, body);
    return performRequest (prepared.url, prepared.headers, method, prepared.body);
}

void ApiClient::makeContentRequest (const juce::String& url, ContentCompletion completion)
{
    makeContentRequest (url, ContentOptions(), std::move (completion));
}

void ApiClient::makeContentRequest (const juce::String& url, const ContentOptions& contentOptions, ContentCompletion completion)
{
    // A missing body reaches the caller as a null stream. The wrapper itself is never empty, so
    // completion must be callable.
    fetchContent (url, contentOptions, [done = std::move (completion)] (std::unique_ptr<juce::MemoryBlock> body)
                  { done (body != nullptr ? std::make_unique<juce::MemoryInputStream> (std::move (*body)) : nullptr); });
}

void ApiClient::fetchContent (const juce::String& url, const ContentOptions& contentOptions, BodyCompletion completion)
{
    juce::StringPairArray headers;
    headers.set ("Accept", "*/*");

    const auto token = getAccessToken();

    // The address may point to another host, which must not receive the token.
    if (token.isNotEmpty() && SiteAddress::isSameOrigin (url, siteBase))
        headers.set (tokenHeader, token);

    if (contentPoolShutDown.load())
        return;

    contentPool.addJob (new ContentJob (*this, url, std::move (headers), contentOptions, std::move (completion), &contentPoolShutDown), true);
}

//==============================================================================
void ApiClient::login (const juce::String& username, const juce::String& password, std::function<void (juce::var)> completion)
{
    const auto body = JsonObjectBuilder().with (ApiIds::username.toString(), username).with (ApiIds::password.toString(), password).build();

    // The path is an auth endpoint, so a 401 for a wrong password reaches the caller directly even
    // though auth failure handling is on. The wrapping lambda allows an empty completion.
    makeRequest (
        authLoginPath, "POST", body, [done = std::move (completion)] (const juce::var& response)
        {
                         if (done)
                             done (response); },
        true);
}

void ApiClient::restoreSession (const juce::String& refreshToken, std::function<void (juce::var)> completion)
{
    const auto body = JsonObjectBuilder().with (ApiIds::refreshToken.toString(), refreshToken).build();

    // As with login, a refused refresh token comes back to the caller as a plain 401.
    makeRequest (
        authRefreshPath, "POST", body, [done = std::move (completion)] (const juce::var& response)
        {
                         if (done)
                             done (response); },
        true);
}

void ApiClient::getUser (Completion completion)
{
    jassert (completion != nullptr);

    makeRequest (
        accountPath, "GET", {}, [done = std::move (completion)] (const juce::var& response)
        {
                         if (done)
                             done (response); },
        true);
}

void ApiClient::getProducts (Completion completion)
{
    makeRequest (productsPath, "GET", {}, std::move (completion), true);
}

void ApiClient::getCatalog (CatalogCompletion completion)
{
    // The reader runs on the request thread and its job posts the completion only after it, so
    // the slot is filled before the message thread reads it. A 401 answered again after a
    // refresh goes through the same reader and slot.
    auto built = std::make_shared<std::unique_ptr<ProductsModel>>();

    // A void response is the reader's sign that it built a catalog. Any other answer is handed on
    // with a null catalog, including a cancelled one that replaced the response after the reader
    // had already filled the slot.
    makeRequest (
        productsPath, "GET", {}, [built, done = std::move (completion)] (const juce::var& response)
        {
            if (done)
                done (response, response.isVoid() ? std::move (*built) : nullptr); },
        true,
        [built] (juce::var& response)
        {
            // Errors arrive as objects; they are left untouched so that the completion can read
            // their message and status.
            if (! response.isArray())
                return;

            auto catalog = std::make_unique<ProductsModel>();
            catalog->setFromJson (response);
            *built = std::move (catalog);
            // freed here: releasing every product object is work of the same size
            response = juce::var();
        });
}

// Moves the cost of destroying something large to a request thread, provided this is the last
// reference. After shutdown it is freed on the caller's side instead.
void ApiClient::release (std::shared_ptr<void> built)
{
    if (built == nullptr || requestPoolShutDown.load())
        return;

    // What it shares with others (a catalog's products) lives on with them.
    requestPool.addJob ([shared = std::move (built)]() mutable
                        { shared.reset(); });
}

// Posts then to the message thread only after work has returned, so then may read what work wrote.
// Neither runs after shutdown, nor when the pool is emptied before the job starts.
void ApiClient::runOnRequestThread (std::function<void()> work, std::function<void()> then)
{
    if (requestPoolShutDown.load())
        return;

    requestPool.addJob ([w = std::move (work), t = std::move (then)]() mutable
                        {
                            w();

                            if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
                                juce::MessageManager::callAsync (std::move (t)); });
}

void ApiClient::getOrders (Completion completion, AnswerReader reader)
{
    makeRequest (ordersPath, "GET", {}, std::move (completion), true, std::move (reader));
}

void ApiClient::getSubscriptions (Completion completion, AnswerReader reader)
{
    makeRequest (subscriptionsPath, "GET", {}, std::move (completion), true, std::move (reader));
}

// Blocks for the whole exchange. Called from a pool job or a juce::Thread, it can be cut short by
// telling that job or thread to exit, through CancelOnExit.
juce::var ApiClient::fetchS3Resource (const juce::String& productId)
{
    const auto body = JsonObjectBuilder().with (ApiIds::productId.toString(), productId).build();
    return makeRequestSync (downloadLinksPath, "POST", body);
}

//==============================================================================
void ApiClient::shutdownRequestPool()
{
    bool expected = false;

    // The flag goes up before the pool is emptied, so no new job gets in and the removed ones do
    // not post cancelled answers. The exchange lets only the first caller empty the pool; later
    // calls do nothing.
    if (requestPoolShutDown.compare_exchange_strong (expected, true))
        requestPool.removeAllJobs (true, options.shutdownWaitMs);
}

void ApiClient::shutdownContentPool()
{
    bool expected = false;

    // Raised first here too, so that a fetch ending during the wait does not call its completion.
    if (contentPoolShutDown.compare_exchange_strong (expected, true))
        contentPool.removeAllJobs (true, options.shutdownWaitMs);
}

// Leaves the shutdown flag down, so the pool stays usable and each removed RequestJob sends its
// cancelled answer. Work queued by release and runOnRequestThread shares this pool and is removed
// as well.
void ApiClient::cancelAllRequests()
{
    requestPool.removeAllJobs (true, options.cancelWaitMs);
}

// The fetches dropped here end without their completions being called, so a caller that waits for
// one has to reset its own state.
void ApiClient::cancelAllContentRequests()
{
    contentPool.removeAllJobs (true, options.cancelWaitMs);
}
} // namespace kestro::licensing
