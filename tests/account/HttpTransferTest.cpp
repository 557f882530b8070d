#include "account/HttpTransfer.h"
#include "support/FakeAccountServer.h"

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

/** The socket of the established connection whose own end has this port, as the system's TCP
    table names it ("socket:[<inode>]"), or nothing. */
juce::String socketWithLocalPort (int port)
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/net/tcp").loadFileAsString());
    const auto portText = ":" + juce::String::toHexString (port).toUpperCase().paddedLeft ('0', 4);

    for (const auto& line : lines)
    {
        // sl, local address, remote address, state, queues, timer, retransmits, uid, timeout, inode
        auto fields = juce::StringArray::fromTokens (line, false);
        fields.removeEmptyStrings();

        if (fields.size() > 9 && fields[1].endsWith (portText) && fields[3] == "01")
            return "socket:[" + fields[9] + "]";
    }

    return {};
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
