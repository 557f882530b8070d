/*
 * Answers HTTP requests on a local port as an account service would, and on a second port as
 * another origin if asked. A request is logged first, may then be held at a gate, and is answered
 * by the first source that has something for it: a redirect chain, a script, a route or fixed
 * reply, the account model (main port), or a 404 page. What comes out is a Reply, which one
 * function writes to the connection with its delays, cuts and stray bytes. Tests change the model
 * from their own threads while workers read it, so one lock guards the model and another the log.
 */
#include "FakeAccountServer.h"

#include <httplib.h>

#include <chrono>
#include <thread>

namespace kestro::test
{
namespace
{
    // The longest a request is held at a gate. After it the request is answered with 503, so a
    // gate nobody releases cannot block a worker for good.
    constexpr int maxHoldMs = 30000;

    std::string toStd (const juce::String& s) { return s.toStdString(); }

    // The var takes a reference to the new object and frees it with the last copy, so nothing here
    // deletes it.
    juce::var errorDocument (const juce::String& code, const juce::String& message)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("code", code);
        o->setProperty ("message", message);
        return juce::var (o);
    }

    // Whole seconds since the epoch, the unit of every expiry time kept with a token.
    juce::int64 nowSeconds() { return juce::Time::currentTimeMillis() / 1000; }
} // namespace

//==============================================================================
FakeAccountServer::Reply FakeAccountServer::Reply::json (int status, const juce::var& document)
{
    Reply r;
    r.status = status;
    // True writes the document on one line, without indentation.
    r.body = toStd (juce::JSON::toString (document, true));
    return r;
}

FakeAccountServer::Reply FakeAccountServer::Reply::text (int status, std::string body, std::string contentType)
{
    Reply r;
    r.status = status;
    r.body = std::move (body);
    r.contentType = std::move (contentType);
    return r;
}

FakeAccountServer::Reply FakeAccountServer::Reply::empty (int status)
{
    Reply r;
    r.status = status;
    // A fresh Reply has a content type of its own, which json() relies on; a reply without a body
    // has to clear it.
    r.contentType.clear();
    return r;
}

// The hops are the redirect answers a client gets before it reaches the target: with 1 the first
// answer names the target itself, with 3 two more answers of the server's own come between.
FakeAccountServer::Reply FakeAccountServer::Reply::redirect (int hops, std::string target, int status)
{
    Reply r;
    r.redirectHops = hops;
    r.redirectTarget = std::move (target);
    r.redirectStatus = status;
    r.contentType.clear();
    return r;
}

// The std::string carries its length, so data with zero bytes in it is kept whole.
FakeAccountServer::Reply FakeAccountServer::Reply::bytes (int status, std::string data, std::string contentType)
{
    Reply r;
    r.status = status;
    r.body = std::move (data);
    r.contentType = std::move (contentType);
    return r;
}

//==============================================================================
bool FakeAccountServer::Gate::waitUntilHeld (int n, int timeoutMs)
{
    // Counts the arrivals since the gate was made, including requests that have passed already, so
    // a second wait needs a higher n. False means the time ran out first.
    std::unique_lock<std::mutex> sl (lock);
    return changed.wait_for (sl, std::chrono::milliseconds (timeoutMs), [&]
                             { return arrived >= n; });
}

// Opens the gate for good: the requests waiting now pass, and so do later ones, without a wait.
void FakeAccountServer::Gate::release()
{
    {
        // Set under the lock, so that a waiter cannot test the flag, miss the notification and
        // then sleep.
        const std::lock_guard<std::mutex> sl (lock);
        released = true;
    }

    changed.notify_all();
}

// Lets one request through. Permits add up and are kept: one given before any request has come
// lets the next one pass at once.
void FakeAccountServer::Gate::releaseOne()
{
    {
        const std::lock_guard<std::mutex> sl (lock);
        ++permits;
    }

    // Tests in waitUntilHeld and requests in pass wait on the same condition, so waking just one
    // could wake the wrong one.
    changed.notify_all();
}

int FakeAccountServer::Gate::arrivals() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return arrived;
}

// Run on the worker of the held request, which is blocked meanwhile. True means the request may be
// answered; false means the server is stopping or the longest hold is over.
bool FakeAccountServer::Gate::pass (const std::atomic<bool>& stopping)
{
    std::unique_lock<std::mutex> sl (lock);
    // Counted before the wait, so that a test can see the request arrive while it is still held.
    ++arrived;
    changed.notify_all();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (maxHoldMs);

    // The stopping flag changes without this lock, so the wait is cut into slices of 20 ms and the
    // flag is read again after each.
    while (! released && permits == 0 && ! stopping.load() && std::chrono::steady_clock::now() < deadline)
        changed.wait_for (sl, std::chrono::milliseconds (20));

    // A permit is spent by one request: with three held and one permit, the first to wake takes it
    // from 1 to 0 and the other two wait on. An open gate spends none.
    if (! released && permits > 0)
    {
        --permits;
        return true;
    }

    return released;
}

//==============================================================================
struct FakeAccountServer::Impl
{
    // Both kinds of token are kept this way, in maps keyed by the token's text. A revoked token
    // stays in its map and is turned down by its flag.
    struct Token
    {
        juce::String username;
        juce::int64 expiresAt = 0;
        bool revoked = false;
    };

    // A reply for one exact path, used up after the remaining number of answers.
    struct Script
    {
        juce::String path;
        Reply reply;
        int remaining = 0;
    };

    // An empty method matches every method, and the prefix matches any path that starts with it.
    // The added number tells which of a route and a fixed reply came later.
    struct Route
    {
        juce::String method, prefix;
        Handler handler;
        int added = 0;
    };

