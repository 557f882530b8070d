// The service's CPU time for preset pack requests of costly shapes: the real service program
// in console mode in a sandbox, started afresh for every run (an empty identifier pool), the
// requests sent through the real client. The CPU time is the service process's user + system
// time (all its threads, /proc/<pid>/stat) from after its first ping to shortly after the last
// reply. Prints, per pack and per service program, the median of the runs, each run and the
// replies.
//
//   bench_PresetPackBudgetBench [runs=1] [percent of the files=100] [service program...]
//
// With several service programs (e.g. one built before a change), each pack runs on each, one
// after the other, in the same run. The packs (file counts at 100 %):
//   falling names       200 compressed trees, each a root of 4,990 children whose types are
//                       names falling in sort order within and across the files, so each new
//                       name is inserted at the front of the identifier pool
//   falling as XML      the same names as XML elements
//   nodes at cap        200 valid presets, each padded with children up to one file's node cap
//   over the cap        8,300 zlib streams of 32.7 KB inflating one byte past the cap
//   empty               20,000 empty files
//   empty, 30 deep      20,000 empty files in a folder 30 folders down
//   dense XML           50 XML texts of 4 MB of small elements, parsed in full, no preset
//   entity XML          200 XML texts of 1 MB of entities, parsed in full, no preset
//   five at once        "over the cap" on five connections of one user at the same time
//   content scan        "over the cap" as the folder an uninstall without a library scans
//   wide trees          40 compressed trees of 48 nodes of 4,096 properties each (20 KB)
//   slow unit <name>    200 copies of a fuzz corpus unit that costs much for its size
//   valid presets       2,000 small valid presets (installed: what a request may still do)
//   real packs          valid packs of the sizes users install, which must install whole:
//                       300 presets of 10 KB, 1,100 of 0.2 KB (compressed), 3,000 of 10 KB,
//                       three of 3 MiB, one compressed preset near the 8 MiB file bound
//   two members         3,000 presets of 10 KB installed by root alone, then right after by
//                       root and by uid 65534 (the sandbox's owner for these runs, through the
//                       test client) at the same moment into two instruments' folders: the CPU
//                       per request (the service's over both, halved) against the one alone
//                       just before, run by run
//
// KESTRO_BENCH_ONLY=<text> runs only the packs whose name holds the text.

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
#include <thread>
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

/** A zlib stream of zeros one byte longer than a preset may inflate to. */
juce::MemoryBlock streamOverTheCap()
{
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream zlib (out, 9, 0);
        const juce::HeapBlock<char> zeros (1024 * 1024, true);

        for (size_t done = 0; done <= kestro::CompressedValueTree::maxInflatedBytes;)
        {
            const auto n = juce::jmin ((size_t) 1024 * 1024, kestro::CompressedValueTree::maxInflatedBytes + 1 - done);
            zlib.write (zeros, n);
            done += n;
        }
    }
    return out.getMemoryBlock();
}

/** XML just under the XML cap that parses into a tree of small elements but is no preset. */
juce::MemoryBlock denseXml()
{
    juce::MemoryOutputStream text;
    text << "<patch>";

    while (text.getDataSize() < 4 * 1024 * 1024 - 64)
        text << "<a b=\"c\"/>";

    text << "</patch>";
    return text.getMemoryBlock();
}

/** About 1 MB of XML text made of entities: parsed an entity at a time, a single node. */
juce::MemoryBlock entityXml()
{
    juce::MemoryOutputStream text;
    text << "<patch>";

    for (int i = 0; i < 200000; ++i)
        text << "&amp;";

    text << "</patch>";
    return text.getMemoryBlock();
}

/** A root of 48 children of 4,096 properties each, the same names on every child: each
    property is set by comparing its name with those set before it on its node. */
juce::MemoryBlock wideTree()
{
    juce::MemoryOutputStream tree;
    tree.writeString ("patch");
    tree.writeCompressedInt (0);
    tree.writeCompressedInt (48);

    for (int child = 0; child < 48; ++child)
    {
        tree.writeString ("node");
        tree.writeCompressedInt (4096);

        for (int i = 0; i < 4096; ++i)
        {
            tree.writeString ("p" + juce::String (i));
            tree.writeCompressedInt (0); // a void value
        }

        tree.writeCompressedInt (0);
    }

    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib (compressed, 9, 0);
        zlib.write (tree.getData(), tree.getDataSize());
    }
    return compressed.getMemoryBlock();
}

