// Tile pictures: the decoders against pictures made by the same libraries at build time, and
// the library's loads against the account server on loopback.

#include "app/ImageLibrary.h"
#include "account/ApiClient.h"
#include "account/ProductsModel.h"
#include "app/WebPImageFormat.h"
#include "app/catalog/ProductTile.h"
#include "support/DamagedPictures.h"
#include "support/FakeAccountServer.h"
#include "support/Pump.h"
#include "support/TestImages.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <atomic>

using kestro::test::DamagedPictures;
using kestro::test::FakeAccountServer;
using kestro::test::pumpFor;
using kestro::test::pumpUntil;

namespace
{
// The result of the load isn't checked here: a missing file gives an empty block, which then shows
// up as a picture that doesn't decode.
juce::MemoryBlock picture (const juce::String& name)
{
    juce::MemoryBlock data;
    juce::File (KESTRO_DEMO_IMAGES_DIR).getChildFile (name).loadFileAsData (data);
    return data;
}

/** The stored bytes of one pixel: r, g, b, a as they sit in memory (premultiplied for ARGB). */
std::array<int, 4> rawPixel (const juce::Image& image, int x, int y)
{
    // Reads memory directly because Image::getPixelAt turns premultiplied values back into plain
    // ones, which would hide a decoder that forgot to premultiply.
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto* p = pixels.getPixelPointer (x, y);

    if (pixels.pixelFormat == juce::Image::ARGB)
        return { p[2], p[1], p[0], p[3] };

    // A pixel without an alpha byte is reported as opaque, so both formats can be compared with
    // the same four numbers.
    return { p[2], p[1], p[0], 255 };
}

void expectNear (std::array<int, 4> actual, std::array<int, 4> expected, int tolerance)
{
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR (actual[i], expected[i], tolerance) << "channel " << i;
}

std::string bytesOf (const juce::MemoryBlock& data)
{
    return std::string (static_cast<const char*> (data.getData()), data.getSize());
}

} // namespace

// The sanitizers' allocation hooks; absent (null) in a build without them.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t), void (*) (const volatile void*)) __attribute__ ((weak));

namespace
{
/** The largest single allocation made while the probe is installed. */
std::atomic<size_t> largestAllocation { 0 };

// Measures the code that follows it in its scope. The constructor sets the record back to zero, so
// a test makes a new probe for each reading. Without the sanitizer hooks the record stays at zero,
// and the upper limits checked against it hold without measuring anything.
struct LargestAllocationProbe
{
    LargestAllocationProbe()
    {
        largestAllocation = 0;
        // The function is declared weak, so its address is null when no sanitizer is linked in and
        // has to be tested before the call.
        if (__sanitizer_install_malloc_and_free_hooks != nullptr)
            __sanitizer_install_malloc_and_free_hooks (&onAllocate, &onFree);
    }
    ~LargestAllocationProbe()
    {
        if (__sanitizer_install_malloc_and_free_hooks != nullptr)
            __sanitizer_install_malloc_and_free_hooks (nullptr, nullptr);
    }

    static void onAllocate (const volatile void*, size_t size)
    {
        // Raises the stored maximum without a lock, since allocations may come from several
        // threads. A failed exchange loads the current value into seen: if 300 is to replace 100
        // but another thread has stored 500, the loop ends and 500 stays.
        for (auto seen = largestAllocation.load(); size > seen && ! largestAllocation.compare_exchange_weak (seen, size);)
        {
        }
    }
    static void onFree (const volatile void*) {}
};

// Makes one product for each address, with ids from 101 up. Duplicate and empty addresses are
// kept, because the tests use both.
kestro::licensing::ProductsModel productsWithImages (const juce::StringArray& urls)
{
    kestro::licensing::ProductsModel model;
    int id = 100;

    for (const auto& url : urls)
    {
        auto product = std::make_shared<kestro::licensing::ProductModel>();
        product->id = ++id;
        product->tileImage = url;
        model.products.push_back (product);
    }

    return model;
}
} // namespace

