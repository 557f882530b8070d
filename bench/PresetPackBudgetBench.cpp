// The service's CPU time for one installPresetPack request of a pack of costly shape: the
// real service program in console mode in a sandbox, started afresh for every request (an
// empty identifier pool), the request sent through the real client. The CPU time is the
// service process's user + system time (all its threads, /proc/<pid>/stat) from after its
// first ping to shortly after the reply. Prints, per pack, the median of the runs, each run
// and the reply.
//
//   bench_PresetPackBudgetBench [runs=3] [files per pack=200]
//
// The packs:
//   falling names    compressed trees, each a root of 4,990 children whose types are names
//                    falling in sort order within and across the files, so each new name is
//                    inserted at the front of the identifier pool
//   falling as XML   the same names as XML elements
//   nodes at cap     valid presets, each padded with children up to one file's node cap

#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "platform/ProcessRunner.h"
#include "shared/CompressedValueTree.h"
#include "shared/PipeProtocol.h"
#include "support/PresetFixtures.h"
#include "support/Timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
using backend::installer::WindowsPrivilegedInstallerService;

constexpr int namesPerFile = 4990;

/** User + system time of a whole process, in seconds. /proc counts in the user ABI's
    clock ticks, fixed at 100 a second on Linux. */
double cpuSecondsOf (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

    // After the command name: state is field 3, utime 14, stime 15.
    if (fields.size() < 13)
        return -1.0;

    return (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) / 100.0;
}

juce::String fallingName (int files, int file, int i)
{
    return "n" + juce::String ((files - file) * 5000 + i).paddedLeft ('0', 8);
}

/** Written byte by byte, so that none of the names enters this process's identifier pool. */
juce::MemoryBlock fallingTree (int files, int file)
{
    juce::MemoryOutputStream tree;
    tree.writeString ("patch");
    tree.writeCompressedInt (0);
    tree.writeCompressedInt (namesPerFile);

    for (int i = namesPerFile; --i >= 0;)
    {
        tree.writeString (fallingName (files, file, i));
        tree.writeCompressedInt (0);
        tree.writeCompressedInt (0);
    }

    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib (compressed, 9, 0);
        zlib.write (tree.getData(), tree.getDataSize());
    }
    return compressed.getMemoryBlock();
}

juce::MemoryBlock fallingXml (int files, int file)
{
    juce::MemoryOutputStream text;
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<patch>\n";

    for (int i = namesPerFile; --i >= 0;)
        text << "<" << fallingName (files, file, i) << "/>\n";

    text << "</patch>\n";
    return text.getMemoryBlock();
}

/** A valid preset with as many nodes as one file may hold. */
juce::MemoryBlock presetAtNodeCap()
{
    auto preset = kestro::test::makePreset ({});
    int nodes = 0;
    std::function<void (const juce::ValueTree&)> count = [&] (const juce::ValueTree& t)
    {
        nodes += 1 + t.getNumProperties();
        for (const auto& child : t)
            count (child);
    };
    count (preset);

    auto padding = preset.getChildWithName ("parameter_data");
    for (int i = nodes; i < kestro::CompressedValueTree::maxNodes; ++i)
        padding.appendChild (juce::ValueTree ("c"), nullptr);

    auto bytes = kestro::CompressedValueTree::toCompressedData (preset);

    // Step down should the reader count one node more than the tree shows.
    while (! kestro::CompressedValueTree::fromCompressedData (bytes.getData(), bytes.getSize()).isValid() && padding.getNumChildren() > 0)
    {
        padding.removeChild (padding.getNumChildren() - 1, nullptr);
        bytes = kestro::CompressedValueTree::toCompressedData (preset);
    }

    return bytes;
}

struct Pack
{
    juce::String name;
    juce::File folder;
    juce::int64 bytes = 0;
};