/** The bytes of a valid preset of about numBytes, under its own name. */
juce::MemoryBlock sizedPreset (int file, size_t numBytes, bool compressed)
{
    kestro::test::PresetFields fields;
    fields.name = "P" + juce::String (file);
    const auto preset = kestro::test::makePresetOfSize (fields, numBytes, compressed);

    if (compressed)
        return kestro::CompressedValueTree::toCompressedData (preset);

    const auto text = preset.toXmlString();
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

struct Pack
{
    juce::String name;
    juce::File folder; // what the request names
    int files = 0;
    juce::int64 bytes = 0;
    int connections = 1;
    bool contentScan = false;
    bool mustInstall = false;
    bool asMembers = false; // the sandbox owned by uid 65534 while it runs
    juce::File memberFolder; // when set, uid 65534 installs this at the same moment
};

constexpr int memberUid = 65534;

bool giveTo (int uid, const juce::File& root, bool recursive)
{
    const auto command = juce::String ("chown ") + (recursive ? "-R " : "") + juce::String (uid) + ":" + juce::String (uid) + " '" + root.getFullPathName() + "'";
    return std::system (command.toRawUTF8()) == 0;
}

Pack writePack (const juce::String& name, const juce::File& folder, int files, const std::function<juce::MemoryBlock (int)>& content, const juce::String& extension, int depth = 0)
{
    Pack pack { name, folder, files };
    auto inner = folder;

    for (int i = 0; i < depth; ++i)
        inner = inner.getChildFile ("d");

    inner.createDirectory();

    for (int file = 0; file < files; ++file)
    {
        const auto data = content (file);
        const auto target = inner.getChildFile ("p" + juce::String (file).paddedLeft ('0', 5) + extension);

        // JUCE deletes a file it is asked to replace with nothing.
        if (data.isEmpty())
            target.create();
        else
            target.replaceWithData (data.getData(), data.getSize());

        pack.bytes += (juce::int64) data.getSize();
    }

    return pack;
}

struct Run
{
    double cpuSeconds = -1.0;
    double wallSeconds = 0.0;
    juce::StringArray replies;
};

Run runOnce (const juce::File& program, const Pack& pack, const juce::File& patches, const juce::File& library)
{
    Run run;
    const auto sandbox = juce::File (juce::SystemStats::getEnvironmentVariable ("KESTRO_SANDBOX", {}));

    if (pack.asMembers && ! giveTo (memberUid, sandbox, false))
        run.replies.add ("cannot give the sandbox to uid 65534");

    const juce::ScopeGuard giveBack { [&]
                                      {
                                          if (pack.asMembers)
                                              giveTo (0, sandbox, false);
                                      } };
    const auto memberPatches = patches.getParentDirectory().getSiblingFile ("Nadir").getChildFile ("Patches");
    kestro::platform::ProcessRunner service, member;

    if (const auto error = service.start (program, { "com.kestro.Corvane.exe", "console" }); error != 0)
    {
        run.replies.add ("the service did not start: errno " + juce::String (error));
        return run;
    }

    std::vector<std::unique_ptr<WindowsPrivilegedInstallerService>> clients;

    for (int i = 0; i < pack.connections; ++i)
        clients.push_back (std::make_unique<WindowsPrivilegedInstallerService> (backend::installer::getServiceSocketFile()));

    bool answered = true;

    for (auto& client : clients)
    {
        bool pinged = false;

        for (int i = 0; i < 500 && ! (pinged = client->ping()); ++i)
            juce::Thread::sleep (20);

        answered = answered && pinged;
    }

    if (answered)
    {
        const auto before = cpuSecondsOf (service.getProcessId());
        const auto start = juce::Time::getMillisecondCounterHiRes();
        std::vector<juce::String> replies ((size_t) pack.connections);
        std::vector<std::thread> senders;

        if (pack.memberFolder != juce::File())
        {
            const auto client = juce::File (KESTRO_BIN_DIR).getChildFile ("kestro-test-client");
            const juce::StringArray args { "setpriv", "--reuid=" + juce::String (memberUid), "--regid=" + juce::String (memberUid), "--clear-groups", client.getFullPathName(), "install-pack", pack.memberFolder.getFullPathName(), memberPatches.getFullPathName() };

            if (member.start (juce::File ("/usr/bin/setpriv"), args) != 0)
                run.replies.add ("the member's client did not start");
        }

        for (size_t i = 0; i < clients.size(); ++i)
            senders.emplace_back ([&, i]
                                  {
                                      const auto result = pack.contentScan ? clients[i]->uninstallPresetPack (library.getFullPathName(), "Factory", pack.folder.getFullPathName())
                                                                           : clients[i]->installPresetPack (pack.folder.getFullPathName(), patches.getFullPathName());
                                      replies[i] = result.wasOk() ? juce::String ("ok") : result.getErrorMessage(); });

        for (auto& sender : senders)
            sender.join();

        if (pack.memberFolder != juce::File())
        {
            member.waitForExit (600 * 1000);
            replies.push_back (member.getExitCode() == 0 ? juce::String ("ok") : "the member's install failed: exit " + juce::String (member.getExitCode()));
        }

        run.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        juce::Thread::sleep (200); // what the connections' threads do after the reply
        run.cpuSeconds = cpuSecondsOf (service.getProcessId()) - before;

        for (const auto& reply : replies)
            run.replies.addIfNotAlreadyThere (reply);
    }
    else
    {
        run.replies.add ("the service did not answer a ping");
    }

    service.terminateAndReap();
    patches.deleteRecursively();
    memberPatches.deleteRecursively();
    return run;
}
} // namespace