//==============================================================================
TEST (ImageDecoding, EachFormatDecodesWithPremultipliedAlpha)
{
    struct Case
    {
        const char* name;
        const char* file;
        // Whether the decoded picture should keep an alpha channel. An opaque AVIF still comes out
        // as ARGB here, while an opaque WebP or JPEG comes out without alpha.
        bool argb;
        std::array<int, 4> left; // stored bytes of the red half
        int tolerance;
    };

    // Red at 50 % alpha is stored as about (128, 0, 0, 128); unpremultiplied it would be 255.
    const Case cases[] = {
        { "AVIF, 50 % alpha", "split-50.avif", true, { 128, 0, 0, 128 }, 8 },
        { "AVIF, opaque", "split-opaque.avif", true, { 255, 0, 0, 255 }, 8 },
        { "WebP, 50 % alpha", "split-50.webp", true, { 128, 0, 0, 128 }, 2 },
        { "WebP, opaque", "split-opaque.webp", false, { 255, 0, 0, 255 }, 12 },
        { "PNG, 50 % alpha", "split-50.png", true, { 128, 0, 0, 128 }, 2 },
        { "JPEG", "split-opaque.jpg", false, { 255, 0, 0, 255 }, 12 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = ImageLibrary::decodeImage (picture (c.file));

        // Has to stop the test, since the pixel reads below need a picture that exists.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), 64);
        EXPECT_EQ (image.getHeight(), 32);
        EXPECT_EQ (image.getFormat() == juce::Image::ARGB, c.argb);
        // The picture is 64 wide with its seam at 32. Columns 8 and 56 lie well inside the two
        // halves, away from the edge where lossy compression mixes the colours.
        expectNear (rawPixel (image, 8, 16), c.left, c.tolerance);
        expectNear (rawPixel (image, 56, 16), { 0, 255, 0, 255 }, 12);
    }
}

TEST (ImageDecoding, BadOrOversizedBytesGiveNoPictureOrABlankOne)
{
    const auto avif = picture ("split-50.avif");
    juce::MemoryBlock truncatedAvif (avif.getData(), avif.getSize() / 2);
    const auto png = picture ("split-50.png");
    // The length is given because the text contains zero bytes. A complete PNG follows the 12
    // bytes, so a decoder that skipped the signature would have something real to find.
    juce::MemoryBlock riffThenPng ("RIFF\0\0\0\0WEBP", 12);
    riffThenPng.append (png.getData(), png.getSize());
    using kestro::test::TestImages;
    const auto small = TestImages::encodePng (TestImages::makeTilePicture (64, 64, juce::Colours::orange, false));
    const auto large = TestImages::encodePng (TestImages::makeSplitPicture (4096, 4096, 255));
    const auto jpeg = picture ("split-opaque.jpg");

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        // The default limit is 4 MiB. A picture of 65,000 x 65,000 at four bytes a pixel would
        // need about 16.9 GB, so staying below the limit shows that the claimed size was checked
        // first.
        size_t mostAllocated = (size_t) 4 << 20; // refused before the pixels are allocated
    };

    // A picture within the side bound may be found damaged only after its pixels are allocated.
    constexpr auto sideBound = (size_t) ImageLibrary::maxImageSide * ImageLibrary::maxImageSide * 4;

    // The cases fall into three groups: bytes that are no picture, headers that claim sizes out of
    // bounds, and pictures of an acceptable size whose data is cut or damaged.
    const Case invalid[] = {
        { "empty", {} },
        { "text", juce::MemoryBlock ("<html>404</html>", 16) },
        { "AVIF cut in half", truncatedAvif },
        { "WebP signature before a PNG: JUCE's readers are not tried", riffThenPng },
        { "AVIF 5000 x 1", picture ("wide-5000x1.avif") },
        { "WebP 5000 x 1", picture ("wide-5000x1.webp") },
        { "PNG 5000 x 1", picture ("wide-5000x1.png") },
        { "JPEG claiming 65,000 x 65,000", DamagedPictures::jpegClaiming (65000, 65000) },
        { "JPEG claiming 5000 x 1", DamagedPictures::jpegClaiming (5000, 1) },
        { "JPEG claiming 0 x 32", DamagedPictures::jpegClaiming (0, 32) },
        { "GIF claiming 65,000 x 65,000", DamagedPictures::gifClaiming (65000, 65000) },
        { "GIF with a small screen and a 65,000 x 65,000 picture", DamagedPictures::gifClaiming (16, 65000) },
        { "GIF cut after its screen", juce::MemoryBlock (DamagedPictures::gifClaiming (16, 16).getData(), 13) },
        { "PNG cut in half", DamagedPictures::cut (small, small.getSize() / 2) },
        { "PNG cut before IEND", DamagedPictures::cut (small, DamagedPictures::pngChunkOffset (small, "IEND")) },
        { "PNG with a bad IDAT CRC", DamagedPictures::pngWithBadIdatCrc (small) },
        { "PNG whose IDAT is no zlib stream", DamagedPictures::pngWithIdatNotZlib (small) },
        { "PNG 4096 x 4096 cut at a third", DamagedPictures::cut (large, large.getSize() / 3), sideBound },
        { "JPEG cut in half", DamagedPictures::cut (jpeg, jpeg.getSize() / 2) },
        { "GIF with an LZW code size of 15", DamagedPictures::gifWithCodeSize (15) },
        { "progressive JPEG whose last scan repeats past the scan limit", DamagedPictures::progressiveJpeg (256, 100) },
    };

    // Read whole, and read for a tile: a reduced reading must fail the same way, within less.
    const juce::Point<int> tile (297, 159);

    // Runs each case twice. The default point of 0 x 0 asks for the whole picture, the other for a
    // reading just large enough for a tile.
    for (const auto& c : invalid)
        for (const auto atLeast : { juce::Point<int>(), tile })
        {
            SCOPED_TRACE (juce::String (c.name) + (atLeast == tile ? ", for a tile" : ""));
            // Made inside the loop so that each reading is measured from zero and a large one
            // can't count against the next.
            const LargestAllocationProbe probe;
            EXPECT_FALSE (ImageLibrary::decodeImage (c.bytes, atLeast).isValid());
            // For a tile the limit is 4 MiB throughout, also for the cut 4096 x 4096 PNG that may
            // use the full side bound when it is read whole.
            EXPECT_LE (largestAllocation.load(), atLeast == tile ? (size_t) 4 << 20 : c.mostAllocated);
        }

    // Undamaged results of the same makers have to decode, which shows that the cases above fail
    // because of their damage and not because of how they were made.
    EXPECT_TRUE (ImageLibrary::decodeImage (DamagedPictures::gifClaiming (16, 16)).isValid()) << "a GIF within the bound decodes";
    EXPECT_TRUE (ImageLibrary::decodeImage (DamagedPictures::progressiveJpeg (256, 0)).isValid()) << "a progressive JPEG decodes";
    EXPECT_TRUE (ImageLibrary::decodeImage (small).isValid()) << "the PNG the damaged ones come from decodes";

    {
        // The picture after the graphic control block is what a GIF holds, not the decoy behind it.
        const LargestAllocationProbe probe;
        const auto decoy = ImageLibrary::decodeImage (DamagedPictures::gifDecoy());
        // The small size proves that the right picture was chosen, and the limit below that the
        // other one's size was not allocated along the way.
        EXPECT_EQ (decoy.getBounds(), juce::Rectangle<int> (16, 16));
        EXPECT_LT (largestAllocation.load(), (size_t) 4 << 20);
    }

    // A WebP whose header reads but whose data does not decode stays the cleared picture.
    const auto broken = ImageLibrary::decodeImage (picture ("broken.webp"));

    // Either result is accepted: no picture, or one that is exactly opaque black. What must not
    // appear is leftover memory, hence the tolerance of zero.
    if (broken.isValid())
        expectNear (rawPixel (broken, 0, 0), { 0, 0, 0, 255 }, 0);
}

