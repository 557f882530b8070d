// What an answer's header lines cost the thread that asks: the processor time of one request over
// loopback whose answer carries n lines, for HttpTransfer (API answers and tile pictures) and for
// HttpUrlDownloader (product files), from a few dozen lines to a hostile site's thousands.
//
//   bench_HttpHeaderLinesBench [runs=5]

#include "account/HttpTransfer.h"
#include "backend/HttpUrlDownloader.h"
#include "support/FakeAccountServer.h"
#include "support/Timing.h"

#include <cstdio>

namespace
{
using kestro::licensing::HttpTransfer;
using kestro::test::FakeAccountServer;

juce::String servedWith (FakeAccountServer& server, int lines)
{
    auto reply = FakeAccountServer::Reply::bytes (200, std::string (1000, 'b'));

    for (int i = 0; i < lines; ++i)
        reply.withHeader ("X" + std::to_string (i), "1"); // 11 bytes a line at 20,000

    const auto path = "/lines/" + juce::String (lines);
    server.addStatic (path, reply);
    return server.baseUrl() + path;
}

/** The median over runs of the calling thread's processor time for one request, and its outcome. */
double medianCpuMs (int runs, const std::function<bool()>& request, bool& answered)
{
    std::vector<double> times;

    for (int i = 0; i < runs; ++i)
    {
        const auto before = kestro::bench::threadCpuMs();
        answered = request();
        times.push_back (kestro::bench::threadCpuMs() - before);
    }

    return kestro::bench::median (times);
}
} // namespace

int main (int argc, char** argv)
{
    const int runs = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 5;
    FakeAccountServer server;
    const auto target = juce::File::createTempFile ("header-lines");

    std::printf ("median processor time of one request over %d runs; bound %d lines\n", runs, HttpTransfer::maxHeaderLines);
    std::printf ("%8s %16s %10s %18s %10s\n", "lines", "HttpTransfer ms", "answered", "downloader ms", "answered");

    for (const auto lines : { 20, 100, HttpTransfer::maxHeaderLines - 20, 2000, 20000 })
    {
        const auto url = servedWith (server, lines);
        bool transferAnswered = false, downloaded = false;

        const auto transferMs = medianCpuMs (
            runs, [&]
            {
                                                 HttpTransfer transfer;
                                                 HttpTransfer::Request request;
                                                 request.url = url;
                                                 return transfer.perform (request).complete; },
            transferAnswered);

        const auto downloadMs = medianCpuMs (
            runs, [&]
            {
                                                 backend::HttpUrlDownloader downloader;
                                                 return downloader.downloadSync (url, target, nullptr, nullptr).ok; },
            downloaded);

        std::printf ("%8d %16.2f %10s %18.2f %10s\n", lines, transferMs, transferAnswered ? "yes" : "no", downloadMs, downloaded ? "yes" : "no");
    }

    target.deleteFile();
    return 0;
}
