#pragma once

#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "support/FakeAccountServer.h"
#include "support/TestImages.h"

#include <httplib.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace kestro::bench
{
/** The tile pictures a benchmark fetches, every address "/img/..." answered with the same PNG
    (by default a noisy one of about the given size), served by a child process of the benchmark so that neither the
    server's memory nor its work is counted as the program's.

    The account server is the one the tests and the demo use; the plain one hands out the one
    picture it holds, as a file server would, and shows what the client alone can do.

    main() calls serveIfAsked() first: in the child it serves until the parent is gone.
*/
class PictureServer
{
public:
    enum class Kind
    {
        account,
        plain
    };

    /** What the picture is: noise of the given size (it hardly compresses), a smooth 4096 x 4096
        one (a large picture in few bytes), or a smooth one about a tile's size. */
    enum class Picture
    {
        noisy,
        smooth4096,
        smallSmooth
    };

    static const char* nameOf (Picture picture)
    {
        return picture == Picture::smooth4096 ? "smooth4096" : picture == Picture::smallSmooth ? "small"
                                                                                               : "noisy";
    }

    static std::optional<Picture> pictureNamed (const juce::String& name)
    {
        for (const auto picture : { Picture::noisy, Picture::smooth4096, Picture::smallSmooth })
            if (name == nameOf (picture))
                return picture;

        return std::nullopt;
    }

    /** A noisy picture whose PNG is about the given size. */
    static std::string noisyPng (int mebibytes)
    {
        const auto side = juce::roundToInt (std::sqrt (mebibytes * 1024.0 * 1024.0 / 3.0));
        juce::Image image (juce::Image::RGB, side, side, false);
        juce::Random random (7);

        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt() | 0xff000000u));

        return encoded (image);
    }

    /** Soft gradients of this size, which PNG's filters take down to a few bits a pixel. */
    static std::string smoothPng (int width, int height)
    {
        juce::Image image (juce::Image::RGB, width, height, false);

        {
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    auto* pixel = pixels.getPixelPointer (x, y);
                    pixel[0] = (juce::uint8) (x * 255 / width);
                    pixel[1] = (juce::uint8) (y * 255 / height);
                    pixel[2] = (juce::uint8) ((x + y) * 255 / (width + height));
                }
        }

        return encoded (image);
    }

    static std::string pngOf (Picture picture, int mebibytes)
    {
        if (picture == Picture::smooth4096)
            return smoothPng (4096, 4096);

        if (picture == Picture::smallSmooth)
            return smoothPng (640, 360);

        return noisyPng (mebibytes);
    }

    /** In the child ("--serve <MiB> <account|plain> <parent id> [picture]"): the exit code once
        the parent is gone. Otherwise nothing. */
    static std::optional<int> serveIfAsked (int argc, char** argv)
    {
        if (argc < 5 || juce::String (argv[1]) != "--serve")
            return std::nullopt;

        const auto picture = pngOf (argc > 5 ? pictureNamed (argv[5]).value_or (Picture::noisy) : Picture::noisy, std::atoi (argv[2]));
        const auto kind = juce::String (argv[3]) == "plain" ? Kind::plain : Kind::account;
        const juce::String parentId (argv[4]);

        if (kind == Kind::account)
        {
            kestro::test::FakeAccountServer server;
            const auto reply = kestro::test::FakeAccountServer::Reply::bytes (200, picture, "image/png");
            server.route ("GET", "/img/", [reply] (const kestro::test::FakeAccountServer::Request&)
                          { return reply; });
            return announceAndWait (server.baseUrl(), picture.size(), parentId);
        }

        httplib::Server server;
        server.new_task_queue = []
        { return new httplib::ThreadPool (8); };
        server.Get ("/img/.*", [&picture] (const httplib::Request&, httplib::Response& res)
                    { res.set_content_provider (picture.size(), "image/png", [&picture] (size_t offset, size_t length, httplib::DataSink& sink)
                                                { return sink.write (picture.data() + offset, std::min (length, (size_t) 1 << 20)); }); });

        const auto port = server.bind_to_any_port ("127.0.0.1");
        std::thread listening ([&server]
                               { server.listen_after_bind(); });
        const auto code = announceAndWait ("http://127.0.0.1:" + juce::String (port), picture.size(), parentId);
        server.stop();
        listening.join();
        return code;
    }

    /** Starts the child; false when it did not announce its address. */
    bool start (int mebibytes, Kind kind, Picture picture = Picture::noisy)
    {
        const juce::StringArray command { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                          "--serve",
                                          juce::String (mebibytes),
                                          kind == Kind::plain ? "plain" : "account",
                                          juce::File ("/proc/self").getLinkedTarget().getFileName(),
                                          nameOf (picture) };

        if (! process.start (command, juce::ChildProcess::wantStdOut))
            return false;

        // One byte at a time: a read waits until it has all it asked for.
        juce::String announced;

        while (! announced.startsWith ("http") || ! announced.endsWithChar ('\n'))
        {
            char byte = 0;

            if (process.readProcessOutput (&byte, 1) != 1)
                return false;

            announced = byte == '\n' && ! announced.startsWith ("http") ? juce::String() : announced + juce::String::charToString (byte);
        }

        baseUrl = announced.upToFirstOccurrenceOf (" ", false, false);
        pictureBytes = (size_t) announced.fromFirstOccurrenceOf (" ", false, false).trim().getLargeIntValue();
        return true;
    }

    ~PictureServer() { process.kill(); }

    juce::String pictureUrl (int index) const { return baseUrl + "/img/" + juce::String (index) + ".png"; }

    /** A client of this server that waits for a picture as long as it keeps coming. */
    kestro::licensing::ApiClient::Options clientOptions() const
    {
        kestro::licensing::ApiClient::Options options;
        options.siteBaseUrl = baseUrl;
        options.contentDeadlineMs = 60000;
        return options;
    }

    /** Products whose tile pictures are this server's, each its own address. */
    kestro::licensing::ProductsModel products (int count) const
    {
        kestro::licensing::ProductsModel model;

        for (int i = 0; i < count; ++i)
        {
            auto product = std::make_shared<kestro::licensing::ProductModel>();
            product->id = i + 1;
            product->tileImage = pictureUrl (i);
            model.products.push_back (product);
        }

        return model;
    }

    juce::String baseUrl;
    size_t pictureBytes = 0;

private:
    static std::string encoded (const juce::Image& image)
    {
        const auto png = kestro::test::TestImages::encodePng (image);
        return { static_cast<const char*> (png.getData()), png.getSize() };
    }

    static int announceAndWait (const juce::String& url, size_t bytes, const juce::String& parentId)
    {
        std::printf ("%s %zu\n", url.toRawUTF8(), bytes);
        std::fflush (stdout);

        while (juce::File ("/proc/" + parentId).isDirectory())
            juce::Thread::sleep (200);

        return 0;
    }

    juce::ChildProcess process;
};

/** The machine's load average over the last minute, as /proc/loadavg gives it. */
inline juce::String loadAverage()
{
    return juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false);
}
} // namespace kestro::bench