TEST (ImageDecoding, ALargePictureForATileIsReadReducedAndCoversItAsTheWholeOneDoes)
{
    using kestro::test::TestImages;
    const auto largePng = TestImages::encodePng (TestImages::makeTilePicture (4096, 4096, juce::Colours::teal, true));
    // The memory the full 4096 x 4096 picture takes at four bytes a pixel, 64 MiB.
    const auto wholeSide = (size_t) 4096 * 4096 * 4;

    juce::MemoryOutputStream webp;
    WebPImageFormat().writeImageToStream (TestImages::makeTilePicture (2048, 1152, juce::Colours::orange, false), webp);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        // The size of the tile and the size the reduced reading should have, which may be larger
        // but must cover the tile. For the PNG, 4096 / 13 rounds up to 316, while 4096 / 14 would
        // give 293 and fall short of 297. For the WebP, 1152 x 297 / 2048 = 167.06 rounds up to
        // 168.
        juce::Point<int> tile, reduced;
        size_t mostAllocated; // reading for the tile
    };

    const Case cases[] = {
        { "PNG 4096 x 4096, read row by row", largePng, { 297, 159 }, { 316, 316 }, (size_t) 4 << 20 },
        { "WebP 2048 x 1152, scaled by libwebp", webp.getMemoryBlock(), { 297, 159 }, { 297, 168 }, wholeSide },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = ImageLibrary::decodeImage (c.bytes);
        juce::Image reduced;

        {
            // The probe covers the reduced reading alone; the whole picture was decoded before it
            // and would exceed the limit.
            const LargestAllocationProbe probe;
            reduced = ImageLibrary::decodeImage (c.bytes, c.tile);
            EXPECT_LE (largestAllocation.load(), c.mostAllocated);
        }

        ASSERT_TRUE (whole.isValid());
        ASSERT_TRUE (reduced.isValid());
        // The bounds start at 0, 0, so their bottom-right corner is the size of the picture.
        EXPECT_EQ (reduced.getBounds().getBottomRight(), c.reduced);
        EXPECT_EQ (reduced.getFormat(), whole.getFormat());

        // JUCE's scaling samples where the reduced readings average, so they part at sharp
        // edges only: the copies agree on the whole.
        const auto expected = ImageLibrary::coverImage (whole, c.tile);
        const auto actual = ImageLibrary::coverImage (reduced, c.tile);
        double difference = 0;
        int samples = 0;

        for (int y = 0; y < c.tile.y; ++y)
            for (int x = 0; x < c.tile.x; ++x)
            {
                const auto a = actual.getPixelAt (x, y), e = expected.getPixelAt (x, y);
                // Adds up the differences of the four channels, which is why samples grows by
                // four. A tile of 297 x 159 gives 188,892 samples, and their mean may be at most 2
                // steps of 255.
                difference += std::abs (a.getRed() - e.getRed()) + std::abs (a.getGreen() - e.getGreen()) + std::abs (a.getBlue() - e.getBlue()) + std::abs (a.getAlpha() - e.getAlpha());
                samples += 4;
            }

        EXPECT_LE (difference / samples, 2.0) << "mean difference of the tile's copies, every channel";
    }
}

