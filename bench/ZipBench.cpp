// Extracts the same large archive with our extraction and with `unzip -q -o -d`, alternating,
// and prints the median throughput of each and their ratio (ours / unzip; above 1 is faster).
//
//   bench_ZipBench [megabytes=200] [rounds=5]

#include "backend/ZipExtraction.h"

#include <minizip/zip.h>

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

bool writeArchive (const juce::File& zipFile, juce::uint64 size)
{
    zipFile.deleteFile();
    auto zip = zipOpen64 (zipFile.getFullPathName().toRawUTF8(), APPEND_STATUS_CREATE);
    if (zip == nullptr)
        return false;

    zip_fileinfo info {};
    bool ok = zipOpenNewFileInZip4_64 (zip, "content/large.bin", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 20, 0, size >= 0xffffffffull ? 1 : 0)
              == ZIP_OK;

    std::vector<char> block (1 << 20);
    for (juce::uint64 offset = 0; ok && offset < size; offset += block.size())
    {
        const auto n = (size_t) std::min<juce::uint64> (block.size(), size - offset);
        fillBlock (offset, block.data(), n);
        ok = zipWriteInFileInZip (zip, block.data(), (unsigned) n) == ZIP_OK;
    }

    ok = zipCloseFileInZip (zip) == ZIP_OK && ok;
    return zipClose (zip, nullptr) == ZIP_OK && ok;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::int64 megabytes = argc > 1 ? std::atoll (argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi (argv[2]) : 5;
    const auto size = (juce::uint64) megabytes * 1024 * 1024;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("zip-bench");
    folder.createDirectory();
    const auto zipFile = folder.getChildFile ("large.zip");
    const auto unzipTarget = folder.getChildFile ("unzip-out");

    if (! writeArchive (zipFile, size))
    {
        std::fprintf (stderr, "could not write %s\n", zipFile.getFullPathName().toRawUTF8());
        return 1;
    }

    std::vector<double> oursMBs, unzipMBs;

    for (int round = 0; round < rounds; ++round)
    {
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            auto result = backend::extractZip (zipFile.getFullPathName(), {});
            const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

            if (result.error.isNotEmpty())
            {
                std::fprintf (stderr, "extraction failed: %s\n", result.error.toRawUTF8());
                return 1;
            }

            oursMBs.push_back ((double) megabytes / seconds);
        }

        {
            unzipTarget.deleteRecursively();
            juce::ChildProcess unzip;
            const auto start = juce::Time::getMillisecondCounterHiRes();

            if (! unzip.start (juce::StringArray { "unzip", "-q", "-o", "-d", unzipTarget.getFullPathName(), zipFile.getFullPathName() }, 0))
            {
                std::fprintf (stderr, "could not start unzip\n");
                return 1;
            }

            unzip.waitForProcessToFinish (-1);
            const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

            if (unzip.getExitCode() != 0)
            {
                std::fprintf (stderr, "unzip failed with %u\n", unzip.getExitCode());
                return 1;
            }

            unzipMBs.push_back ((double) megabytes / seconds);
        }
    }

    unzipTarget.deleteRecursively();
    zipFile.deleteFile();

    const auto ours = median (oursMBs);
    const auto peer = median (unzipMBs);
    std::printf ("archive: one deflated entry of %lld MiB, %d rounds\n", (long long) megabytes, rounds);
    std::printf ("extractZip: %.1f MiB/s (median)\n", ours);
    std::printf ("unzip:      %.1f MiB/s (median)\n", peer);
    std::printf ("ratio ours/unzip: %.2f\n", ours / peer);
    return 0;
}
