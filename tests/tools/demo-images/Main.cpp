// Writes the pictures of the demo catalog and the decoder fixtures into a folder, at build time,
// so neither the tests nor the demo server spend time encoding.
//
//   kestro-demo-images <folder>

#include "support/TestImages.h"

#include <iostream>

using kestro::test::TestImages;

namespace
{
// Returns false instead of exiting, so main can chain the calls and stop at the first failure. The
// caller must have created the folder.
bool write (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes)
{
    // Empty bytes count as a failed encode. They must be caught before the write, because
    // replaceWithData with no bytes deletes the target and can still report success.
    if (bytes.isEmpty() || ! folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()))
    {
        std::cerr << "kestro-demo-images: could not make " << name << "\n";
        return false;
    }

    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    // Exit code 2 means wrong usage; 1 means the folder or a picture could not be made.
    if (argc != 2)
    {
        std::cerr << "usage: kestro-demo-images <folder>\n";
        return 2;
    }

    // Keeps JUCE initialised until main returns, so it has to come before the image work.
    juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory; an absolute one is taken as
    // it is.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! folder.createDirectory())
        return 1;

    const auto tile = [] (juce::uint32 argb, bool alpha)
    { return TestImages::makeTilePicture (640, 480, juce::Colour (argb), alpha); };

    // Half-transparent red beside opaque green: shows whether a decoder premultiplies.
    const auto split = TestImages::makeSplitPicture (64, 32, 128);
    // The same picture with no transparency, which also suits JPEG, a format without an alpha
    // channel.
    const auto opaque = TestImages::makeSplitPicture (64, 32, 255);
    // One row of 5000 pixels: any proportional shrink takes its height below one pixel.
    const auto wide = TestImages::makeSplitPicture (5000, 1, 255);

    // A WebP container header followed by plain text, so the signature matches but the image data
    // does not decode. The length 20 is passed explicitly because the literal contains zero bytes.
    juce::MemoryBlock broken ("RIFF\x20\x00\x00\x00WEBPVP8 \x14\x00\x00\x00", 20);
    broken.append ("not a picture at all, just bytes", 32);

    // The && chain stops at the first failure: later pictures are not written, and earlier ones
    // stay in the folder.
    const bool ok = write (folder, "alpha.avif", TestImages::encodeAvif (tile (0xff3d6bd8, false)))
                    && write (folder, "strings.webp", TestImages::encodeWebP (tile (0xffd8823d, true), false, 90.0f))
                    && write (folder, "presets.webp", TestImages::encodeWebP (tile (0xff3dd88a, false), false, 90.0f))
                    && write (folder, "bravo.png", TestImages::encodePng (tile (0xffb03dd8, false)))
                    && write (folder, "charlie.jpg", TestImages::encodeJpeg (tile (0xffd83d5a, false)))
                    && write (folder, "echo.avif", TestImages::encodeAvif (tile (0xff3dc4d8, true)))
                    && write (folder, "foxtrot.webp", TestImages::encodeWebP (tile (0xff8ad83d, true), true))
                    && write (folder, "broken.webp", broken)
                    && write (folder, "split-50.avif", TestImages::encodeAvif (split))
                    && write (folder, "split-opaque.avif", TestImages::encodeAvif (opaque))
                    && write (folder, "split-50.webp", TestImages::encodeWebP (split, true))
                    && write (folder, "split-opaque.webp", TestImages::encodeWebP (opaque, false))
                    && write (folder, "split-50.png", TestImages::encodePng (split))
                    && write (folder, "split-opaque.jpg", TestImages::encodeJpeg (opaque))
                    && write (folder, "wide-5000x1.avif", TestImages::encodeAvif (wide))
                    && write (folder, "wide-5000x1.webp", TestImages::encodeWebP (wide, true))
                    && write (folder, "wide-5000x1.png", TestImages::encodePng (wide));

    return ok ? 0 : 1;
}