TEST (ImageDecoding, ACoverKeepsThePicturesTransparency)
{
    // Makes an 80 x 40 picture with one colour in each half. The software image type keeps the
    // pixels in plain memory instead of a platform's own bitmap.
    const auto filled = [] (juce::Image::PixelFormat format, juce::Colour left, juce::Colour right)
    {
        juce::Image image (format, 80, 40, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.setColour (left);
        g.fillRect (0, 0, 40, 40);
        g.setColour (right);
        g.fillRect (40, 0, 40, 40);
        return image;
    };

    const auto clear = juce::Colours::transparentBlack;
    const struct
    {
        const char* name;
        juce::Image picture;
        juce::Colour left, right;
    } cases[] = {
        { "opaque", filled (juce::Image::ARGB, juce::Colours::red, juce::Colours::blue), juce::Colours::red, juce::Colours::blue },
        { "half transparent", filled (juce::Image::ARGB, clear, juce::Colours::blue), clear, juce::Colours::blue },
        { "one pixel short of opaque", filled (juce::Image::ARGB, juce::Colours::red.withAlpha ((juce::uint8) 254), juce::Colours::blue), juce::Colours::red.withAlpha ((juce::uint8) 254), juce::Colours::blue },
        { "without alpha", filled (juce::Image::RGB, juce::Colours::green, juce::Colours::blue), juce::Colours::green, juce::Colours::blue },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Exactly twice the picture's size, so nothing is cut off and the seam moves from 40 to
        // 80. Columns 40 and 120 are then the middles of the halves.
        const auto cover = ImageLibrary::coverImage (c.picture, { 160, 80 });

        for (const auto& [x, expected] : { std::pair { 40, c.left }, std::pair { 120, c.right } })
        {
            const auto pixel = cover.getPixelAt (x, 40);
            EXPECT_EQ (pixel.getAlpha(), expected.getAlpha()) << x;

            // A fully transparent pixel has no meaningful colour, so there only its alpha is
            // compared.
            if (expected.getAlpha() > 0)
            {
                EXPECT_NEAR (pixel.getRed(), expected.getRed(), 2) << x;
                EXPECT_NEAR (pixel.getGreen(), expected.getGreen(), 2) << x;
                EXPECT_NEAR (pixel.getBlue(), expected.getBlue(), 2) << x;
            }
        }
    }
}

TEST (ImageDecoding, ACoverWithoutTransparentPixelsIsKeptWithoutAlpha)
{
    // A square picture, opaque but for its cut-off corners.
    juce::Image cornered (juce::Image::ARGB, 100, 100, true, juce::SoftwareImageType());
    cornered.clear (cornered.getBounds(), juce::Colours::red);

    // Clears four squares of 12 pixels to transparent. The offset 88 puts a square against the far
    // edge, since 88 + 12 = 100.
    for (const auto corner : { juce::Point { 0, 0 }, juce::Point { 88, 0 }, juce::Point { 0, 88 }, juce::Point { 88, 88 } })
        cornered.clear ({ corner.x, corner.y, 12, 12 });

    const struct
    {
        const char* name;
        // Filling 160 x 60 scales the picture by 1.6 and keeps its middle 60 rows, about 31 to 69
        // of the source. The corners end at row 12 and start again at 88, so none is visible. At
        // 80 x 80 the whole picture is shown, corners included.
        juce::Point<int> size;
        juce::Image::PixelFormat format;
    } cases[] = {
        { "cut to its opaque middle", { 160, 60 }, juce::Image::RGB },
        { "whole, with its corners", { 80, 80 }, juce::Image::ARGB },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto cover = ImageLibrary::coverImage (cornered, c.size);
        // The format is the point of the test: alpha is dropped when no pixel of the cut needs it,
        // not because of what the source's format says.
        EXPECT_EQ (cover.getFormat(), c.format);
        EXPECT_EQ (cover.getPixelAt (c.size.x / 2, c.size.y / 2).getRed(), 255);
    }
}

//==============================================================================
class ImageLibraryLoads : public ::testing::Test
{
protected:
    // Sets up what the load tests share: sound pictures in several formats, one whose data is
    // broken, and an address that answers 404 with a page instead of a picture.
    ImageLibraryLoads()
    {
        for (const auto* name : { "alpha.avif", "strings.webp", "presets.webp", "bravo.png", "charlie.jpg", "broken.webp" })
            server.addStatic (juce::String ("/img/") + name, FakeAccountServer::Reply::bytes (200, bytesOf (picture (name))));

        server.addStatic ("/img/missing.png", FakeAccountServer::Reply::text (404, "<html>Not found</html>"));
        // With a token set, the test on origins can tell which requests were sent with it.
        api.setAccessToken ("site-token");
    }

    juce::String url (const juce::String& name, bool otherOrigin = false) const
    {
        // The other origin serves the same paths, so an address differs only in where it points
        // and not in what it returns.
        return (otherOrigin ? server.otherOriginUrl() : server.baseUrl()) + "/img/" + name;
    }

    /** Loads the addresses and waits for the load's end. */
    static void load (ImageLibrary& library, const juce::StringArray& urls)
    {
        // A failed wait ends this helper and marks the test as failed, but the calling test goes
        // on after it.
        bool loaded = false;
        library.loadAllImages (productsWithImages (urls), [&]
                               { loaded = true; });
        ASSERT_TRUE (pumpUntil ([&]
                                { return loaded; },
                                kestro::test::hangMs));
    }

    /** The tile picture once the library has decoded it: asked for, waited on, asked again. */
    static juce::Image shownPicture (ImageLibrary& library, const juce::String& address, juce::Point<int> size)
    {
        // The first call may hand back the fallback and starts the decoding. Once the library is
        // idle, the second returns what was decoded.
        library.getTilePicture (address, size);
        EXPECT_TRUE (pumpUntil ([&]
                                { return library.isIdle(); },
                                kestro::test::hangMs));
        return library.getTilePicture (address, size);
    }

    // Declared before the client, because members are built in this order and the client's options
    // read the server's address.
    FakeAccountServer server { FakeAccountServer::Options { true } };
    kestro::licensing::ApiClient api { kestro::licensing::ApiClient::Options { server.baseUrl(), 2000 } };
};

TEST_F (ImageLibraryLoads, EachAddressIsFetchedOnceAndFailuresShowTheFallback)
{
    ImageLibrary library (api);

    // Ten products over eight addresses, one of them on another origin.
    const auto model = productsWithImages ({ url ("alpha.avif"), url ("strings.webp"), url ("alpha.avif"), url ("presets.webp"), url ("bravo.png"), url ("charlie.jpg", true), url ("missing.png"), url ("broken.webp"), url ("bravo.png"), "" });
    int completions = 0;
    library.loadAllImages (model, [&]
                           { ++completions; });

    ASSERT_TRUE (pumpUntil ([&]
                            { return completions > 0; },
                            10000));
    // Turns the loop a little longer, so that a second completion would be counted.
    pumpFor (50);
    EXPECT_EQ (completions, 1);

    // Seven paths for ten products: the repeated addresses are fetched once, and a failed one
    // isn't tried again.
    for (const auto* path : { "/img/alpha.avif", "/img/strings.webp", "/img/presets.webp", "/img/bravo.png", "/img/charlie.jpg", "/img/missing.png", "/img/broken.webp" })
        EXPECT_EQ (server.count (path), 1) << path;

    // The equality works in both directions: requests to the main listener must carry the token,
    // and those to the other origin must not.
    for (const auto& request : server.requests())
        EXPECT_EQ (request.hasHeader ("X-Auth-Token"), request.listener == "main") << request.path << " on " << request.listener;

    // The fallback is the embedded placeholder picture.
    const auto fallback = library.getFallbackImage();
    const auto embedded = ImageLibrary::decodeImage ({ BinaryData::fallbackproductimage_webp, (size_t) BinaryData::fallbackproductimage_webpSize });
    ASSERT_TRUE (embedded.isValid());
    // Two separate decodes are never equal as juce::Image objects, since that comparison asks
    // whether they share the same pixels. The size and the centre pixel are compared instead.
    EXPECT_EQ (fallback.getBounds(), embedded.getBounds());
    EXPECT_EQ (fallback.getPixelAt (fallback.getWidth() / 2, fallback.getHeight() / 2), embedded.getPixelAt (embedded.getWidth() / 2, embedded.getHeight() / 2));

    // Here the identity comparison is what is wanted: the library hands out its one fallback image
    // when it has no picture, so anything else must be a different object.
    for (const auto* name : { "alpha.avif", "strings.webp", "presets.webp", "bravo.png" })
        EXPECT_NE (library.getImage (url (name)), fallback) << name;

    EXPECT_NE (library.getImage (url ("charlie.jpg", true)), fallback);
    EXPECT_EQ (library.getImage (url ("missing.png")), fallback);
    EXPECT_EQ (library.getImage (""), fallback);
    EXPECT_EQ (library.getImage (url ("never-loaded.png")), fallback);
    EXPECT_EQ (library.getImage (url ("strings.webp")).getFormat(), juce::Image::ARGB);
    // getImage returns the picture at its own width; cutting it to a tile is left to
    // getTilePicture.
    EXPECT_EQ (library.getImage (url ("alpha.avif")).getWidth(), 640);
}

TEST_F (ImageLibraryLoads, TilePicturesAreCutToTheSizeShownAndKeptOnceWithinTheBudget)
{
    // Room for two decoded pictures of 297 x 159, so a third pushes the oldest out.
    ImageLibrary::Options options;
    // Two tile pictures at four bytes a pixel: 2 x 297 x 159 x 4 = 377,784 bytes.
    options.decodedBudgetBytes = 2 * 297 * 159 * 4;
    ImageLibrary library (api, options);
    const juce::String names[] = { "alpha.avif", "strings.webp", "bravo.png", "charlie.jpg" };
    load (library, { url (names[0]), url (names[1]), url (names[2]), url (names[3]), url ("missing.png"), url ("broken.webp") });

    struct Case
    {
        const char* name;
        int w, h;
        bool fallback;
    };
    // The copy of 594 x 318 takes 755,568 bytes and that of 1000 x 900 takes 3,600,000, both more
    // than the whole budget. They must still be returned and kept for the next request, so the
    // newest copy survives even when it doesn't fit.
    const Case cases[] = {
        { "alpha.avif", 297, 159, false },
        { "alpha.avif", 594, 318, false }, // the same tile on a screen of scale 2
        { "strings.webp", 175, 100, false },
        { "charlie.jpg", 1000, 900, false }, // larger than the picture: scaled up to cover
        { "missing.png", 297, 159, true },
        { "broken.webp", 297, 159, true },
        { "", 297, 159, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " " + juce::String (c.w) + "x" + juce::String (c.h));
        // An empty name stands for a product without an address. Passing it through url would make
        // a real address ending in "/img/".
        const auto address = juce::String (c.name).isEmpty() ? juce::String() : url (c.name);
        const auto first = shownPicture (library, address, { c.w, c.h });
        EXPECT_EQ (first.getBounds(), juce::Rectangle<int> (c.w, c.h));
        // Equality of images means shared pixels, so this fails if the library scales the picture
        // a second time.
        EXPECT_TRUE (library.getTilePicture (address, { c.w, c.h }) == first) << "asked again: the same copy";

        // The picture's own colour fills the middle; the fallback is the embedded placeholder.
        const auto middle = first.getPixelAt (c.w / 2, c.h / 2);
        const auto full = library.getImage (address);
        EXPECT_EQ (full == library.getFallbackImage(), c.fallback);
        // The cut is taken around the middle, so the centre of the tile and that of the full
        // picture show the same spot. Scaling may shift the brightness a little.
        EXPECT_NEAR (middle.getBrightness(), full.getPixelAt (full.getWidth() / 2, full.getHeight() / 2).getBrightness(), 0.1f);
    }

    // Sends four pictures of one size through a budget for two, so the library has to drop some.
    // alpha.avif comes first and is the oldest at the end.
    for (const auto& name : names)
        shownPicture (library, url (name), { 297, 159 });

    EXPECT_LE (library.getDecodedBytes(), (size_t) (2 * 297 * 159 * 4));
    // By now this picture has been pushed out, and asking for it has to bring it back from the
    // bytes that were fetched.
    const auto again = shownPicture (library, url ("alpha.avif"), { 297, 159 });
    EXPECT_EQ (again.getWidth(), 297);
    EXPECT_NE (again.getPixelAt (148, 80), library.getTilePicture ({}, { 297, 159 }).getPixelAt (148, 80)) << "a picture pushed out is decoded again";
}

TEST_F (ImageLibraryLoads, ATileDrawsItsPictureAtTheScreensScale)
{
    ImageLibrary library (api);
    load (library, { url ("bravo.png") });

    ProductTile tile (library);
    ProductTileState state;
    state.product.id = 1;
    state.product.title = "Bravo";
    state.product.tileImage = url ("bravo.png");
    tile.setState (state);
    tile.setBounds (0, 0, 250, 200);
    auto& picture = tile.getImageComponent();

    for (const auto scale : { 1, 2 })
    {
        SCOPED_TRACE (scale);
        // The canvas is measured in screen pixels: at scale 2 it has twice the component's width
        // and height, and the transform below maps the component onto it.
        juce::Image canvas (juce::Image::ARGB, picture.getWidth() * scale, picture.getHeight() * scale, true);
        {
            juce::Graphics g (canvas);
            g.addTransform (juce::AffineTransform::scale ((float) scale));
            // The first paint may draw the fallback, but it makes the tile ask for its picture at
            // this scale. The copy is then waited for, and the second paint draws it.
            picture.paintEntireComponent (g, true);
        }

        // Every screen pixel is the picture's own pixel at that size, not one blown up.
        const auto expected = shownPicture (library, url ("bravo.png"), { canvas.getWidth(), canvas.getHeight() });
        {
            juce::Graphics g (canvas);
            g.addTransform (juce::AffineTransform::scale ((float) scale));
            picture.paintEntireComponent (g, true);
        }

        int different = 0;

        // Samples every third pixel in both directions and allows no difference at all. A picture
        // scaled up from a smaller copy would differ at its edges.
        for (int y = 0; y < canvas.getHeight(); y += 3)
            for (int x = 0; x < canvas.getWidth(); x += 3)
                if (canvas.getPixelAt (x, y) != expected.getPixelAt (x, y))
                    ++different;

        EXPECT_EQ (different, 0);
    }
}

TEST_F (ImageLibraryLoads, WithoutAddressesTheCompletionComesOnALaterPass)
{
    ImageLibrary library (api);
    int completions = 0;

    library.loadAllImages (productsWithImages ({ "", "" }), [&]
                           { ++completions; });
    // Nothing has to be fetched, yet the callback must not run inside loadAllImages, so a caller
    // can finish its own work before it hears of the end.
    EXPECT_EQ (completions, 0);
    ASSERT_TRUE (pumpUntil ([&]
                            { return completions == 1; },
                            kestro::test::hangMs));
}

TEST_F (ImageLibraryLoads, ClearDropsTheLoadAndCancelEndsItOnce)
{
    // Requests for this path wait at the gate until they are released. Both parts of the test use
    // the same gate, and its count of arrivals runs on from the first to the second.
    auto gate = server.hold ("/img/bravo.png");
    const auto model = productsWithImages ({ url ("alpha.avif"), url ("bravo.png") });

    {
        ImageLibrary library (api);
        int completions = 0;
        library.loadAllImages (model, [&]
                               { ++completions; });
        // Waits until the request is held at the server, so that clear meets a load that is truly
        // in progress.
        ASSERT_TRUE (pumpUntil ([&]
                                { return gate->arrivals() >= 1; },
                                kestro::test::hangMs));

        library.clear();
        // Lets one request through and keeps the gate closed for later ones, since the second part
        // needs its own request to be held again.
        gate->releaseOne();
        ASSERT_TRUE (pumpUntil ([&]
                                { return server.count ("/img/bravo.png") == 1 && api.hasAccessToken(); },
                                kestro::test::hangMs));
        pumpFor (300);
        // Clearing drops the callback along with the load, so there is no completion to wait for;
        // the pumping above only gives a wrong one time to appear.
        EXPECT_EQ (completions, 0);
        EXPECT_EQ (library.getImage (url ("alpha.avif")), library.getFallbackImage()) << "late pictures land nowhere";
    }

    {
        ImageLibrary library (api);
        int completions = 0;
        library.loadAllImages (model, [&]
                               { ++completions; });
        // The second arrival is this library's request, the first having come from the library
        // above.
        ASSERT_TRUE (pumpUntil ([&]
                                { return gate->arrivals() >= 2; },
                                kestro::test::hangMs));

        library.cancel();
        // cancel does report the end, but on a later turn of the loop and not from inside the
        // call.
        EXPECT_EQ (completions, 0);
        ASSERT_TRUE (pumpUntil ([&]
                                { return completions == 1; },
                                kestro::test::hangMs));
        gate->release();
        pumpFor (300);
        // The held request is answered after the load has ended. Its arrival must not report the
        // end a second time.
        EXPECT_EQ (completions, 1);
    }
}

TEST_F (ImageLibraryLoads, ALargeLoadAsksForItsPicturesAsTheFetchingFreesAndACancelEndsTheAsking)
{
    // A thousand addresses the server does not know (each a fast failure); the first four in
    // sorted order are held, so every fetching thread waits on one.
    juce::StringArray urls;

    // The numbers are padded to four digits so that sorting the addresses as text gives the order
    // of the list; the gates below depend on that.
    for (int i = 0; i < 1000; ++i)
        urls.add (url (juce::String ("many/") + juce::String (i).paddedLeft ('0', 4) + ".png"));

    const auto model = productsWithImages (urls);

    {
        // The load may end on its wait before the last are asked for; the asking goes on.
        ImageLibrary library (api);
        load (library, urls);
        // Waits for the log to hold all thousand requests, because the callback that load waits
        // for may come earlier.
        ASSERT_TRUE (pumpUntil ([&]
                                { return server.requests().size() >= (size_t) urls.size(); },
                                30000));

        // Removing the base address leaves the path the server counts by, such as
        // "/img/many/0000.png". A count of one shows that no address was skipped or asked for
        // twice.
        for (const auto& address : urls)
            EXPECT_EQ (server.count (address.fromFirstOccurrenceOf (server.baseUrl(), false, false)), 1) << address;
    }

    std::vector<std::shared_ptr<FakeAccountServer::Gate>> gates;

    for (int i = 0; i < 4; ++i)
        gates.push_back (server.hold ("/img/" + urls[i].fromLastOccurrenceOf ("/img/", false, false)));

    // The log still holds the first part's requests, so the second part is measured as a
    // difference.
    const auto before = server.requests().size();
    ImageLibrary library (api);
    int completions = 0;
    library.loadAllImages (model, [&]
                           { ++completions; });

    // All four held requests have to arrive before the cancel, since a thread that was still free
    // could go on asking.
    for (auto& gate : gates)
        ASSERT_TRUE (pumpUntil ([&]
                                { return gate->arrivals() >= 1; },
                                kestro::test::hangMs));

    library.cancel();

    for (auto& gate : gates)
        gate->release();

    ASSERT_TRUE (pumpUntil ([&]
                            { return completions == 1; },
                            kestro::test::hangMs));
    pumpFor (500);

    // Only what was already asked for went out: not the rest of the thousand.
    EXPECT_LT (server.requests().size() - before, 100u);
}

TEST_F (ImageLibraryLoads, ALoadsAddressesArePlannedOffTheCallingThreadAndAskedForOnALaterTurn)
{
    // Addresses the server does not know: each a fast failure.
    juce::StringArray urls;

    // So many addresses make the planning take noticeable time, which leaves the caller something
    // to wait for.
    for (int i = 0; i < 20000; ++i)
        urls.add (url ("planned/" + juce::String (i) + ".png"));

    ImageLibrary library (api);
    bool loaded = false;
    library.loadAllImages (productsWithImages (urls), [&]
                           { loaded = true; });

    // The message loop does not turn: the planning ends on its own thread all the same.
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) kestro::test::hangMs;

    // Sleeps instead of pumping. If the planning needed the message loop, the library would never
    // become idle here and the wait would run into its time limit.
    while (! library.isIdle() && juce::Time::getMillisecondCounter() < until)
        juce::Thread::sleep (5);

    ASSERT_TRUE (library.isIdle());
    // Being idle means that the planning has ended, while the requests themselves still wait for
    // the loop's next turn.
    EXPECT_TRUE (server.requests().empty()) << "nothing is asked for before the message loop turns";

    ASSERT_TRUE (pumpUntil ([&]
                            { return loaded && ! server.requests().empty(); },
                            10000));
    // Ends the asking, so the rest of the 20,000 addresses aren't fetched while the test shuts
    // down.
    library.cancel();
}