    // A fixed reply by exact path: found in one look-up however many there are (a heavy
    // catalog has a picture address per product).
    struct Static
    {
        std::shared_ptr<const Reply> reply; // shared by every answer, never copied
        int added = 0;
    };

    // What the later answers of a redirect need. The address the client follows holds just the
    // chain's number and the hops left.
    struct RedirectChain
    {
        std::string target;
        int status = 302;
    };

    Options options;
    httplib::Server mainServer, otherServer;
    std::thread mainThread, otherThread;
    // -1 until a port is bound, and still -1 if binding fails or no second server was asked for.
    int mainPort = -1, otherPortNumber = -1;
    // Read by the workers without a lock. Once true it stays true, and waits and body writes end
    // early.
    std::atomic<bool> stopping { false };
    juce::uint32 startMs = juce::Time::getMillisecondCounter();

    /** An account as it is served: the server's own copy, which changes only when the account
        is added again, and the answers of its lists, written once when it is added. A caller
        changing a var it added changes nothing served, so a kept answer is never stale, and a
        heavy account's lists cost each request their sending alone. */
    struct ServedAccount
    {
        Account account;
        // Shared pointers, so a request still sending an answer keeps it alive when the account is
        // replaced meanwhile.
        std::shared_ptr<const Reply> user, products, orders, subscriptions;

        // The arrays and objects in a var are shared by its copies, so copying the account alone
        // would still leave them joined to the caller's; clone() copies them to the bottom.
        explicit ServedAccount (const Account& added)
            : account (added)
        {
            account.user = added.user.clone();
            account.products = added.products.clone();
            account.orders = added.orders.clone();
            account.subscriptions = added.subscriptions.clone();

            const auto answer = [] (const juce::var& document)
            { return std::make_shared<const Reply> (Reply::json (200, document)); };
            // A list that was never set is served as an empty array, [], not as null. The user and
            // the subscriptions go out as they were given.
            const auto list = [] (const juce::var& v)
            { return v.isArray() ? v : juce::var (juce::Array<juce::var>()); };

            user = answer (account.user);
            products = answer (list (account.products));
            orders = answer (list (account.orders));
            subscriptions = answer (account.subscriptions);
        }
    };

    // Guards the accounts, tokens, scripts, routes, gates and redirect chains. It is not
    // recursive: functions whose names end in Locked expect the caller to hold it and must not
    // take it again.
    mutable std::mutex modelLock;
    std::map<juce::String, std::shared_ptr<const ServedAccount>> accounts;
    // Tokens are added while a reference to another entry's username is in use, which std::map
    // allows: an insertion moves no entry.
    std::map<juce::String, Token> accessTokens, refreshTokens;
    int tokenCounter = 0;
    juce::String tokenSuffix;
    // Both in seconds: one hour for an access token, 30 days (2592000) for a refresh token.
    juce::int64 accessTtl = 3600, refreshTtl = 30 * 24 * 3600;
    bool rotate = true;
    std::function<juce::String (const juce::var&, const juce::var&)> downloadUrlMaker;

    std::vector<Script> scripts;
    std::vector<Route> routes;
    std::map<juce::String, Static> statics;
    // One count for routes and fixed replies together, so that their ages can be compared.
    int routesAdded = 0;
    std::map<juce::String, std::shared_ptr<Gate>> gates;
    std::map<int, RedirectChain> redirectChains;
    int redirectCounter = 0;

    // Apart from the model's lock, so a test waiting for requests holds up no answer.
    mutable std::mutex logLock;
    mutable std::condition_variable logChanged;
    std::vector<Request> log;
    // Goes on through clearLog, so a request logged after a clear has a higher number than those
    // before it.
    int seq = 0;

    //==============================================================================
    explicit Impl (Options o)
        : options (o)
    {
    }

    // Has a real port in it only once start() has bound the main server.
    juce::String base() const { return "http://" + options.address + ":" + juce::String (mainPort); }

    // The port is bound here, on the caller's thread, and only the listening is left to the new
    // one: the port is known when this returns. If binding fails, port is -1 and no thread is
    // started.
    void start (httplib::Server& server, std::thread& thread, int& port, const juce::String& listener)
    {
        // A connection kept open holds its worker while it waits for its next request: such a
        // server has room for a program's every pool besides.
        const auto workers = (size_t) juce::jmax (4, options.workers) * (options.keepAlive ? 2 : 1);
        // The server owns the pool it gets from here and deletes it.
        server.new_task_queue = [workers]
        { return new httplib::ThreadPool (workers); };
        // With a count of 1 the connection closes after each answer, so a client has to connect
        // anew for its next request.
        server.set_keep_alive_max_count (options.keepAlive ? 100 : 1);

        if (options.keepAlive)
        {
            // Otherwise the answer on a kept connection waits for the client's delayed acknowledgement.
            server.set_tcp_nodelay (true);

            // Its worker lets an idle connection go after this, and stopping waits for it.
            server.set_keep_alive_timeout (1);
        }
        // A client that stops sending or reading holds its worker for about five seconds at most,
        // which also bounds the wait when the server stops.
        server.set_read_timeout (5, 0);
        server.set_write_timeout (5, 0);

        // Every method and path goes to the one dispatcher, which makes the choice itself. The
        // listener's name is captured because both servers share this Impl.
        auto handler = [this, listener] (const httplib::Request& req, httplib::Response& res)
        { dispatch (req, res, listener); };
        server.Get (".*", handler);
        server.Post (".*", handler);
        server.Put (".*", handler);
        server.Delete (".*", handler);
        server.Patch (".*", handler);
        server.Options (".*", handler);

        // The fixed port is for the main server; the other one gets whatever port is free, as the
        // two cannot share one.
        if (listener == "main" && options.port > 0)
            port = server.bind_to_port (toStd (options.address), options.port) ? options.port : -1;
        else
            port = server.bind_to_any_port (toStd (options.address));

        // The thread refers to the server, a member of this Impl, so stop() has to join it before
        // the Impl goes.
        if (port > 0)
            thread = std::thread ([&server]
                                  { server.listen_after_bind(); });
    }