Pack writePack (const juce::String& name, const juce::File& folder, int files, const std::function<juce::MemoryBlock (int)>& content, const juce::String& extension)
{
    Pack pack { name, folder };
    folder.createDirectory();

    for (int file = 0; file < files; ++file)
    {
        const auto data = content (file);
        folder.getChildFile ("p" + juce::String (file).paddedLeft ('0', 3) + extension).replaceWithData (data.getData(), data.getSize());
        pack.bytes += (juce::int64) data.getSize();
    }

    return pack;
}

struct Run
{
    double cpuSeconds = -1.0;
    double wallSeconds = 0.0;
    juce::String reply;
};

Run runOnce (const Pack& pack, const juce::File& patches)
{
    Run run;
    kestro::platform::ProcessRunner service;

    if (const auto error = service.start (juce::File (KESTRO_BIN_DIR).getChildFile ("com.kestro.Corvane.exe"), { "com.kestro.Corvane.exe", "console" }); error != 0)
    {
        run.reply = "the service did not start: errno " + juce::String (error);
        return run;
    }

    WindowsPrivilegedInstallerService client (backend::installer::getServiceSocketFile());
    bool answered = false;

    for (int i = 0; i < 500 && ! (answered = client.ping()); ++i)
        juce::Thread::sleep (20);

    if (answered)
    {
        const auto before = cpuSecondsOf (service.getProcessId());
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto result = client.installPresetPack (pack.folder.getFullPathName(), patches.getFullPathName());
        run.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        juce::Thread::sleep (200); // what the connection's thread does after the reply
        run.cpuSeconds = cpuSecondsOf (service.getProcessId()) - before;
        run.reply = result.wasOk() ? juce::String ("ok") : result.getErrorMessage();
    }
    else
    {
        run.reply = "the service did not answer a ping";
    }

    service.terminateAndReap();
    patches.deleteRecursively();
    return run;
}
} // namespace

int main (int argc, char* argv[])
{
    const int runs = argc > 1 ? juce::jmax (1, juce::String (argv[1]).getIntValue()) : 3;
    const int files = argc > 2 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 200;

    const auto root = juce::File ("/tmp").getNonexistentChildFile ("kestro-packbudget", "");
    root.createDirectory();
    root.getChildFile ("home").createDirectory();
    setenv ("KESTRO_SANDBOX", root.getFullPathName().toRawUTF8(), 1);
    setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);

    const auto packs = root.getChildFile ("temp/extract");
    const auto patches = root.getChildFile ("commonAppData/Kestro/Zenith/Patches");
    const auto atCap = presetAtNodeCap();

    const Pack all[] {
        writePack (
            "falling names", packs.getChildFile ("falling"), files, [files] (int file)
            { return fallingTree (files, file); },
            ".kestro"),
        writePack (
            "falling as XML", packs.getChildFile ("falling-xml"), files, [files] (int file)
            { return fallingXml (files, file); },
            ".xml"),
        writePack (
            "nodes at cap", packs.getChildFile ("at-cap"), files, [&atCap] (int)
            { return atCap; },
            ".kestro"),
    };

    std::printf ("installPresetPack, service CPU (user + system) per request, median of %d runs\n", runs);

    for (const auto& pack : all)
    {
        std::vector<double> cpu;
        juce::StringArray each, replies;
        double wall = 0.0;

        for (int r = 0; r < runs; ++r)
        {
            const auto run = runOnce (pack, patches);
            cpu.push_back (run.cpuSeconds);
            each.add (juce::String (run.cpuSeconds, 2));
            replies.addIfNotAlreadyThere (run.reply);
            wall = juce::jmax (wall, run.wallSeconds);
        }

        std::printf ("  %-15s %d files, %.2f MB: %.2f s CPU (runs: %s; longest reply %.2f s)\n", pack.name.toRawUTF8(), files, (double) pack.bytes / 1e6, kestro::bench::median (cpu), each.joinIntoString (", ").toRawUTF8(), wall);
        std::printf ("    reply: %s\n", replies.joinIntoString (" | ").toRawUTF8());
    }

    root.deleteRecursively();
    return 0;
}