TEST_F (ImageLibraryLoads, ALoadCancelledClearedOrReplacedBeforeItsAddressesArePlannedAsksForNone)
{
    juce::StringArray urls;

    for (int i = 0; i < 20000; ++i)
        urls.add (url ("old/" + juce::String (i) + ".png"));

    const auto older = productsWithImages (urls);
    const auto newer = productsWithImages ({ url ("alpha.avif") });

    enum class Then
    {
        cancel,
        clear,
        newerLoad
    };

    const struct Case
    {
        const char* name;
        Then then;
        // How often the older load's callback should run. Cancelling still reports the end once;
        // clearing or starting another load drops the callback without a call.
        int olderCompletions;
    } cases[] = {
        { "cancel", Then::cancel, 1 },
        { "clear", Then::clear, 0 },
        { "newer load", Then::newerLoad, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = server.requests().size();
        ImageLibrary library (api);
        int olderCompletions = 0;
        bool newerLoaded = false;
        library.loadAllImages (older, [&]
                               { ++olderCompletions; });

        // Follows loadAllImages with no turn of the loop between them, so the older load can't
        // have asked for anything yet.
        if (c.then == Then::cancel)
            library.cancel();
        else if (c.then == Then::clear)
            library.clear();
        else
            library.loadAllImages (newer, [&]
                                   { newerLoaded = true; });

        // After a cancel or clear it is enough that the library is idle; with a newer load, that
        // load must have ended as well.
        ASSERT_TRUE (pumpUntil ([&]
                                { return library.isIdle() && (c.then != Then::newerLoad || newerLoaded); },
                                kestro::test::hangMs));
        pumpFor (300);
        EXPECT_EQ (olderCompletions, c.olderCompletions);

        int olderAsked = 0;
        // Takes one copy of the log, so that both iterators below belong to the same list.
        const auto requests = server.requests();

        // Skips the requests of earlier cases and counts by path, since the newer load's own
        // request is expected and must not be counted.
        for (auto r = requests.begin() + (std::ptrdiff_t) before; r != requests.end(); ++r)
            olderAsked += r->path.startsWith ("/img/old/") ? 1 : 0;

        EXPECT_EQ (olderAsked, 0);
        EXPECT_EQ (library.getImage (urls[0]), library.getFallbackImage());
        // The new picture must be there exactly when a newer load was started, and in the other
        // two cases the fallback must be.
        EXPECT_EQ (library.getImage (url ("alpha.avif")) != library.getFallbackImage(), c.then == Then::newerLoad);
    }
}

TEST_F (ImageLibraryLoads, ALibraryGoneWhileItsPicturesArriveIsLeftAlone)
{
    auto gate = server.hold ("/img/bravo.png");
    // Declared outside the library's scope because the callback holds a reference to it and the
    // check comes after the library is gone.
    bool called = false;

    {
        ImageLibrary library (api);
        library.loadAllImages (productsWithImages ({ url ("alpha.avif"), url ("bravo.png") }), [&]
                               { called = true; });
        ASSERT_TRUE (pumpUntil ([&]
                                { return gate->arrivals() >= 1; },
                                kestro::test::hangMs));
    }

    // The library was destroyed while this request was still held. The answer now arrives with no
    // library to receive it, and the callback must stay silent.
    gate->release();
    pumpFor (400);
    EXPECT_FALSE (called);
}

TEST_F (ImageLibraryLoads, ATileGetsTheFallbackAtOnceAndIsRepaintedWhenItsCopyIsDecoded)
{
    ImageLibrary library (api);
    load (library, { url ("bravo.png"), url ("charlie.jpg") });

    struct Repaints : public juce::Component
    {
        void paint (juce::Graphics&) override { ++count; }
        int count = 0;
    };

    Repaints component;
    component.setBounds (0, 0, 10, 10);
    juce::Image canvas (juce::Image::ARGB, 10, 10, true);
    // The fallback's centre colour tells the two pictures apart by their pixels, which works for
    // copies that share nothing.
    const auto fallbackCentre = library.getTilePicture ({}, { 297, 159 }).getPixelAt (148, 80);

    for (const auto* name : { "bravo.png", "charlie.jpg" })
    {
        SCOPED_TRACE (name);
        component.count = 0;

        // The decode happens elsewhere: the caller is handed the fallback without waiting.
        const auto first = library.getTilePicture (url (name), { 297, 159 }, &component);
        // Checked before the loop turns, so the call can't have waited for the decoding.
        EXPECT_EQ (first.getPixelAt (148, 80), fallbackCentre);

        // Painting happens only on the message thread, so the repaint arrives through its loop.
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    juce::Graphics g (canvas);
                                    component.paintEntireComponent (g, true);
                                    return library.getTilePicture (url (name), { 297, 159 }).getPixelAt (148, 80) != fallbackCentre; }));
    }

    // A picture asked for ahead of its tile is decoded too, and a tile gone meanwhile is left alone.
    auto gone = std::make_unique<Repaints>();
    // The library is given this component's address and the component is destroyed right
    // afterwards, so finishing the decode must not reach for it.
    library.getTilePicture (url ("bravo.png"), { 100, 50 }, gone.get());
    gone.reset();
    // Starts the decoding with no component to repaint, for a tile that isn't on screen yet.
    library.prepareTilePicture (url ("charlie.jpg"), { 120, 60 });
    ASSERT_TRUE (pumpUntil ([&]
                            { return library.isIdle(); },
                            kestro::test::hangMs));
    pumpFor (50);
    EXPECT_EQ (library.getTilePicture (url ("charlie.jpg"), { 120, 60 }).getWidth(), 120);
}