    // The order matters: the flag is set first so that held, delayed and half-sent answers give
    // up, and only then are the servers stopped and their threads joined. The other way round,
    // joining could wait for a gate's whole hold.
    void stop()
    {
        stopping = true;

        {
            const std::lock_guard<std::mutex> sl (modelLock);

            // Spares the held requests the rest of their 20 ms slice.
            for (auto& g : gates)
                g.second->changed.notify_all();
        }

        mainServer.stop();
        otherServer.stop();

        // A server that was never started, or could not bind, has no thread to join.
        if (mainThread.joinable())
            mainThread.join();

        if (otherThread.joinable())
            otherThread.join();
    }

    // Sleeps in slices of 10 ms or less, so that stopping waits for one slice and not the whole
    // time. True means the time passed without a stop; with zero or less there is no sleep and
    // just the flag is checked.
    bool sleepUnlessStopping (int ms)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, ms);

        while (! stopping && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (juce::jmin (10, ms)));

        return ! stopping;
    }

    //==============================================================================
    Request record (const httplib::Request& req, const juce::String& listener)
    {
        Request r;
        r.method = req.method;
        // The path comes decoded and without its query, and it is what gates, scripts and routes
        // are matched with. The target keeps the escapes as sent.
        r.path = juce::String::fromUTF8 (req.path.data(), (int) req.path.size());
        r.target = juce::String::fromUTF8 (req.target.data(), (int) req.target.size());
        // Cut from the undecoded target: "/files/a?sig=ab%2Bcd" gives "sig=ab%2Bcd", so a test can
        // tell whether a client changed the escaping.
        r.rawQuery = r.target.containsChar ('?') ? r.target.fromFirstOccurrenceOf ("?", false, false) : juce::String();
        r.rawBody = req.body;
        r.listener = listener;
        r.remotePort = req.remote_port;
        r.tMs = (double) (juce::Time::getMillisecondCounter() - startMs);

        for (auto& h : req.headers)
        {
            const auto name = juce::String (h.first);
            const auto existing = r.headers[name];
            // A header sent more than once is joined in one value: "a" and "b" become "a, b". The
            // key is looked up as well, since an empty value could be a header that was sent
            // empty.
            r.headers.set (name, existing.isEmpty() && ! r.headers.containsKey (name) ? juce::String (h.second) : existing + ", " + juce::String (h.second));
        }

        {
            // Numbered and added under one lock, so the log's order is the order of the numbers.
            const std::lock_guard<std::mutex> sl (logLock);
            r.seq = ++seq;
            log.push_back (r);
        }

        logChanged.notify_all();
        return r;
    }

    // Runs on a worker, several at a time. The order of the steps is the order of precedence: a
    // gate can hold any request, and a script beats every route, fixed reply and model answer for
    // its path.
    void dispatch (const httplib::Request& req, httplib::Response& res, const juce::String& listener)
    {
        // Logged before the gate, so that waitForRequests also sees a request that is being held.
        const auto request = record (req, listener);

        std::shared_ptr<Gate> gate;
        {
            // Only the pointer is fetched under the lock. Waiting at the gate with the lock held
            // would block the other requests, and unhold() too.
            const std::lock_guard<std::mutex> sl (modelLock);
            auto it = gates.find (request.path);

            if (it != gates.end())
                gate = it->second;
        }

        if (gate != nullptr && ! gate->pass (stopping))
        {
            res.status = 503;
            return;
        }

        // Ahead of the scripts and routes, so a route with a wide prefix cannot break a chain
        // under way.
        if (request.path.startsWith ("/__redirect/"))
            return followChain (request, res);

        if (auto scripted = takeScript (request.path))
            return apply (std::move (scripted), res);

        Handler handler;
        std::shared_ptr<const Reply> fixed;
        {
            const std::lock_guard<std::mutex> sl (modelLock);
            // Below every added number, which start at 1, so a fixed reply wins when no route
            // matches.
            int handlerAdded = -1;

            // Newest first, so a later route overrides an earlier one. With a route for "/files"
            // as number 1 and a fixed reply for "/files/a" as number 2, the fixed reply answers
            // that path; a further route for "/files" as number 3 takes it over again.
            for (auto it = routes.rbegin(); it != routes.rend(); ++it)
            {
                if ((it->method.isEmpty() || it->method == request.method) && request.path.startsWith (it->prefix))
                {
                    handler = it->handler;
                    handlerAdded = it->added;
                    break;
                }
            }

            // The later of the two wins, as among routes.
            if (const auto found = statics.find (request.path); found != statics.end() && found->second.added > handlerAdded)
                fixed = found->second.reply;
        }

        if (fixed != nullptr)
            return apply (std::move (fixed), res);

        // Called without the lock, so a handler may use the server's own functions, such as
        // issueTokens. It can run on several workers at once and has to allow for that.
        if (handler)
            return apply (std::make_shared<const Reply> (handler (request)), res);

        // The other origin knows no accounts, though gates, scripts, routes and fixed replies
        // apply to both servers.
        if (listener == "main")
            if (auto reply = answerFromModel (request))
                return apply (std::move (reply), res);

        // A web page and not a JSON error: what a client gets from a path nobody serves.
        apply (std::make_shared<const Reply> (Reply::text (404, "<html><body><h1>404 Not Found</h1></body></html>")), res);
    }

    // Scripts for one path are used in the order they were added: A twice and then B once gives A,
    // A, B, after which the path is answered as if it had no script. Returns null if there is
    // none.
    std::unique_ptr<Reply> takeScript (const juce::String& path)
    {
        const std::lock_guard<std::mutex> sl (modelLock);

        for (auto it = scripts.begin(); it != scripts.end(); ++it)
        {
            if (it->path == path)
            {
                // Copied first, because erasing the script destroys its reply.
                auto reply = std::make_unique<Reply> (it->reply);

                if (--it->remaining <= 0)
                    scripts.erase (it);

                return reply;
            }
        }

        return {};
    }

    // Answers one step of a chain with a redirect to the next, or to the target when no hops are
    // left.
    void followChain (const Request& request, httplib::Response& res)
    {
        // "/__redirect/<chain>/<hops left>"
        juce::StringArray parts;
        // "/__redirect/7/2" becomes "__redirect", "7" and "2".
        parts.addTokens (request.path, "/", {});
        parts.removeEmptyStrings();

        RedirectChain chain;
        {
            const std::lock_guard<std::mutex> sl (modelLock);
            // A missing part reads as an empty string and so as 0, a number no chain has: the ids
            // start at 1.
            auto it = redirectChains.find (parts[1].getIntValue());

            if (parts.size() < 3 || it == redirectChains.end())
            {
                res.status = 404;
                return;
            }

            chain = it->second;
        }

        const auto left = parts[2].getIntValue();
        res.status = chain.status;
        // With 2 left the client is sent on to 1, then to 0, and from there to the target. The
        // steps between have no host in them, so they stay on the server that was asked.
        res.set_header ("Location", left <= 0 ? chain.target : "/__redirect/" + toStd (parts[1]) + "/" + std::to_string (left - 1));
    }

    /** The reply is shared, not copied, by the writes of its body: a picture or an installer
        served to many requests costs no copy of its bytes for each. */
    void apply (std::shared_ptr<const Reply> shared, httplib::Response& res)
    {
        const auto& reply = *shared;

        // The delay comes before any part of the answer, the status included.
        if (reply.delayMs > 0 && ! sleepUnlessStopping (reply.delayMs))
        {
            res.status = 503;
            return;
        }

        if (reply.redirectHops > 0)
        {
            std::string location = reply.redirectTarget;

            // This answer is one hop and the chain's step with 0 left is another, hence the minus
            // 2: for 3 hops the client goes to ".../1", then ".../0", then the target. Each time
            // such a reply is served it gets a chain of its own.
            if (reply.redirectHops > 1)
            {
                const std::lock_guard<std::mutex> sl (modelLock);
                const auto id = ++redirectCounter;
                redirectChains[id] = { reply.redirectTarget, reply.redirectStatus };
                location = "/__redirect/" + std::to_string (id) + "/" + std::to_string (reply.redirectHops - 2);
            }

            res.status = reply.redirectStatus;
            res.set_header ("Location", location);
            return;
        }

        res.status = reply.status;

        for (auto& h : reply.headers)
            res.set_header (h.first, h.second);

        // Points at the body but shares ownership of the whole reply. The server calls the
        // providers below after this function has returned, so they must keep the bytes alive
        // themselves.
        const std::shared_ptr<const std::string> body (shared, &reply.body);
        const auto throttle = reply.throttleBytesPerSec;
        const auto cut = reply.cutAfter;
        // About a twentieth of a second's worth: at 200000 bytes a second the pieces are 10000
        // bytes with 50 ms between them. The lower limit of 1 keeps a rate under 20 from giving
        // empty pieces, which would never finish.
        const auto pieceSize = throttle > 0 ? (size_t) juce::jlimit (1, 65536, throttle / 20) : (size_t) 65536;
        // Waits as long as the piece takes at the wanted rate. It returns false when the server is
        // stopping, which ends the body.
        const auto pause = [this, throttle, pieceSize]
        {
            return throttle <= 0 || sleepUnlessStopping ((int) (1000.0 * (double) pieceSize / (double) throttle));
        };

        if (reply.chunked && ! reply.strayBytes.empty())
        {
            // Framed here, so that the last chunk and what follows it go out in one write, as a
            // site's server may write them: they come to the client in one read.
            auto framed = std::make_shared<std::string>();

            // A chunk starts with its size in hexadecimal: 26 bytes are announced as "1a". An
            // empty body gets no chunk, as one of size 0 would already mean the end.
            if (! body->empty())
                *framed += toStd (juce::String::toHexString ((juce::int64) body->size())) + "\r\n" + *body + "\r\n";

            *framed += "0\r\n\r\n";
            // Taken before the stray bytes are added, so they are no part of the length the server
            // is told.
            const auto length = framed->size();

            if (reply.strayAfterMs == 0)
                *framed += reply.strayBytes;

            res.set_header ("Transfer-Encoding", "chunked");
            res.set_content_provider (length, reply.contentType, [this, shared, framed] (size_t offset, size_t, httplib::DataSink& sink)
                                      {
                                              // Everything from the offset goes out in one call,
                                              // with whatever was added after the last chunk.
                                              if (stopping || ! sink.write (framed->data() + offset, framed->size() - offset))
                                                  return false;

                                              // With no wait asked for, the stray bytes have gone
                                              // out already, and afterAnswer would send them a
                                              // second time.
                                              return shared->strayAfterMs == 0 || afterAnswer (*shared, sink); });
            return;
        }

        if (reply.chunked)
        {
            // The server frames these chunks itself; the provider gives it the plain bytes, one
            // piece for each call.
            res.set_chunked_content_provider (reply.contentType, [this, body, pieceSize, pause, cut] (size_t offset, httplib::DataSink& sink)
                                              {
                                                      // Returning false drops the connection without the
                                                      // last chunk, so the client can tell that the body
                                                      // is incomplete. This comes before the test for the
                                                      // end, so a cut at exactly the body's size also
                                                      // leaves out the last chunk. A negative cut means
                                                      // none.
                                                      if (stopping || (cut >= 0 && (long long) offset >= cut))
                                                          return false;

                                                      if (offset >= body->size())
                                                      {
                                                          sink.done();
                                                          return true;
                                                      }

                                                      auto n = std::min (pieceSize, body->size() - offset);

                                                      // The last piece is shortened to end at the cut: for
                                                      // a cut at 100000 the pieces are 65536 and 34464
                                                      // bytes.
                                                      if (cut >= 0)
                                                          n = std::min (n, (size_t) (cut - (long long) offset));

                                                      return sink.write (body->data() + offset, n) && pause(); });
            return;
        }

        // With neither a length nor chunks, the client knows the end of the body by the
        // connection's closing, so a body that is cut here looks to it like a complete, shorter
        // one.
        if (reply.noContentLength)
        {
            res.set_content_provider (reply.contentType, [this, body, pieceSize, pause, cut] (size_t offset, httplib::DataSink& sink)
                                      {
                                              if (stopping || (cut >= 0 && (long long) offset >= cut))
                                                  return false;

                                              // Checked on the call after the last piece, and on
                                              // the first call when the body is empty.
                                              if (offset >= body->size())
                                              {
                                                  sink.done();
                                                  return true;
                                              }

                                              auto n = std::min (pieceSize, body->size() - offset);

                                              if (cut >= 0)
                                                  n = std::min (n, (size_t) (cut - (long long) offset));

                                              return sink.write (body->data() + offset, n) && pause(); });
            return;
        }

        // Beyond a few pieces the body is written from where it is kept; a small one is copied
        // into the response, as ever.
        const auto misbehavesAfter = ! reply.strayBytes.empty() || reply.silentAfter;

        // Without a throttle the limit is 4 * 65536 = 262144 bytes: a body of 300000 goes out in
        // four full pieces and one of 37856.
        if (cut >= 0 || throttle > 0 || body->size() > 4 * pieceSize || misbehavesAfter)
        {
            // The full size is announced even when the body will be cut, so the client sees fewer
            // bytes than it was promised.
            res.set_content_provider (body->size(), reply.contentType, [this, shared, body, pieceSize, pause, cut] (size_t offset, size_t length, httplib::DataSink& sink)
                                      {
                                              if (stopping || (cut >= 0 && (long long) offset >= cut))
                                                  return false; // closes the connection mid-body

                                              auto n = std::min ({ pieceSize, length, body->size() - offset });

                                              if (cut >= 0)
                                                  n = std::min (n, (size_t) (cut - (long long) offset));

                                              if (! sink.write (body->data() + offset, n) || ! pause())
                                                  return false;

                                              // A piece before the last just asks for the next
                                              // call; the last one goes on to whatever comes after
                                              // the answer.
                                              return offset + n < body->size() || afterAnswer (*shared, sink); });
            return;
        }

        res.set_content (*body, reply.contentType);
    }

    /** Whatever the reply's connection does once its whole answer went out: false closes it. */
    bool afterAnswer (const Reply& reply, httplib::DataSink& sink)
    {
        // The stray bytes belong to no answer: on a kept connection the client finds them where
        // its next answer should start. The wait before them lets the client take the answer
        // first.
        if (! reply.strayBytes.empty())
            if (! sleepUnlessStopping (reply.strayAfterMs) || ! sink.write (reply.strayBytes.data(), reply.strayBytes.size()))
                return false;

        // Such a reply takes up its worker until the server stops, so a test needs more workers
        // than it has silent connections.
        if (reply.silentAfter)
        {
            // This worker neither reads the connection's next request nor closes it.
            while (sleepUnlessStopping (20))
            {
            }

            return false;
        }

        // Leaves the connection to the server's usual rule: kept open or closed as the options
        // say.
        return true;
    }

    //==============================================================================
    juce::File tokenFile;

    // One property for each token, named by the token's text; tokensFromVar reads the same form
    // back.
    static juce::var tokensToVar (const std::map<juce::String, Token>& tokens)
    {
        auto* object = new juce::DynamicObject();

        for (const auto& [name, token] : tokens)
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("username", token.username);
            entry->setProperty ("expiresAt", token.expiresAt);
            entry->setProperty ("revoked", token.revoked);
            object->setProperty (name, juce::var (entry));
        }

        return juce::var (object);
    }

    static void tokensFromVar (const juce::var& stored, std::map<juce::String, Token>& tokens)
    {
        // Adds to the map and overwrites tokens of the same name; the others stay. A field missing
        // from the file reads as empty, 0 or false, and an expiry of 0 counts as expired.
        if (auto* object = stored.getDynamicObject())
            for (const auto& property : object->getProperties())
                tokens[property.name.toString()] = { property.value["username"].toString(), (juce::int64) property.value["expiresAt"], (bool) property.value["revoked"] };
    }

    void saveTokensLocked() const
    {
        // Without a file from keepTokensIn the tokens live in memory alone.
        if (tokenFile == juce::File())
            return;

        // The whole state is written each time, the counter with it, so the file can be read
        // without any earlier one.
        auto* document = new juce::DynamicObject();
        document->setProperty ("counter", tokenCounter);
        document->setProperty ("access", tokensToVar (accessTokens));
        document->setProperty ("refresh", tokensToVar (refreshTokens));
        tokenFile.replaceWithText (juce::JSON::toString (juce::var (document)));
    }

    void loadTokensLocked()
    {
        // A file that is missing or does not parse gives no object, and the tokens in memory stay
        // as they are.
        const auto stored = juce::JSON::parse (tokenFile.loadFileAsString());

        if (! stored.isObject())
            return;

        // Names go on from where the earlier server stopped, so none is issued twice.
        tokenCounter = juce::jmax (tokenCounter, (int) stored["counter"]);
        tokensFromVar (stored["access"], accessTokens);
        tokensFromVar (stored["refresh"], refreshTokens);
    }

    // Makes a new access token for the user, and a refresh token too unless one to keep is passed.
    // Returns the document that login and refresh answer with. The username is not checked here.
    juce::var issueLocked (const juce::String& username, const juce::String& keepRefreshToken = {})
    {
        // Written whatever happens below, after the maps: a rotation revokes the used token first.
        const juce::ScopeGuard saved { [this]
                                       { saveTokensLocked(); } };

        const auto now = nowSeconds();
        // Both tokens of one issue share a number: with the counter at 6 and no suffix they are
        // "t7" and "r7".
        const auto access = "t" + juce::String (++tokenCounter) + tokenSuffix;
        accessTokens[access] = { username, now + accessTtl, false };

        auto refresh = keepRefreshToken;

        if (refresh.isEmpty())
        {
            refresh = "r" + juce::String (tokenCounter) + tokenSuffix;
            refreshTokens[refresh] = { username, now + refreshTtl, false };
        }

        auto* o = new juce::DynamicObject();
        o->setProperty ("token", access);
        // Despite its name this is a point in time, in seconds since the epoch, and not a span; so
        // is refresh_expires_in.
        o->setProperty ("expires_in", now + accessTtl);
        o->setProperty ("refresh_token", refresh);
        // Read from the map because a kept token has its first expiry still: using it does not
        // prolong it.
        o->setProperty ("refresh_expires_in", refreshTokens[refresh].expiresAt);
        return juce::var (o);
    }

    /** The account behind a valid access token, or nullptr. */
    const ServedAccount* accountForLocked (const Request& request) const
    {
        // The pointer returned is good only while the caller holds the lock, since addAccount may
        // replace the account afterwards.
        const auto token = request.header ("X-Auth-Token");
        auto it = accessTokens.find (token);

        // A token is expired in the very second of its expiry, so one issued with a lifetime of 0
        // is never accepted.
        if (token.isEmpty() || it == accessTokens.end() || it->second.revoked || it->second.expiresAt <= nowSeconds())
            return nullptr;

        // A token can name a user without an account, as issueTokens takes any name; the request
        // is then treated as unauthorised.
        auto account = accounts.find (it->second.username);
        return account != accounts.end() ? account->second.get() : nullptr;
    }

    static Reply unauthorised()
    {
        return Reply::json (401, errorDocument ("invalid_token", "Authentication required."));
    }

    // Returns null for a path the model does not know, which dispatch turns into its 404 page.
    std::shared_ptr<const Reply> answerFromModel (const Request& request)
    {
        const auto& path = request.path;
        const auto post = request.method == "POST";
        const auto get = request.method == "GET";

        // Held throughout, so checking a token and replacing it are one step: of two requests that
        // refresh with the same token at once while tokens rotate, one gets new tokens and the
        // other a 401.
        const std::lock_guard<std::mutex> sl (modelLock);

        auto reply = [] (Reply r)
        { return std::make_shared<const Reply> (std::move (r)); };

        if (post && path == "/wp-json/auth/v1/login")
        {
            const auto body = request.json();
            auto it = accounts.find (body["username"].toString());

            // An unknown user and a wrong password get the same answer.
            if (it == accounts.end() || it->second->account.password != body["password"].toString())
                return reply (Reply::json (401, errorDocument ("invalid_credentials", "Invalid username or password.")));

            return reply (Reply::json (200, issueLocked (it->first)));
        }

        if (post && path == "/wp-json/auth/v1/refresh")
        {
            const auto used = request.json()["refresh_token"].toString();
            auto it = refreshTokens.find (used);

            if (used.isEmpty() || it == refreshTokens.end() || it->second.revoked || it->second.expiresAt <= nowSeconds())
                return reply (Reply::json (401, errorDocument ("invalid_refresh_token", "Refresh token is invalid or expired.")));

            if (rotate)
            {
                // Revoked before the new tokens are issued, so the saving done by issueLocked
                // writes both changes together.
                it->second.revoked = true;
                return reply (Reply::json (200, issueLocked (it->second.username)));
            }

            // Without rotation the client gets a new access token and its own refresh token back.
            return reply (Reply::json (200, issueLocked (it->second.username, used)));
        }

        // These paths need an access token. It is checked before the method, so a wrong method
        // gives 405 with a valid token and 401 without one.
        const bool known = path == "/wp-json/auth/v1/account" || path == "/wp-json/custom-api/v1/products"
                           || path == "/wp-json/custom-api/v1/orders" || path == "/wp-json/custom-api/v1/subscriptions"
                           || path == "/wp-json/custom-api/v1/fetch-s3-resource";

        if (! known)
            return {};

        const auto* account = accountForLocked (request);

        if (account == nullptr)
            return reply (unauthorised());

        // The kept answer itself is returned, not a copy; its shared pointer outlives the lock.
        if (get && path == "/wp-json/auth/v1/account")
            return account->user;

        if (get && path == "/wp-json/custom-api/v1/products")
            return account->products;

        if (get && path == "/wp-json/custom-api/v1/orders")
            return account->orders;

        if (get && path == "/wp-json/custom-api/v1/subscriptions")
            return account->subscriptions;

        if (post && path == "/wp-json/custom-api/v1/fetch-s3-resource")
            return reply (downloadLinksLocked (account->account, request.json()["product_id"]));

        return reply (Reply::json (405, errorDocument ("method_not_allowed", "Method not allowed.")));
    }

    Reply downloadLinksLocked (const Account& account, const juce::var& productId)
    {
        // A number is turned down even if a product has that id: the client has to send "12", not
        // 12.
        if (! productId.isString())
            return Reply::json (400, errorDocument ("invalid_product_id", "product_id must be a string."));

        if (auto* list = account.products.getArray())
        {
            for (auto& product : *list)
            {
                // Compared as text, so a product stored with the number 12 is found by "12".
                if (product["id"].toString() != productId.toString())
                    continue;

                juce::Array<juce::var> entries;

                // A product without downloads is still found and answers with an empty list.
                if (auto* downloads = product["download_data"].getArray())
                {
                    for (auto& entry : *downloads)
                    {
                        auto* o = new juce::DynamicObject();
                        // Only these three fields and the link are passed on; the entry's s3_data
                        // stays with the server.
                        o->setProperty ("download_title", entry["download_title"]);
                        o->setProperty ("operation_system", entry["operation_system"]);
                        o->setProperty ("download_category", entry["download_category"]);
                        // The maker is called with the model's lock held, so it must not call a
                        // function of the server that takes it, such as issueTokens: that would
                        // deadlock.
                        o->setProperty ("download_url", downloadUrlMaker ? downloadUrlMaker (product, entry) : defaultDownloadUrl (entry));
                        entries.add (juce::var (o));
                    }
                }

                auto* doc = new juce::DynamicObject();
                doc->setProperty ("download_data", entries);
                return Reply::json (200, juce::var (doc));
            }
        }

        return Reply::json (404, errorDocument ("not_found", "Product not found."));
    }

    // A name is escaped for use in a path: "My File.zip" ends in "/files/My%20File.zip" before the
    // query. An entry without a file name uses its title.
    juce::String defaultDownloadUrl (const juce::var& entry) const
    {
        auto name = entry["s3_data"]["filename"].toString();

        if (name.isEmpty())
            name = entry["download_title"].toString();

        // the signature holds escaped '+' and '/' so that re-encoding on the way is noticed
        return base() + "/files/" + juce::URL::addEscapeChars (name, false) + "?sig=ab%2Bcd%2Fef";
    }
};

