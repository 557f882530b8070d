// Peak memory of the tile pictures: loads N products whose pictures are 4 MiB each through the
// image library, shows one screen of tiles (30 pictures at 297 x 159), and prints the process's
// peak resident memory (VmHWM) before and after, with what the library keeps. The pictures are
// served by a child process of this program, so its memory is not counted.
//
// The picture is noise of pictureMiB (it hardly compresses), "smooth4096" (a 4096 x 4096
// gradient PNG of about half a MiB: a large picture in few bytes) or "small" (a 640 x 360
// gradient: the baseline a large picture's load is compared with).
//
//   bench_PictureMemoryBench [products=300] [pictureMiB=4] [noisy|smooth4096|small]

#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "app/ImageLibrary.h"
#include "support/Memory.h"
#include "support/PictureServer.h"
#include "support/Timing.h"

#include <atomic>
#include <cstdio>
#include <thread>

int main (int argc, char** argv)
{
    if (const auto served = kestro::bench::PictureServer::serveIfAsked (argc, argv))
        return *served;

    const int productCount = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 300;
    const int mebibytes = argc > 2 ? juce::jmax (1, std::atoi (argv[2])) : 4;
    const auto picture = argc > 3 ? kestro::bench::PictureServer::pictureNamed (argv[3]) : kestro::bench::PictureServer::Picture::noisy;

    if (! picture.has_value())
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;

    kestro::bench::PictureServer server;

    if (! server.start (mebibytes, kestro::bench::PictureServer::Kind::account, *picture))
        return 1;

    const auto baseUrl = server.baseUrl;
    const auto pictureBytes = server.pictureBytes;

    const auto loadAtStart = kestro::bench::loadAverage();
    const auto peakBefore = kestro::bench::statusMiB ("self", "VmHWM");
    const auto start = juce::Time::getMillisecondCounterHiRes();

    // The heap's highest figures while the load runs, sampled: what is alive against what the
    // allocator keeps of what was let go.
    std::atomic<bool> sampling { true };
    kestro::bench::HeapFigures heapPeak;
    std::thread sampler ([&]
                         {
                             while (sampling)
                             {
                                 const auto figures = kestro::bench::HeapFigures::now();
                                 heapPeak.inUse = std::max (heapPeak.inUse, figures.inUse);
                                 heapPeak.held = std::max (heapPeak.held, figures.held);
                                 std::this_thread::sleep_for (std::chrono::milliseconds (10));
                             } });

    double allArrivedMs = 0, screenMs = 0, idleMs = 0;
    size_t fetched = 0, decoded = 0;
    int decodes = 0;

    {
        kestro::licensing::ApiClient api (server.clientOptions());

        ImageLibrary::Options options;
        options.loadWaitMs = 24 * 3600 * 1000; // the end of the load is every picture's arrival
        ImageLibrary images (api, options);

        const auto products = server.products (productCount);

        bool loaded = false;
        images.loadAllImages (products, [&]
                              { loaded = true; });

        while (! loaded)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        allArrivedMs = juce::Time::getMillisecondCounterHiRes() - start;

        // A tile shows the fallback until its copy is in.
        const juce::Point<int> tile (297, 159);
        const auto screenShown = [&]
        {
            int shown = 0; // every tile asks each time, as a painted screen does

            for (int i = 0; i < juce::jmin (30, productCount); ++i)
                shown += images.getTilePicture (products.products[(size_t) i]->tileImage, tile) == images.getTilePicture ({}, tile) ? 0 : 1;

            return shown == juce::jmin (30, productCount);
        };

        while (! screenShown() && juce::Time::getMillisecondCounterHiRes() - start - allArrivedMs < 120000)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        screenMs = juce::Time::getMillisecondCounterHiRes() - start - allArrivedMs;

        // The screen's decodes may end after its tiles ask.
        while (! images.isIdle())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        idleMs = juce::Time::getMillisecondCounterHiRes() - start;
        fetched = images.getFetchedBytes();
        decoded = images.getDecodedBytes();
        decodes = images.getDecodes();
    }

    const auto peakAfter = kestro::bench::statusMiB ("self", "VmHWM");
    sampling = false;
    sampler.join();

    // One picture decoded on this thread, after the figures above: whole, as every decode did
    // before, and as a tile reads it.
    const auto png = kestro::bench::PictureServer::pngOf (*picture, mebibytes);
    const juce::MemoryBlock served (png.data(), png.size());
    const auto decodeMs = [&served] (juce::Point<int> atLeast)
    {
        std::vector<double> times;

        for (int round = 0; round < 3; ++round)
            times.push_back (kestro::bench::timeMs ([&]
                                                    { ImageLibrary::decodeImage (served, atLeast); }));

        return kestro::bench::median (times);
    };
    const auto wholeMs = decodeMs ({}), tileMs = decodeMs ({ 297, 159 });

    std::printf ("served from %s\n", baseUrl.toRawUTF8());
    std::printf ("products %d, %s picture %.2f MiB each (%.0f MiB fetched in all)\n", productCount, kestro::bench::PictureServer::nameOf (*picture), (double) pictureBytes / 1048576.0, (double) pictureBytes * productCount / 1048576.0);
    std::printf ("all pictures in after %.0f ms; one screen of 30 tiles shown %.0f ms later; every decode done after %.0f ms\n", allArrivedMs, screenMs, idleMs);
    std::printf ("kept: fetched bytes %.1f MiB, decoded copies %.1f MiB (%d decodes)\n", (double) fetched / 1048576.0, (double) decoded / 1048576.0, decodes);
    std::printf ("peak resident memory: %.0f MiB before the load, %.0f MiB after\n", peakBefore, peakAfter);
    std::printf ("heap at most (sampled every 10 ms): %.0f MiB in use, %.0f MiB held\n", heapPeak.inUse / 1048576.0, heapPeak.held / 1048576.0);
    std::printf ("one picture decoded (median of 3): whole %.0f ms, for a tile %.0f ms\n", wholeMs, tileMs);
    std::printf ("load average %s at the start, %s at the end\n", loadAtStart.toRawUTF8(), kestro::bench::loadAverage().toRawUTF8());
    return 0;
}