TEST_F (ImageLibraryLoads, TilesOfTwoSizesPaintedInTurnShareOneFallbackCopyEach)
{
    // A row's tiles differ by a pixel where their edges fall between pixels, and one paint draws
    // them in turn: each size's copy of the fallback is scaled once, not at every change of size.
    ImageLibrary library (api);
    const juce::Point<int> narrow { 297, 159 }, wide { 298, 159 };
    // An empty address leads straight to the fallback, so these calls return finished copies and
    // no waiting is needed.
    const auto first = library.getTilePicture ({}, narrow);
    const auto other = library.getTilePicture ({}, wide);

    EXPECT_EQ (first.getBounds().getBottomRight(), narrow);
    EXPECT_EQ (other.getBounds().getBottomRight(), wide);

    for (int pass = 0; pass < 3; ++pass)
    {
        // Equal images share their pixels, so a copy made anew would fail here although it looks
        // the same. The sizes alternate, which would defeat a cache that remembers only the last
        // one.
        EXPECT_EQ (library.getTilePicture ({}, narrow), first) << pass;
        // An address that was never loaded must use the same copy as an empty one, not a fallback
        // copy of its own.
        EXPECT_EQ (library.getTilePicture (url ("never-loaded.png"), wide), other) << pass;
    }
}

