#include "account/HttpTransfer.h"
#include "support/FakeAccountServer.h"
#include "support/SiteNamespace.h"

#include <gtest/gtest.h>

#include <set>

using kestro::licensing::HttpTransfer;
using kestro::test::FakeAccountServer;
using Reply = FakeAccountServer::Reply;

namespace
{
HttpTransfer::Response get (const juce::String& url)
{
    HttpTransfer transfer;
    HttpTransfer::Request request;
    request.url = url;
    request.timeoutMs = 10000;
    return transfer.perform (request);
}

/** The system's TCP table's entry for the established connection whose own end has this port:
    sl, local address, remote address, state, queues, timer, retransmits, uid, timeout, inode. */
juce::StringArray connectionWithLocalPort (int port)
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/net/tcp").loadFileAsString());
    const auto portText = ":" + juce::String::toHexString (port).toUpperCase().paddedLeft ('0', 4);

    for (const auto& line : lines)
    {
        auto fields = juce::StringArray::fromTokens (line, false);
        fields.removeEmptyStrings();

        if (fields.size() > 9 && fields[1].endsWith (portText) && fields[3] == "01")
            return fields;
    }

    return {};
}

/** The socket of that connection, as the system names it ("socket:[<inode>]"), or nothing. */
juce::String socketWithLocalPort (int port)
{
    const auto fields = connectionWithLocalPort (port);
    return fields.isEmpty() ? juce::String() : "socket:[" + fields[9] + "]";
}

/** Waits until bytes have come on that connection and wait to be read. */
bool waitForBytesAt (int port)
{
    for (const auto endMs = juce::Time::getMillisecondCounter() + 5000; juce::Time::getMillisecondCounter() < endMs; juce::Thread::sleep (5))
    {
        const auto fields = connectionWithLocalPort (port);

        if (! fields.isEmpty() && fields[4].fromFirstOccurrenceOf (":", false, false).getHexValue32() > 0)
            return true;
    }

    return false;
}

HttpTransfer::Response send (const juce::String& method, const juce::String& url, int timeoutMs)
{
    HttpTransfer transfer;
    HttpTransfer::Request request;
    request.method = method;
    request.url = url;
    request.timeoutMs = timeoutMs;
    return transfer.perform (request);
}

std::string text (const HttpTransfer::Response& response)
{
    return { static_cast<const char*> (response.body.getData()), response.body.getSize() };
}

FakeAccountServer::Options keepingConnections (int port = 0)
{
    FakeAccountServer::Options options;
    options.keepAlive = true;
    options.port = port;
    return options;
}
} // namespace

TEST (HttpTransfer, ASiteThatKeepsConnectionsIsAskedOverOneAndAnswersAfterItRestarts)
{
    const std::string picture (20000, 'p');
    const auto fetchAll = [&] (FakeAccountServer& server, int count)
    {
        server.addStatic ("/img/tile.png", Reply::bytes (200, picture, "image/png"));

        for (int i = 0; i < count; ++i)
        {
            const auto response = get (server.baseUrl() + "/img/tile.png");
            ASSERT_TRUE (response.complete) << response.error;
            EXPECT_EQ (response.status, 200);
            EXPECT_EQ (std::string (static_cast<const char*> (response.body.getData()), response.body.getSize()), picture);
        }
    };

    int port = 0;

    {
        FakeAccountServer server (keepingConnections());
        port = server.port();
        fetchAll (server, 5);

        // a connection each made every picture cost a connect and a close on both sides
        std::set<int> connections;

        for (const auto& r : server.requests())
            connections.insert (r.remotePort);

        EXPECT_EQ (connections.size(), 1u);
    }

    // The connection kept from before now leads nowhere: the next request goes over a new one.
    FakeAccountServer restarted (keepingConnections (port));
    ASSERT_EQ (restarted.port(), port);
    fetchAll (restarted, 2);
}

TEST (HttpTransfer, ABodyArrivesWholeWhateverItsLengthSays)
{
    FakeAccountServer server (keepingConnections());
    const std::string body (300000, 'b');
    server.addStatic ("/declared", Reply::bytes (200, body));
    server.addStatic ("/chunked", Reply::bytes (200, body).withChunked());
    server.addStatic ("/cut", Reply::bytes (200, body).withCutAfter (1000));
    server.addStatic ("/empty", Reply::bytes (200, {}));

    struct Case
    {
        const char* path;
        bool complete;
        size_t size;
    };

    const Case cases[] = {
        { "/declared", true, body.size() },
        { "/chunked", true, body.size() },
        { "/cut", false, 1000 },
        { "/empty", true, 0 },
        { "/declared", true, body.size() }, // after a cut connection, on a new one
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto response = get (server.baseUrl() + c.path);
        EXPECT_EQ (response.complete, c.complete) << response.error;
        EXPECT_EQ (response.body.getSize(), c.size);
        EXPECT_EQ (std::string (static_cast<const char*> (response.body.getData()), response.body.getSize()), body.substr (0, c.size));
    }
}

