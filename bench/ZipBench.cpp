// Extracts two archive shapes with our extraction and with `unzip -q -o -d`, interleaved round by
// round, and prints the median time of each and their ratio (unzip time / ours; above 1 is faster):
//   many small: 5,000 deflated entries of 4 to 64 KiB in 50 folders, as sample and preset packs are;
//   one large:  one deflated entry of the given size.
//
//   bench_ZipBench [large megabytes=200] [rounds=7]

#include "backend/ZipExtraction.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

/** Text-like bytes (words and noise), so deflate has work to do on both sides. */
void fillBlock (juce::uint64 offset, char* dest, size_t size)
{
    static const char* const words[] = { "kestro ", "patch ", "sample ", "velocity ", "layer ", "loop ", "release ", "attack " };
    for (size_t i = 0; i < size; ++i)
    {
        const auto pos = offset + i;
        auto h = (juce::uint32) ((pos / 8) * 2654435761u);
        h ^= h >> 13;
        const char* w = words[h % 8];
        const auto within = (size_t) (pos % 8);
        dest[i] = within < std::strlen (w) ? w[within] : (char) ('a' + (h >> 8) % 26);
    }
}

bool addEntry (zipFile zip, const char* name, juce::uint64 size, juce::uint64 seedOffset)
{
    zip_fileinfo info {};
    bool ok = zipOpenNewFileInZip4_64 (zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 20, 0, size >= 0xffffffffull ? 1 : 0)
              == ZIP_OK;

    std::vector<char> block (1 << 20);
    for (juce::uint64 offset = 0; ok && offset < size; offset += block.size())
    {
        const auto n = (size_t) std::min<juce::uint64> (block.size(), size - offset);
        fillBlock (seedOffset + offset, block.data(), n);
        ok = zipWriteInFileInZip (zip, block.data(), (unsigned) n) == ZIP_OK;
    }

    return zipCloseFileInZip (zip) == ZIP_OK && ok;
}

/** Writes the archive; the total of its entries' sizes goes to totalBytes. */
bool writeArchive (const juce::File& zipFile, bool manySmall, juce::uint64 largeSize, juce::uint64& totalBytes)
{
    zipFile.deleteFile();
    auto zip = zipOpen64 (zipFile.getFullPathName().toRawUTF8(), APPEND_STATUS_CREATE);
    if (zip == nullptr)
        return false;

    bool ok = true;
    totalBytes = 0;

    if (manySmall)
    {
        juce::Random random (42);

        for (int i = 0; ok && i < 5000; ++i)
        {
            const auto size = (juce::uint64) random.nextInt ({ 4 * 1024, 64 * 1024 + 1 });
            const auto name = "content/folder" + juce::String (i % 50) + "/sample" + juce::String (i) + ".wav";
            ok = addEntry (zip, name.toRawUTF8(), size, (juce::uint64) i * 7919);
            totalBytes += size;
        }
    }
    else
    {
        ok = addEntry (zip, "content/large.bin", largeSize, 0);
        totalBytes = largeSize;
    }

    return zipClose (zip, nullptr) == ZIP_OK && ok;
}

/** Seconds of one extraction with ours (its folder is removed afterwards, outside the timing). */
double timeOurs (const juce::File& zipFile)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    auto result = backend::extractZip (zipFile.getFullPathName(), {});
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    if (result.error.isNotEmpty())
    {
        std::fprintf (stderr, "extraction failed: %s\n", result.error.toRawUTF8());
        std::exit (1);
    }

    return seconds;
}

double timeUnzip (const juce::File& zipFile, const juce::File& target)
{
    target.deleteRecursively();
    juce::ChildProcess unzip;
    const auto start = juce::Time::getMillisecondCounterHiRes();

    if (! unzip.start (juce::StringArray { "unzip", "-q", "-o", "-d", target.getFullPathName(), zipFile.getFullPathName() }, 0))
    {
        std::fprintf (stderr, "could not start unzip\n");
        std::exit (1);
    }

    unzip.waitForProcessToFinish (-1);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    if (unzip.getExitCode() != 0)
    {
        std::fprintf (stderr, "unzip failed with %u\n", unzip.getExitCode());
        std::exit (1);
    }

    target.deleteRecursively();
    return seconds;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::int64 megabytes = argc > 1 ? std::atoll (argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi (argv[2]) : 7;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("zip-bench");
    folder.createDirectory();
    const auto unzipTarget = folder.getChildFile ("unzip-out");

    struct Shape
    {
        const char* name;
        bool manySmall;
        juce::File zip;
        juce::uint64 bytes = 0;
        std::vector<double> ours, peer, ratios;
    };

    Shape shapes[] = { { "many small", true, folder.getChildFile ("small.zip") },
                       { "one large", false, folder.getChildFile ("large.zip") } };

    for (auto& shape : shapes)
    {
        if (! writeArchive (shape.zip, shape.manySmall, (juce::uint64) megabytes * 1024 * 1024, shape.bytes))
        {
            std::fprintf (stderr, "could not write %s\n", shape.zip.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    // Rounds interleave the shapes and the two tools, so a drift of the machine touches all alike.
    for (int round = 0; round < rounds; ++round)
    {
        for (auto& shape : shapes)
        {
            const auto ours = timeOurs (shape.zip);
            const auto peer = timeUnzip (shape.zip, unzipTarget);
            shape.ours.push_back (ours);
            shape.peer.push_back (peer);
            shape.ratios.push_back (peer / ours);
        }
    }

    std::printf ("%d rounds, medians; ratio = unzip time / extractZip time (above 1: ours is faster)\n", rounds);

    for (auto& shape : shapes)
    {
        const auto mib = (double) shape.bytes / (1024.0 * 1024.0);
        std::printf ("%-10s (%.0f MiB): extractZip %.3f s, unzip %.3f s, ratio %.2f (min %.2f, max %.2f)\n",
                     shape.name,
                     mib,
                     median (shape.ours),
                     median (shape.peer),
                     median (shape.ratios),
                     *std::min_element (shape.ratios.begin(), shape.ratios.end()),
                     *std::max_element (shape.ratios.begin(), shape.ratios.end()));
        shape.zip.deleteFile();
    }

    return 0;
}
