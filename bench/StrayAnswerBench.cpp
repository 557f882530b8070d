// How often an answer nobody asked for is taken as a request's own: a site sends a whole stale
// answer on a kept connection a few milliseconds after its last answer, around the moment the
// next request goes out, for requests that are safe to repeat (GET) and those that are not (POST).
//
//   bench_StrayAnswerBench [trials=200]

#include "account/HttpTransfer.h"
#include "support/FakeAccountServer.h"

#include <cstdio>

namespace
{
using kestro::licensing::HttpTransfer;
using kestro::test::FakeAccountServer;

juce::String textOf (const HttpTransfer::Response& response)
{
    return juce::String::fromUTF8 (static_cast<const char*> (response.body.getData()), (int) response.body.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    const int trials = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 200;
    FakeAccountServer::Options options;
    options.keepAlive = true;
    FakeAccountServer server (options);
    server.addStatic ("/next", FakeAccountServer::Reply::bytes (200, "answered", "text/plain"));
    const std::string stale = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale";

    std::printf ("%d trials each, the stale answer 0 to 9 ms after the last one\n", trials);
    std::printf ("%-6s %10s %10s %10s %s\n", "method", "answered", "stale", "failed", "why");

    for (const auto* method : { "GET", "POST" })
    {
        int answered = 0, staleTaken = 0, failed = 0;
        juce::StringArray errors;

        for (int i = 0; i < trials; ++i)
        {
            const auto path = "/answer/" + juce::String (method) + juce::String (i);
            server.addStatic (path, FakeAccountServer::Reply::bytes (200, "first", "text/plain").withStrayBytes (stale, i % 10));

            HttpTransfer transfer;
            HttpTransfer::Request first;
            first.url = server.baseUrl() + path;
            transfer.perform (first);

            HttpTransfer::Request next;
            next.url = server.baseUrl() + "/next";
            next.method = method;
            next.timeoutMs = 5000;
            const auto response = transfer.perform (next);
            const auto text = textOf (response);

            if (text == "answered")
                ++answered;
            else if (text == "stale")
                ++staleTaken;
            else
            {
                ++failed;
                errors.addIfNotAlreadyThere (response.error.isNotEmpty() ? response.error : "answered \"" + text + "\"");
            }
        }

        std::printf ("%-6s %10d %10d %10d %s\n", method, answered, staleTaken, failed, errors.joinIntoString ("; ").toRawUTF8());
    }

    return 0;
}