TEST (HttpTransfer, AKeptConnectionIsNotInheritedByAProgramStartedMeanwhile)
{
    FakeAccountServer server (keepingConnections());
    server.addStatic ("/img/tile.png", Reply::bytes (200, "png", "image/png"));
    ASSERT_TRUE (get (server.baseUrl() + "/img/tile.png").complete);
    ASSERT_EQ (server.requests().size(), 1u);
    const auto kept = socketWithLocalPort (server.requests()[0].remotePort);
    ASSERT_TRUE (kept.isNotEmpty()) << "the connection is kept for the next request";

    // The plug-in scanner's worker is started so, keeping whatever it inherits.
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { "/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done" }));
    const auto inherited = child.readAllProcessOutput();
    EXPECT_TRUE (inherited.contains ("pipe:")) << inherited;
    EXPECT_FALSE (inherited.contains (kept)) << inherited;
}

TEST (HttpTransfer, ARequestOverAKeptConnectionIsGivenUpEarlyOnlyWhenItsPeerNeverTookIt)
{
    FakeAccountServer server (keepingConnections());
    server.addStatic ("/said", Reply::bytes (200, "said", "text/plain"));
    server.addStatic ("/last-words", Reply::bytes (200, "said", "text/plain").withSilenceAfter());
    server.addStatic ("/next", Reply::bytes (200, "answered", "text/plain"));
    // slower than the short wait a kept connection is given
    server.addStatic ("/slow", Reply::bytes (200, "answered", "text/plain").withDelay (HttpTransfer::keptSilenceMs + 2000));

    struct Case
    {
        const char* name;
        const char* before; // the connection's last answer
        const char* method;
        const char* path;
        int idleMs; // after the connection's last answer
        int timeoutMs; // the silence bound
        bool answered;
        int sent; // requests to the path the site read
        bool sameConnection;
    };

    const Case cases[] = {
        // the site took the request: it is worked on, and asked for once
        { "answered slowly", "/said", "GET", "/slow", 0, 30000, true, 1, true },
        // on loopback the system takes the bytes for a site that never reads them: the request
        // waits out the silence bound, then goes out once more over a new connection
        { "taken and never answered", "/last-words", "GET", "/next", 0, 1500, true, 1, false },
        // the idle connection is let go: the request goes out over a new one, once
        { "after idling", "/last-words", "GET", "/next", HttpTransfer::keptIdleMs + 250, 30000, true, 1, false },
        // a request that must not go out twice goes out over a new connection
        { "not safe to repeat", "/last-words", "POST", "/next", 0, 30000, true, 1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.clearLog();
        ASSERT_EQ (text (send ("GET", server.baseUrl() + c.before, 10000)), "said");
        const auto keptPort = server.requests().back().remotePort;
        juce::Thread::sleep (c.idleMs);

        const auto response = send (c.method, server.baseUrl() + c.path, c.timeoutMs);

        EXPECT_EQ (response.complete, c.answered) << response.error;
        ASSERT_EQ (server.count (c.path), c.sent);

        if (c.answered)
        {
            EXPECT_EQ (text (response), "answered");
            EXPECT_EQ (server.requestsTo (c.path).back().remotePort == keptPort, c.sameConnection);
        }
    }
}

TEST (HttpTransfer, ARequestOverAKeptConnectionWhosePeerVanishedIsAnsweredOverANewOne)
{
    kestro::test::SiteNamespace site;

    if (site.getProblem().isNotEmpty())
        GTEST_SKIP() << site.getProblem();

    std::unique_ptr<FakeAccountServer> server;
    ASSERT_TRUE (site.runInside ([&]
                                 {
                                     auto options = keepingConnections();
                                     options.address = site.getSiteAddress();
                                     server = std::make_unique<FakeAccountServer> (options); }));
    ASSERT_TRUE (server->isRunning());
    server->addStatic ("/first", Reply::bytes (200, "first", "text/plain"));
    server->addStatic ("/next", Reply::bytes (200, "answered", "text/plain"));

    for (const auto* method : { "GET", "POST" })
    {
        SCOPED_TRACE (method);
        server->clearLog();
        ASSERT_EQ (text (send ("GET", server->baseUrl() + "/first", 10000)), "first");
        const auto keptPort = server->requests().back().remotePort;
        ASSERT_TRUE (site.forgetConnectionsSoFar()) << site.getProblem();

        const auto silenceBoundMs = 30000;
        const auto startedMs = juce::Time::getMillisecondCounter();
        const auto response = send (method, server->baseUrl() + "/next", silenceBoundMs);
        const auto tookMs = (int) (juce::Time::getMillisecondCounter() - startedMs);

        EXPECT_EQ (text (response), "answered") << response.error;
        EXPECT_LT (tookMs, silenceBoundMs / 2);
        ASSERT_EQ (server->count ("/next"), 1);
        EXPECT_NE (server->requestsTo ("/next").back().remotePort, keptPort);
    }
}

TEST (HttpTransfer, BytesPastAnAnswerNeverReachTheNextRequest)
{
    FakeAccountServer server (keepingConnections());
    server.addStatic ("/next", Reply::bytes (200, "answered", "text/plain"));
    const std::string garbage = "garbage", staleAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale";

    struct Case
    {
        const char* name;
        std::string stray;
        int afterMs; // after the answer
        bool waitForThem; // before the next request
        const char* method;
        bool chunked = false; // the answer
    };

    const Case cases[] = {
        { "right after the answer", garbage, 0, false, "GET" },
        { "come before the next request", garbage, 100, true, "GET" },
        { "a whole answer come before the next request", staleAnswer, 100, true, "GET" },
        { "come after the next request went out", garbage, 300, false, "GET" },
        { "come before a request that must not go out twice", garbage, 100, true, "POST" },
        // read with the answer's end, into libcurl's own buffer, out of sight of the system's
        { "come with the last chunk before a request that must not go out twice", garbage, 0, false, "POST", true },
        // HTTP/1.1 cannot tell these from the answer to a request sent over their connection
        { "a whole answer come after a request that must not go out twice went out", staleAnswer, 300, false, "POST" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.clearLog();
        auto answer = Reply::bytes (200, "first", "text/plain").withStrayBytes (c.stray, c.afterMs);

        if (c.chunked)
            answer.withChunked();

        server.addStatic ("/answer", answer);

        ASSERT_EQ (text (send ("GET", server.baseUrl() + "/answer", 10000)), "first");
        const auto spoiltPort = server.requests().back().remotePort;

        if (c.waitForThem)
        {
            ASSERT_TRUE (waitForBytesAt (spoiltPort));
        }

        const auto response = send (c.method, server.baseUrl() + "/next", 10000);
        EXPECT_TRUE (response.complete) << response.error;
        EXPECT_EQ (text (response), "answered");
        ASSERT_GE (server.count ("/next"), 1);
        EXPECT_NE (server.requestsTo ("/next").back().remotePort, spoiltPort);
    }
}

TEST (HttpTransfer, AnAnswerCarriesTheHeaderLinesASiteNeedsAndNoMore)
{
    FakeAccountServer server;

    const auto withLines = [] (int count, bool oneName)
    {
        auto reply = Reply::bytes (200, "answered", "text/plain");

        for (int i = 0; i < count; ++i)
            reply.withHeader (oneName ? "X-Line" : "X-Line-" + std::to_string (i), std::to_string (i));

        return reply;
    };

    struct Case
    {
        const char* name;
        int lines;
        bool oneName;
        bool answered;
        const char* field;
        const char* value;
    };

    // The status line, the server's own fields and the blank line take a dozen more.
    const Case cases[] = {
        { "a large set", 100, false, true, "x-line-99", "99" },
        { "one name on many lines", 100, true, true, "X-Line", nullptr },
        { "as many as a site may send", HttpTransfer::maxHeaderLines - 20, false, true, "X-Line-0", "0" },
        { "a site's thousands", 20000, false, false, nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        server.addStatic ("/lines", withLines (c.lines, c.oneName));
        const auto response = get (server.baseUrl() + "/lines");
        EXPECT_EQ (response.complete, c.answered) << response.error;
        EXPECT_EQ (response.obtained, c.answered);

        if (! c.answered)
            continue;

        EXPECT_EQ (text (response), "answered");
        juce::StringArray values;

        for (int i = 0; i < c.lines; ++i)
            values.add (juce::String (i));

        EXPECT_EQ (response.headers[c.field], c.value != nullptr ? juce::String (c.value) : values.joinIntoString (","));
    }
}
