// Downloads one large generated file from a loopback server with our HTTP downloader and with
// `curl -s -o`, the order of the two rotating every round, and prints the median throughput of
// each and their ratio. Both end with the file on disk: ours syncs it before it reports the end,
// and curl's file is synced once curl exits, inside its time.
//
//   bench_DownloadBench [megabytes=200] [rounds=5]

#include "backend/HttpUrlDownloader.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

double secondsSince (double startMs)
{
    return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::int64 megabytes = argc > 1 ? std::atoll (argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi (argv[2]) : 5;
    const auto size = (size_t) (megabytes * 1024 * 1024);

    // A fixed 1 MiB pattern served over and over, so the server costs next to nothing.
    std::string pattern (1024 * 1024, '\0');
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = (char) ((i * 2654435761u) >> 13);

    httplib::Server server;
    server.Get ("/files/big.bin", [&] (const httplib::Request&, httplib::Response& res)
                { res.set_content_provider (size, "application/octet-stream", [&] (size_t offset, size_t length, httplib::DataSink& sink)
                                            {
            const auto start = offset % pattern.size();
            const auto n = std::min (length, pattern.size() - start);
            return sink.write (pattern.data() + start, n); }); });

    const int port = server.bind_to_any_port ("127.0.0.1");
    std::thread serverThread ([&]
                              { server.listen_after_bind(); });
    while (! server.is_running())
        juce::Thread::sleep (1);

    const auto url = "http://127.0.0.1:" + juce::String (port) + "/files/big.bin?sig=bench";
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("download-bench");
    folder.createDirectory();
    const auto ours = folder.getChildFile ("ours.bin");
    const auto theirs = folder.getChildFile ("curl.bin");

    backend::HttpUrlDownloader downloader;
    std::vector<double> oursMBs, curlMBs;
    const double mb = (double) size / (1024.0 * 1024.0);

    const auto runOurs = [&]() -> double
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto result = downloader.downloadSync (url, ours, {}, {});
        const auto seconds = secondsSince (start);

        if (! result.ok || ours.getSize() != (juce::int64) size)
        {
            std::fprintf (stderr, "our download failed: %s\n", result.error.toRawUTF8());
            return -1.0;
        }

        return seconds;
    };

    const auto runCurl = [&]() -> double
    {
        juce::ChildProcess curl;
        const auto start = juce::Time::getMillisecondCounterHiRes();

        if (! curl.start (juce::StringArray { "curl", "-s", "-o", theirs.getFullPathName(), url }, 0)
            || ! curl.waitForProcessToFinish (600000) || curl.getExitCode() != 0)
        {
            std::fprintf (stderr, "curl failed\n");
            return -1.0;
        }

        // The same durability as ours: opened without truncating, the flush syncs the file.
        {
            juce::FileOutputStream synced (theirs);

            if (! synced.openedOk())
                return -1.0;

            synced.flush();
        }

        const auto seconds = secondsSince (start);

        if (theirs.getSize() != (juce::int64) size)
        {
            std::fprintf (stderr, "curl wrote %lld bytes\n", (long long) theirs.getSize());
            return -1.0;
        }

        return seconds;
    };

    for (int round = 0; round < rounds; ++round)
    {
        const auto oursFirst = round % 2 == 0;
        const auto first = oursFirst ? runOurs() : runCurl();
        const auto second = oursFirst ? runCurl() : runOurs();

        if (first < 0 || second < 0)
            return 1;

        const auto oursSeconds = oursFirst ? first : second;
        const auto curlSeconds = oursFirst ? second : first;
        oursMBs.push_back (mb / oursSeconds);
        curlMBs.push_back (mb / curlSeconds);
        std::printf ("round %d (%s first): ours %.1f MiB/s, curl %.1f MiB/s\n", round + 1, oursFirst ? "ours" : "curl", oursMBs.back(), curlMBs.back());
        std::fflush (stdout);
        ours.deleteFile();
        theirs.deleteFile();
    }

    server.stop();
    serverThread.join();
    folder.deleteRecursively();

    const auto o = median (oursMBs), c = median (curlMBs);
    std::printf ("download of %lld MiB over loopback, median of %d: ours %.1f MiB/s, curl %.1f MiB/s, ratio %.2f\n",
                 (long long) megabytes,
                 rounds,
                 o,
                 c,
                 o / c);
    return 0;
}
