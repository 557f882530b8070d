// Peak memory of the tile pictures: loads N products whose pictures are 4 MiB each through the
// image library, shows one screen of tiles (30 pictures at 297 x 159), and prints the process's
// peak resident memory (VmHWM) before and after, with what the library keeps. The pictures are
// served by a child process of this program, so its memory is not counted.
//
//   bench_PictureMemoryBench [products=300] [pictureMiB=4]

#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "app/ImageLibrary.h"
#include "support/FakeAccountServer.h"
#include "support/Memory.h"
#include "support/TestImages.h"

#include <cstdio>

namespace
{
/** A noisy picture whose PNG is about the given size. */
std::string pictureOf (int mebibytes)
{
    const auto side = juce::roundToInt (std::sqrt (mebibytes * 1024.0 * 1024.0 / 3.0));
    juce::Image image (juce::Image::RGB, side, side, false);
    juce::Random random (7);

    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u));

    const auto png = kestro::test::TestImages::encodePng (image);
    return { static_cast<const char*> (png.getData()), png.getSize() };
}

/** Serves until the measuring process, whose id is given, is gone. */
int serve (int mebibytes, const juce::String& parentId)
{
    const auto picture = pictureOf (mebibytes);
    kestro::test::FakeAccountServer server;
    server.route ("GET", "/img/", [&picture] (const kestro::test::FakeAccountServer::Request&)
                  { return kestro::test::FakeAccountServer::Reply::bytes (200, picture, "image/png"); });
    std::printf ("%s %zu\n", server.baseUrl().toRawUTF8(), picture.size());
    std::fflush (stdout);

    while (juce::File ("/proc/" + parentId).isDirectory())
        juce::Thread::sleep (200);

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 3 && juce::String (argv[1]) == "--serve")
        return serve (std::atoi (argv[2]), argv[3]);

    const int productCount = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 300;
    const int mebibytes = argc > 2 ? juce::jmax (1, std::atoi (argv[2])) : 4;
    juce::ScopedJuceInitialiser_GUI juce;

    juce::ChildProcess server;

    if (! server.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(), "--serve", juce::String (mebibytes), juce::File ("/proc/self").getLinkedTarget().getFileName() }, juce::ChildProcess::wantStdOut))
        return 1;

    // One byte at a time: a read waits until it has all it asked for.
    juce::String announced;

    while (! announced.startsWith ("http") || ! announced.endsWithChar ('\n'))
    {
        char byte = 0;

        if (server.readProcessOutput (&byte, 1) != 1)
            return 1;

        announced = byte == '\n' && ! announced.startsWith ("http") ? juce::String() : announced + juce::String::charToString (byte);
    }

    const auto baseUrl = announced.upToFirstOccurrenceOf (" ", false, false);
    const auto pictureBytes = announced.fromFirstOccurrenceOf (" ", false, false).trim().getLargeIntValue();

    const auto peakBefore = kestro::bench::statusMiB ("self", "VmHWM");
    const auto start = juce::Time::getMillisecondCounterHiRes();
    double allArrivedMs = 0, screenMs = 0;
    size_t fetched = 0, decoded = 0;

    {
        kestro::licensing::ApiClient::Options apiOptions;
        apiOptions.siteBaseUrl = baseUrl;
        apiOptions.contentDeadlineMs = 60000;
        kestro::licensing::ApiClient api (apiOptions);

        ImageLibrary::Options options;
        options.loadWaitMs = 24 * 3600 * 1000; // the end of the load is every picture's arrival
        ImageLibrary images (api, options);

        kestro::licensing::ProductsModel products;

        for (int i = 0; i < productCount; ++i)
        {
            auto product = std::make_shared<kestro::licensing::ProductModel>();
            product->id = i + 1;
            product->tileImage = baseUrl + "/img/" + juce::String (i) + ".png";
            products.products.push_back (product);
        }

        bool loaded = false;
        images.loadAllImages (products, [&]
                              { loaded = true; });

        while (! loaded)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        allArrivedMs = juce::Time::getMillisecondCounterHiRes() - start;

        for (int i = 0; i < juce::jmin (30, productCount); ++i)
            images.getTilePicture (products.products[(size_t) i]->tileImage, { 297, 159 });

        while (! images.isIdle())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        screenMs = juce::Time::getMillisecondCounterHiRes() - start - allArrivedMs;
        fetched = images.getFetchedBytes();
        decoded = images.getDecodedBytes();
    }

    const auto peakAfter = kestro::bench::statusMiB ("self", "VmHWM");
    server.kill();

    std::printf ("served from %s\n", baseUrl.toRawUTF8());
    std::printf ("products %d, picture %.2f MiB each (%.0f MiB fetched in all)\n", productCount, (double) pictureBytes / 1048576.0, (double) pictureBytes * productCount / 1048576.0);
    std::printf ("all pictures in after %.0f ms; one screen of 30 tiles decoded %.0f ms later\n", allArrivedMs, screenMs);
    std::printf ("kept: fetched bytes %.1f MiB, decoded copies %.1f MiB\n", (double) fetched / 1048576.0, (double) decoded / 1048576.0);
    std::printf ("peak resident memory: %.0f MiB before the load, %.0f MiB after\n", peakBefore, peakAfter);
    return 0;
}