int main (int argc, char* argv[])
{
    const int runs = argc > 1 ? juce::jmax (1, juce::String (argv[1]).getIntValue()) : 1;
    const int percent = argc > 2 ? juce::jlimit (1, 100, juce::String (argv[2]).getIntValue()) : 100;
    juce::Array<juce::File> programs;

    for (int i = 3; i < argc; ++i)
        programs.add (juce::File (argv[i]));

    if (programs.isEmpty())
        programs.add (juce::File (KESTRO_BIN_DIR).getChildFile ("com.kestro.Corvane.exe"));

    const auto scaled = [percent] (int files)
    { return juce::jmax (1, files * percent / 100); };

    const auto root = juce::File ("/tmp").getNonexistentChildFile ("kestro-packbudget", "");
    root.createDirectory();
    root.getChildFile ("home").createDirectory();
    setenv ("KESTRO_SANDBOX", root.getFullPathName().toRawUTF8(), 1);
    setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);

    const auto packs = root.getChildFile ("temp/extract");
    const auto patches = root.getChildFile ("commonAppData/Kestro/Zenith/Patches");
    const auto library = root.getChildFile ("userAppData/Kestro/Zenith/Data/Zintra_md_lib.kestro");
    const auto atCap = presetAtNodeCap();
    const auto overCap = streamOverTheCap();
    const auto dense = denseXml();
    const auto entities = entityXml();
    const auto wide = wideTree();
    const auto files200 = scaled (200);

    std::vector<Pack> all {
        writePack (
            "falling names", packs.getChildFile ("falling"), files200, [files200] (int file)
            { return fallingTree (files200, file); },
            ".kestro"),
        writePack (
            "falling as XML", packs.getChildFile ("falling-xml"), files200, [files200] (int file)
            { return fallingXml (files200, file); },
            ".xml"),
        writePack (
            "nodes at cap", packs.getChildFile ("at-cap"), files200, [&atCap] (int)
            { return atCap; },
            ".kestro"),
        writePack (
            "over the cap", packs.getChildFile ("over-cap"), scaled (8300), [&overCap] (int)
            { return overCap; },
            ".kestro"),
        writePack (
            "empty", packs.getChildFile ("empty"), scaled (20000), [] (int)
            { return juce::MemoryBlock(); },
            ".xml"),
        writePack (
            "empty, 30 deep", packs.getChildFile ("empty-deep"), scaled (20000), [] (int)
            { return juce::MemoryBlock(); },
            ".xml",
            30),
        writePack (
            "dense XML", packs.getChildFile ("dense-xml"), scaled (50), [&dense] (int)
            { return dense; },
            ".xml"),
        writePack (
            "entity XML", packs.getChildFile ("entity-xml"), files200, [&entities] (int)
            { return entities; },
            ".xml"),
        writePack (
            "wide trees", packs.getChildFile ("wide"), scaled (40), [&wide] (int)
            { return wide; },
            ".kestro"),
        writePack (
            "valid presets", packs.getChildFile ("valid"), scaled (2000), [] (int file)
            {
                kestro::test::PresetFields fields;
                fields.name = "P" + juce::String (file);
                return kestro::CompressedValueTree::toCompressedData (kestro::test::makePreset (fields)); },
            ".kestro"),
    };

    auto fiveAtOnce = all[3];
    fiveAtOnce.name = "five at once";
    fiveAtOnce.connections = 5;
    auto contentScan = all[3];
    contentScan.name = "content scan";
    contentScan.contentScan = true;
    all.insert (all.end() - 1, fiveAtOnce);
    all.insert (all.end() - 1, contentScan);

    // Units of the fuzz corpus that cost the most for what they were charged.
    const auto corpus = juce::File (__FILE__).getParentDirectory().getSiblingFile ("tests/tools/fuzz/corpus");

    for (const auto* unit : { "preset_xml/endless-entities", "value_tree/many-properties", "value_tree/falling-type-names-compressed", "preset_xml/7e95c570f6b19edf2a97f8b260e87b62b5554d61" })
    {
        juce::MemoryBlock bytes;

        if (corpus.getChildFile (unit).loadFileAsData (bytes))
            all.push_back (writePack (
                "slow unit " + juce::String (unit).fromLastOccurrenceOf ("/", false, false).substring (0, 12), packs.getChildFile ("unit-" + juce::String (all.size())), scaled (200), [bytes] (int)
                { return bytes; },
                ".xml"));
    }

    struct RealPack
    {
        const char* name;
        int files;
        size_t bytes;
        bool compressed;
    };

    for (const auto& real : { RealPack { "300 x 10 KB", 300, 10 * 1000, false }, RealPack { "1,100 x 0.2 KB", 1100, 200, true }, RealPack { "3,000 x 10 KB", 3000, 10 * 1000, false }, RealPack { "3 x 3 MiB", 3, 3 * 1024 * 1024, false }, RealPack { "8 MiB compressed", 1, kestro::CompressedValueTree::maxFileBytes - 64 * 1024, true } })
    {
        const auto extension = real.compressed ? ".kestro" : ".xml";
        auto pack = writePack (
            real.name, packs.getChildFile ("real-" + juce::String (all.size())), real.files, [real] (int file)
            { return sizedPreset (file, real.bytes, real.compressed); },
            extension);
        pack.mustInstall = true;
        all.push_back (pack);
    }

    // The same 3,000 presets for two members, in a folder of the sandbox's owner for these runs
    // (the caller's area must be its owner's all the way down).
    {
        const auto members = root.getChildFile ("members");
        const auto sized = [] (int file)
        { return sizedPreset (file, 10 * 1000, false); };
        auto together = writePack ("two members", members.getChildFile ("root"), 3000, sized, ".xml");
        together.memberFolder = writePack ("", members.getChildFile ("other"), 3000, sized, ".xml").folder;
        together.asMembers = true;
        together.mustInstall = true;

        if (! giveTo (memberUid, members, true))
            std::printf ("could not give the members' packs to uid %d\n", memberUid);

        all.push_back (together);
    }

    const auto only = juce::SystemStats::getEnvironmentVariable ("KESTRO_BENCH_ONLY", {});

    std::printf ("preset pack requests, service CPU (user + system) per pack, median of %d runs, %d %% of the files\n", runs, percent);

    // How fast this machine is now: the same step in this process, for figures from other runs.
    {
        juce::MemoryBlock inflated;
        const auto start = kestro::bench::threadCpuMs();
        kestro::CompressedValueTree::inflate (overCap.getData(), overCap.getSize(), inflated);
        std::printf ("  reference: one stream over the cap inflated here in %.0f ms of CPU\n", kestro::bench::threadCpuMs() - start);
    }

    for (const auto& pack : all)
    {
        if (only.isNotEmpty() && ! pack.name.contains (only))
            continue;

        for (const auto& program : programs)
        {
            std::vector<double> cpu, ratios;
            juce::StringArray each, replies, eachRatio;
            double wall = 0.0;

            for (int r = 0; r < runs; ++r)
            {
                // A pair is measured against its first member's request alone, just before.
                auto alone = pack;
                alone.memberFolder = juce::File();
                const auto single = pack.memberFolder != juce::File() ? runOnce (program, alone, patches, library) : Run();
                const auto run = runOnce (program, pack, patches, library);
                cpu.push_back (run.cpuSeconds);
                each.add (juce::String (run.cpuSeconds, 2));
                replies.mergeArray (run.replies);
                wall = juce::jmax (wall, run.wallSeconds);

                if (pack.memberFolder != juce::File())
                {
                    replies.mergeArray (single.replies);
                    ratios.push_back (run.cpuSeconds / 2.0 / single.cpuSeconds);
                    eachRatio.add (juce::String (single.cpuSeconds, 2) + " alone, " + juce::String (run.cpuSeconds / 2.0, 2) + " each of two");
                }
            }

            std::printf ("  %-15s %6d files x %d, %8.2f MB  %-40s %7.2f s CPU (runs: %s; longest %.2f s)\n", pack.name.toRawUTF8(), pack.files, pack.connections, (double) pack.bytes / 1e6, program.getFullPathName().toRawUTF8(), kestro::bench::median (cpu), each.joinIntoString (", ").toRawUTF8(), wall);
            std::printf ("    reply: %s%s\n", replies.joinIntoString (" | ").toRawUTF8(), pack.mustInstall ? (replies == juce::StringArray { "ok" } ? " (installed whole)" : " (NOT INSTALLED)") : "");

            if (! ratios.empty())
            {
                const auto ratio = kestro::bench::median (ratios);
                std::printf ("    CPU per request of two at once against one alone: %.2fx, %s 1.3x (runs: %s)\n", ratio, ratio <= 1.3 ? "within" : "OVER", eachRatio.joinIntoString ("; ").toRawUTF8());
            }

            std::fflush (stdout);
        }
    }

    root.deleteRecursively();
    return 0;
}
