// How fast tile pictures come over loopback, each side apart: the same pictures fetched from the
// account server and from a plain server that only hands out the bytes it holds, by a bare
// libcurl loop, by HttpTransfer, by the account client's content requests (its pool) and by the
// image library's load (the pool, the store and its budgets). Rates in MB/s (10^6 bytes a second).
//
//   bench_PictureFetchBench [pictures=40] [pictureMiB=4]

#include "account/ApiClient.h"
#include "account/HttpTransfer.h"
#include "account/ProductsModel.h"
#include "app/ImageLibrary.h"
#include "support/PictureServer.h"
#include "support/Timing.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>

namespace
{
using kestro::bench::PictureServer;

/** Fetches each picture once with a fresh easy handle into a buffer of the picture's size. */
double bareLibcurl (const PictureServer& server, int count)
{
    std::string buffer;
    // Reserved before the clock starts; clear() then keeps the memory in practice, so the timed
    // appends copy bytes without growing the buffer.
    buffer.reserve (server.pictureBytes);

    // The unary plus turns the lambda into a plain function pointer, which curl_easy_setopt needs
    // because it takes its value through C varargs.
    const auto write = +[] (char* data, size_t size, size_t n, void* user)
    {
        static_cast<std::string*> (user)->append (data, size * n);
        // libcurl compares this with the bytes it handed over; any other number would end the
        // transfer with a write error.
        return size * n;
    };

    return kestro::bench::timeMs ([&]
                                  {
                                      for (int i = 0; i < count; ++i)
                                      {
                                          buffer.clear();
                                          auto* easy = curl_easy_init();
                                          // The temporary string dies at the end of this
                                          // statement, which is fine because libcurl copies string
                                          // options.
                                          curl_easy_setopt (easy, CURLOPT_URL, server.pictureUrl (i).toRawUTF8());
                                          curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, write);
                                          curl_easy_setopt (easy, CURLOPT_WRITEDATA, &buffer);
                                          curl_easy_perform (easy);
                                          curl_easy_cleanup (easy);
                                          jassert (buffer.size() == server.pictureBytes);
                                      } });
}

// Serial like bareLibcurl, with a new HttpTransfer per picture, so building and destroying it
// counts towards the time.
double httpTransfer (const PictureServer& server, int count)
{
    return kestro::bench::timeMs ([&]
                                  {
                                      for (int i = 0; i < count; ++i)
                                      {
                                          kestro::licensing::HttpTransfer transfer;
                                          kestro::licensing::HttpTransfer::Request request;
                                          request.url = server.pictureUrl (i);
                                          const auto response = transfer.perform (request);
                                          jassert (response.complete && response.body.getSize() == server.pictureBytes);
                                          // jassert drops its condition in release builds, which
                                          // would leave response unused.
                                          juce::ignoreUnused (response);
                                      } });
}

// Queues all the requests at once, then sleeps until the last callback has counted down; the
// client is built outside the timing.
double contentRequests (const PictureServer& server, int count)
{
    kestro::licensing::ApiClient api (server.clientOptions());
    kestro::licensing::ApiClient::ContentOptions options;
    // This thread blocks in allIn.wait() and dispatches no messages, so a completion that had to
    // be posted to it would never arrive.
    options.completeOnFetchingThread = true;
    // Atomic because callbacks may finish on several threads at once: from 40, just one of them
    // sees the decrement reach 0 and signals.
    std::atomic<int> left { count };
    juce::WaitableEvent allIn;

    return kestro::bench::timeMs ([&]
                                  {
                                      for (int i = 0; i < count; ++i)
                                          api.makeContentRequest (server.pictureUrl (i), options, [&] (std::unique_ptr<juce::InputStream> stream)
                                                                  {
                                                                      jassert (stream != nullptr && (size_t) stream->getTotalLength() == server.pictureBytes);
                                                                      juce::ignoreUnused (stream);

                                                                      if (--left == 0)
                                                                          allIn.signal(); });

                                      // Waits without a time limit, so each request must call back
                                      // once. It also keeps the locals captured by reference alive
                                      // until the final signal; a signal sent before this line is
                                      // not lost.
                                      allIn.wait(); });
}

double libraryLoad (const PictureServer& server, int count)
{
    kestro::licensing::ApiClient api (server.clientOptions());
    ImageLibrary::Options options;
    // One day, 86,400,000 ms, which still fits a 32-bit int; far longer than a run should take.
    options.loadWaitMs = 24 * 3600 * 1000;
    ImageLibrary images (api, options);
    const auto products = server.products (count);

    return kestro::bench::timeMs ([&]
                                  {
                                      // A plain bool is enough only while the callback runs on
                                      // this thread, from within loadAllImages or the dispatch
                                      // loop below.
                                      bool loaded = false;
                                      images.loadAllImages (products, [&]
                                                            { loaded = true; });

                                      // Dispatches in 5 ms slices, so a load that ends early in a
                                      // slice is noticed up to about 5 ms late.
                                      while (! loaded)
                                          juce::MessageManager::getInstance()->runDispatchLoopUntil (5); });
}
} // namespace

int main (int argc, char** argv)
{
    // Comes before the arguments are read as counts: when a value comes back, it is the exit code
    // and no measurement runs.
    if (const auto served = PictureServer::serveIfAsked (argc, argv))
        return *served;

    // atoi gives 0 for text that is no number, and jmax lifts that to 1. With a count of 0,
    // contentRequests would wait forever, as no callback would signal.
    const int count = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 40;
    const int mebibytes = argc > 2 ? juce::jmax (1, std::atoi (argv[2])) : 4;
    juce::ScopedJuceInitialiser_GUI juce;
    // Done while no transfer is running yet, since global set-up is not thread-safe in every
    // libcurl.
    curl_global_init (CURL_GLOBAL_DEFAULT);

    std::printf ("%d pictures of %d MiB each; load average %s at the start\n", count, mebibytes, kestro::bench::loadAverage().toRawUTF8());
    std::printf ("%-8s %14s %14s %18s %14s\n", "server", "bare libcurl", "HttpTransfer", "content requests", "library load");

    for (const auto kind : { PictureServer::Kind::plain, PictureServer::Kind::account })
    {
        PictureServer server;

        if (! server.start (mebibytes, kind))
            return 1;

        // 40 pictures of 4,194,304 bytes make about 167.8 MB; fetched in 500 ms, that is a rate of
        // about 336 MB/s.
        const auto megabytes = (double) server.pictureBytes * count / 1.0e6;
        const auto rate = [megabytes] (double ms)
        { return megabytes / (ms / 1000.0); };

        // Each measurement finishes before another starts, but C++ leaves the order of arguments
        // open, so none may rely on one before it.
        std::printf ("%-8s %9.0f MB/s %9.0f MB/s %13.0f MB/s %9.0f MB/s\n",
                     kind == PictureServer::Kind::plain ? "plain" : "account",
                     rate (bareLibcurl (server, count)),
                     rate (httpTransfer (server, count)),
                     rate (contentRequests (server, count)),
                     rate (libraryLoad (server, count)));
    }

    // The thread count and the 32 MiB are fixed text here, not read from the options, so they must
    // be kept in step by hand.
    std::printf ("serial: bare libcurl, HttpTransfer; four threads: content requests, library load (nothing kept past 32 MiB)\n");
    std::printf ("load average %s at the end\n", kestro::bench::loadAverage().toRawUTF8());
    return 0;
}