TEST_F (ImageLibraryLoads, ATricklingPictureDoesNotHoldTheLoadAndFillsItsTileWhenItArrives)
{
    // 20 bytes a second: it would take minutes; the others arrive at once.
    const auto bravo = bytesOf (picture ("bravo.png"));
    server.addStatic ("/img/trickle.png", FakeAccountServer::Reply::bytes (200, bravo).withThrottle (20));
    auto gate = server.hold ("/img/late.png");
    server.addStatic ("/img/late.png", FakeAccountServer::Reply::bytes (200, bravo));

    ImageLibrary::Options options;
    // The load is declared over after 300 ms even though two of its three pictures are still
    // missing.
    options.loadWaitMs = 300;
    ImageLibrary library (api, options);
    int completions = 0;
    library.loadAllImages (productsWithImages ({ url ("charlie.jpg"), url ("trickle.png"), url ("late.png") }), [&]
                           { ++completions; });
    ASSERT_TRUE (pumpUntil ([&]
                            { return completions > 0; },
                            10000));
    EXPECT_NE (library.getImage (url ("charlie.jpg")), library.getFallbackImage());
    EXPECT_EQ (library.getImage (url ("late.png")), library.getFallbackImage());

    // The held picture arrives after the load's end and still reaches its tile.
    const juce::Point<int> size (64, 64);
    const auto fallbackCentre = library.getTilePicture ({}, size).getPixelAt (32, 32);
    // Asking now, before the bytes are there, shows that the fallback given meanwhile isn't kept
    // as this address's final picture.
    EXPECT_EQ (library.getTilePicture (url ("late.png"), size).getPixelAt (32, 32), fallbackCentre);
    gate->release();
    ASSERT_TRUE (pumpUntil ([&]
                            { return library.getTilePicture (url ("late.png"), size).getPixelAt (32, 32) != fallbackCentre; },
                            10000));
    // The late picture filled its tile but must not report the end of the load again.
    EXPECT_EQ (completions, 1);
}

