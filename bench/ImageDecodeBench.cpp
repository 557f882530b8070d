// Decodes the same 4096 x 4096 AVIF and WebP pictures with the tile picture decoder and with
// `avifdec` / `dwebp`, alternating, and prints the median time of each and their ratio
// (ours / theirs; below 1 is faster). The peers' own encoders make the inputs from one PNG.
// The peers also write their output (uncompressed PNG, PAM) to a RAM-backed folder when there
// is one; ours keeps the picture in memory.
//
//   bench_ImageDecodeBench [rounds=5]

#include "app/ImageLibrary.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

bool run (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdErr))
        return false;

    process.readAllProcessOutput();
    return process.waitForProcessToFinish (-1) && process.getExitCode() == 0;
}

/** A busy 4096 x 4096 picture: gradients, circles and noise, so the encoders have detail to keep. */
juce::Image makePicture()
{
    constexpr int side = 4096;
    juce::Image image (juce::Image::RGB, side, side, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff203a8f), 0, 0, juce::Colour (0xffd8823d), side, side, false));
    g.fillAll();

    juce::Random random (42);

    for (int i = 0; i < 400; ++i)
    {
        g.setColour (juce::Colour (random.nextInt()).withAlpha (0.4f));
        const auto r = 20.0f + random.nextFloat() * 300.0f;
        g.fillEllipse (random.nextFloat() * side, random.nextFloat() * side, r, r);
    }

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < side; y += 3)
        for (int x = (y * 7) % 5; x < side; x += 5)
            pixels.setPixelColour (x, y, pixels.getPixelColour (x, y).brighter (random.nextFloat() * 0.3f));

    return image;
}

struct Figures
{
    double ours, theirs;
};

bool measure (const juce::File& input, const juce::StringArray& peer, int rounds, Figures& figures)
{
    std::vector<double> ours, theirs;

    for (int round = 0; round < rounds; ++round)
    {
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            juce::MemoryBlock data;
            input.loadFileAsData (data);
            const auto image = ImageLibrary::decodeImage (data);
            ours.push_back (juce::Time::getMillisecondCounterHiRes() - start);

            if (image.getWidth() != 4096)
            {
                std::fprintf (stderr, "our decoder failed on %s\n", input.getFullPathName().toRawUTF8());
                return false;
            }
        }

        {
            const auto start = juce::Time::getMillisecondCounterHiRes();

            if (! run (peer))
            {
                std::fprintf (stderr, "%s failed\n", peer[0].toRawUTF8());
                return false;
            }

            theirs.push_back (juce::Time::getMillisecondCounterHiRes() - start);
        }
    }

    figures = { median (ours), median (theirs) };
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 5;
    juce::ScopedJuceInitialiser_GUI juce;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("image-decode-bench");
    const auto scratch = juce::File ("/dev/shm").isDirectory() ? juce::File ("/dev/shm").getChildFile ("kestro-image-bench-" + juce::String (juce::Time::currentTimeMillis()))
                                                               : folder.getChildFile ("out");
    folder.createDirectory();
    scratch.createDirectory();

    const auto png = folder.getChildFile ("picture.png");
    const auto avif = folder.getChildFile ("picture.avif");
    const auto webp = folder.getChildFile ("picture.webp");

    if (! avif.existsAsFile() || ! webp.existsAsFile())
    {
        juce::FileOutputStream out (png);
        out.setPosition (0);
        out.truncate();

        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (makePicture(), out))
            return 1;

        out.flush();

        if (! run ({ "avifenc", "-s", "8", "-j", "all", png.getFullPathName(), avif.getFullPathName() })
            || ! run ({ "cwebp", "-quiet", "-q", "80", png.getFullPathName(), "-o", webp.getFullPathName() }))
        {
            std::fprintf (stderr, "could not make the inputs: are avifenc and cwebp installed (libavif-bin, webp)?\n");
            return 1;
        }
    }

    Figures avifFigures {}, webpFigures {};

    if (! measure (avif, { "avifdec", "-j", "1", "--png-compress", "0", avif.getFullPathName(), scratch.getChildFile ("out.png").getFullPathName() }, rounds, avifFigures)
        || ! measure (webp, { "dwebp", "-quiet", webp.getFullPathName(), "-pam", "-o", scratch.getChildFile ("out.pam").getFullPathName() }, rounds, webpFigures))
        return 1;

    scratch.deleteRecursively();

    std::printf ("4096 x 4096, %d rounds, median milliseconds\n", rounds);
    std::printf ("AVIF: ours %.1f, avifdec %.1f, ratio ours/avifdec %.2f\n", avifFigures.ours, avifFigures.theirs, avifFigures.ours / avifFigures.theirs);
    std::printf ("WebP: ours %.1f, dwebp %.1f, ratio ours/dwebp %.2f\n", webpFigures.ours, webpFigures.theirs, webpFigures.ours / webpFigures.theirs);
    return 0;
}