//==============================================================================
FakeAccountServer::FakeAccountServer()
    : FakeAccountServer (Options {})
{
}

FakeAccountServer::FakeAccountServer (Options options)
    : impl (std::make_unique<Impl> (options))
{
    // The main server first, then the other if asked for. Both ports are fixed before the
    // constructor returns.
    impl->start (impl->mainServer, impl->mainThread, impl->mainPort, "main");

    if (options.otherOrigin)
        impl->start (impl->otherServer, impl->otherThread, impl->otherPortNumber, "other");

    // Waits up to a second (500 times 2 ms) for the threads to start listening, so that a test can
    // send at once. If a port could not be bound the whole second passes, and isRunning() tells
    // the main server's state.
    for (int i = 0; i < 500 && ! (impl->mainServer.is_running() && (! options.otherOrigin || impl->otherServer.is_running())); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

FakeAccountServer::~FakeAccountServer()
{
    // The workers use the Impl, so they have to be finished before it is destroyed.
    impl->stop();
}

bool FakeAccountServer::isRunning() const { return impl->mainPort > 0 && impl->mainServer.is_running(); }
int FakeAccountServer::port() const { return impl->mainPort; }
juce::String FakeAccountServer::baseUrl() const { return impl->base(); }
juce::String FakeAccountServer::restRoot() const { return baseUrl() + "/wp-json"; }
int FakeAccountServer::otherPort() const { return impl->otherPortNumber; }

// Empty when there is no second server.
juce::String FakeAccountServer::otherOriginUrl() const
{
    return impl->otherPortNumber > 0 ? "http://" + impl->options.address + ":" + juce::String (impl->otherPortNumber) : juce::String();
}

juce::String FakeAccountServer::refusedPortUrl()
{
    // Port 0 lets the system choose a free one, which is read back before the socket closes.
    juce::StreamingSocket probe;
    probe.createListener (0, "127.0.0.1");
    const auto port = probe.getBoundPort();
    probe.close(); // nothing listens there any more: connections are refused
    return "http://127.0.0.1:" + juce::String (port);
}

//==============================================================================
void FakeAccountServer::addAccount (const Account& account)
{
    auto served = std::make_shared<const Impl::ServedAccount> (account); // written outside the lock
    const std::lock_guard<std::mutex> sl (impl->modelLock);
    // Adding a username again replaces its account. Tokens hold just the name, so those issued
    // before stay valid and lead to the new account.
    impl->accounts.insert_or_assign (account.username, std::move (served));
}

void FakeAccountServer::setAccessTtlSeconds (juce::int64 seconds)
{
    const std::lock_guard<std::mutex> sl (impl->modelLock);
    // Applies to tokens issued from now on; each token keeps the expiry it was given.
    impl->accessTtl = seconds;
}

void FakeAccountServer::setRefreshTtlSeconds (juce::int64 seconds)
{
    const std::lock_guard<std::mutex> sl (impl->modelLock);
    impl->refreshTtl = seconds;
}

void FakeAccountServer::setRotateRefreshTokens (bool shouldRotate)
{
    const std::lock_guard<std::mutex> sl (impl->modelLock);
    impl->rotate = shouldRotate;
}

// The access tokens stay valid, so a client notices at its next refresh.
void FakeAccountServer::revokeAllRefreshTokens()
{
    const std::lock_guard<std::mutex> sl (impl->modelLock);

    for (auto& t : impl->refreshTokens)
        t.second.revoked = true;
}

// The refresh tokens are left alone, so the next request gets a 401 and a refresh can still
// succeed.
void FakeAccountServer::expireAllAccessTokens()
{
    const std::lock_guard<std::mutex> sl (impl->modelLock);

    for (auto& t : impl->accessTokens)
        t.second.expiresAt = nowSeconds() - 1;
}

// Goes on the end of the tokens issued from now on; the earlier ones keep their text.
void FakeAccountServer::setTokenSuffix (const juce::String& suffix)
{
    const std::lock_guard<std::mutex> sl (impl->modelLock);
    impl->tokenSuffix = suffix;
}

// Reads what an earlier server left in the file and adds it to the tokens here. The file is first
// written when a token is next issued.
void FakeAccountServer::keepTokensIn (const juce::File& file)
{
    const std::lock_guard<std::mutex> sl (impl->modelLock);
    impl->tokenFile = file;
    impl->loadTokensLocked();
}

// Gives tokens without a login, and without a check that the user has an account.
juce::var FakeAccountServer::issueTokens (const juce::String& username)
{
    const std::lock_guard<std::mutex> sl (impl->modelLock);
    return impl->issueLocked (username);
}

// An empty function brings the default links back.
void FakeAccountServer::setDownloadUrlMaker (std::function<juce::String (const juce::var&, const juce::var&)> maker)
{
    const std::lock_guard<std::mutex> sl (impl->modelLock);
    impl->downloadUrlMaker = std::move (maker);
}

void FakeAccountServer::script (const juce::String& path, const Reply& reply, int times)
{
    const std::lock_guard<std::mutex> sl (impl->modelLock);
    // At least one use, so 0 or a negative count still serves the reply once.
    impl->scripts.push_back ({ path, reply, juce::jmax (1, times) });
}

void FakeAccountServer::route (const juce::String& method, const juce::String& pathPrefix, Handler handler)
{
    const std::lock_guard<std::mutex> sl (impl->modelLock);
    impl->routes.push_back ({ method, pathPrefix, std::move (handler), ++impl->routesAdded });
}

void FakeAccountServer::addStatic (const juce::String& path, const Reply& reply)
{
    // The one copy of the reply is made here; every answer then shares it.
    addStatic (path, std::make_shared<const Reply> (reply));
}

void FakeAccountServer::addStatic (const juce::String& path, std::shared_ptr<const Reply> reply)
{
    const std::lock_guard<std::mutex> sl (impl->modelLock);
    // Replacing a path's reply gives it a new number, so it also overrides the routes added since
    // the old one.
    impl->statics.insert_or_assign (path, Impl::Static { std::move (reply), ++impl->routesAdded });
}

// A second hold on a path puts a new gate in place of the first. Requests already waiting stay at
// the old one and need its own release, through the pointer returned back then.
std::shared_ptr<FakeAccountServer::Gate> FakeAccountServer::hold (const juce::String& path)
{
    const std::lock_guard<std::mutex> sl (impl->modelLock);
    auto gate = std::make_shared<Gate>();
    impl->gates[path] = gate;
    return gate;
}

void FakeAccountServer::unhold (const juce::String& path)
{
    // The pointer keeps the gate alive after it has left the map.
    std::shared_ptr<Gate> gate;
    {
        const std::lock_guard<std::mutex> sl (impl->modelLock);
        auto it = impl->gates.find (path);

        if (it == impl->gates.end())
            return;

        gate = it->second;
        impl->gates.erase (it);
    }

    // Released after it is out of the map: later requests find no gate, and those waiting pass.
    gate->release();
}

//==============================================================================
std::vector<FakeAccountServer::Request> FakeAccountServer::requests() const
{
    // A copy, so the caller can go through it while more requests are logged.
    const std::lock_guard<std::mutex> sl (impl->logLock);
    return impl->log;
}

std::vector<FakeAccountServer::Request> FakeAccountServer::requestsTo (const juce::String& path) const
{
    std::vector<Request> result;

    // The copy lives as long as the loop, and the lock is free while the entries are compared.
    for (auto& r : requests())
        if (r.path == path)
            result.push_back (r);

    return result;
}

int FakeAccountServer::count (const juce::String& path) const
{
    return (int) requestsTo (path).size();
}

std::vector<std::string> FakeAccountServer::bodies (const juce::String& path) const
{
    std::vector<std::string> result;

    for (auto& r : requestsTo (path))
        result.push_back (r.rawBody);

    return result;
}

bool FakeAccountServer::waitForRequests (const juce::String& path, int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> sl (impl->logLock);

    // The whole log is counted at each wake-up, so requests from before the call count too, unless
    // clearLog removed them. False means the time ran out.
    return impl->logChanged.wait_for (sl, std::chrono::milliseconds (timeoutMs), [&]
                                      {
                                              int seen = 0;

                                              for (auto& r : impl->log)
                                                  if (r.path == path)
                                                      ++seen;

                                              return seen >= n; });
}

// Counts and waits start from nothing again; the requests' numbers do not.
void FakeAccountServer::clearLog()
{
    const std::lock_guard<std::mutex> sl (impl->logLock);
    impl->log.clear();
}
} // namespace kestro::test