TEST_F (ImageLibraryLoads, PicturesPastTheBudgetAreDecodedOnlyForTheTilesThatShowThem)
{
    using kestro::test::TestImages;
    const auto large = TestImages::encodePng (TestImages::makeTilePicture (1600, 900, juce::Colours::teal, false));
    const auto oversized = TestImages::encodePng (TestImages::makeTilePicture (2400, 1400, juce::Colours::teal, false));

    // Four addresses serve identical bytes, so it doesn't matter which picture arrives first and
    // takes the room in the budget.
    for (const auto* name : { "a.png", "b.png", "c.png", "d.png" })
        server.addStatic (juce::String ("/img/large-") + name, FakeAccountServer::Reply::bytes (200, bytesOf (large)));

    server.addStatic ("/img/oversized.png", FakeAccountServer::Reply::bytes (200, bytesOf (oversized)));

    // Room for one large picture as fetched; the others are kept as nothing, and no picture is
    // decoded until a tile shows it, which has it fetched again.
    const juce::Point<int> size (320, 180);
    ImageLibrary::Options options;
    // The cap equals the size of the large picture, which is still accepted, while the oversized
    // one is larger and gets refused.
    options.maxPictureBytes = large.getSize();
    options.fetchedBudgetBytes = large.getSize();
    options.loadWaitMs = 60000; // the load's end is every picture's arrival
    // What a tile should show, made by the same decoding and cutting but without a library, its
    // budget or a second fetch.
    const auto original = ImageLibrary::coverImage (ImageLibrary::decodeImage (large), size);

    const auto expectShown = [&] (ImageLibrary& library, const juce::String& name)
    {
        SCOPED_TRACE (name);
        const auto address = url ("large-" + name);
        const auto fallbackCentre = library.getTilePicture ({}, size).getPixelAt (160, 90);
        // Asks again on each turn until the centre no longer has the fallback's colour. The first
        // request is what starts the fetch for a picture that wasn't kept.
        ASSERT_TRUE (pumpUntil ([&]
                                { return library.getTilePicture (address, size).getPixelAt (160, 90) != fallbackCentre; },
                                kestro::test::hangMs));
        const auto shown = library.getTilePicture (address, size);

        // Three points across the tile are compared, so a picture in the wrong place or at the
        // wrong scale is noticed too, not just a wrong colour in the middle.
        for (const auto& point : { juce::Point<int> (40, 40), juce::Point<int> (160, 90), juce::Point<int> (280, 140) })
            EXPECT_NEAR (shown.getPixelAt (point.x, point.y).getBrightness(), original.getPixelAt (point.x, point.y).getBrightness(), 0.06f) << point.toString();
    };

    {
        ImageLibrary library (api, options);
        ASSERT_LT (options.maxPictureBytes, oversized.getSize()) << "the fixture must be past the cap";
        load (library, { url ("large-a.png"), url ("large-b.png"), url ("large-c.png"), url ("large-d.png"), url ("oversized.png") });
        ASSERT_TRUE (pumpUntil ([&]
                                { return library.isIdle(); },
                                kestro::test::hangMs));

        // Exactly one large picture is held: the other three arrived whole but found no room, and
        // the oversized one isn't counted.
        EXPECT_EQ (library.getFetchedBytes(), large.getSize());
        EXPECT_EQ (library.getImage (url ("oversized.png")), library.getFallbackImage()) << "past the cap: no picture";
        EXPECT_EQ (library.getDecodes(), 0) << "no tile has shown a picture yet";

        for (const auto* name : { "a.png", "b.png", "c.png", "d.png" })
            expectShown (library, name);

        int requests = 0;

        for (const auto* name : { "a.png", "b.png", "c.png", "d.png" })
            requests += server.count ("/img/large-" + juce::String (name));

        // One address was fetched once and the other three twice, which makes 1 + 3 x 2 = 7
        // requests.
        EXPECT_EQ (requests, 1 + 3 * 2) << "the one kept once, the others again for their tiles";
        // One decode for each of the four tiles, although expectShown asked for them many times
        // while it waited.
        EXPECT_EQ (library.getDecodes(), 4);
    }

    // A tile that shows a picture past the budget before it arrives has it decoded from the bytes
    // that arrive, not fetched again.
    server.clearLog();
    auto gate = server.hold ("/img/large-d.png");
    ImageLibrary library (api, options);
    library.loadAllImages (productsWithImages ({ url ("large-a.png"), url ("large-d.png") }), [] {});
    // Waits until the first picture has filled the budget and the request for the second is held.
    // The second is then sure to find no room when it arrives.
    ASSERT_TRUE (pumpUntil ([&]
                            { return library.getFetchedBytes() == large.getSize() && server.count ("/img/large-d.png") == 1; },
                            kestro::test::hangMs));
    // The tile asks while the request is still held, so the library knows on arrival that the
    // bytes are wanted and can decode them before letting them go.
    library.getTilePicture (url ("large-d.png"), size);
    gate->release();
    expectShown (library, "d.png");
    // A second request would mean that the bytes were thrown away and had to be fetched again for
    // the tile.
    EXPECT_EQ (server.count ("/img/large-d.png"), 1);
    EXPECT_EQ (library.getDecodes(), 1);
}
