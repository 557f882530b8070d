// Saves a large state and prints, as medians of interleaved rounds, the parts of a save: the JSON
// text (JUCE's writer and ours, which must give the same bytes), compressing it (as one stream,
// and in pieces as the store does), writing the compressed bytes (temporary file, sync, rename),
// and the store's whole save, with the ratios the comparison needs (goal: a save within 5 x the
// write of the same bytes).
//
// The state is the catalog benchmarks' heavy one (HeavyCatalogFixture.h: 20,000 history records,
// 3,333 scanned plug-ins) unless the history's size is given, then records and plug-ins as the
// jobs and the scanner make them:
//
//   bench_StateSaveBench [history records [plug-ins=1000]] [rounds=9]

#include "HeavyCatalogFixture.h"
#include "backend/JobRecord.h"
#include "backend/StateStore.h"
#include "backend/scanning/ScanRecords.h"
#include "platform/AtomicFile.h"
#include "shared/JsonWriter.h"
#include "shared/ParallelDeflate.h"

#include <zlib.h>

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

template <typename Work>
double millisecondsOf (Work&& work)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    work();
    return juce::Time::getMillisecondCounterHiRes() - start;
}

struct Formats
{
    bool vst = false, vst3 = true, au = false, aax = false, standalone = true;
};

/** A finished job as the jobs leave it in the history. */
juce::var historyRecord (int i)
{
    static const char* const types[] = { "download", "install", "uninstall" };
    auto record = backend::createJobRecord (types[i % 3], 100 + i % 80, "Product " + juce::String (i % 80) + " Expansion");
    auto* o = record.getDynamicObject();
    o->setProperty ("state", i % 17 == 0 ? "failed" : "completed");
    o->setProperty ("progress", i % 17 == 0 ? 37.5 + (i % 7) * 0.125 : 100.0);
    o->setProperty ("filePath", "/home/user/Downloads/Kestro/product-" + juce::String (i % 80) + "-installer.zip");
    o->setProperty ("error", i % 17 == 0 ? "Download failed: connection reset by peer" : "");
    o->setProperty ("formats", backend::formatsToVar (Formats {}));
    o->setProperty ("completedAt", backend::makeTimeStamp());
    return record;
}

juce::var pluginEntry (int i)
{
    juce::PluginDescription d;
    d.name = "Instrument " + juce::String (i);
    d.pluginFormatName = i % 2 == 0 ? "VST3" : "VST";
    d.manufacturerName = "Kestro";
    d.version = "1." + juce::String (i % 10) + ".0";
    d.fileOrIdentifier = "/usr/lib/vst3/Instrument " + juce::String (i) + (i % 2 == 0 ? ".vst3" : ".so");
    d.uniqueId = 0x4b000000 + i;
    auto entry = backend::ScanRecords::makePluginEntry (d);
    entry["fingerprint"].getDynamicObject()->setProperty ("size", 4.0e6 + 4096.0 * i);
    entry["fingerprint"].getDynamicObject()->setProperty ("mtime", backend::makeTimeStamp());
    return entry;
}

juce::var makeState (int historyRecords, int plugins)
{
    auto state = backend::StateStore::createDefaultState();

    auto* history = state["jobs"]["history"].getArray();
    for (int i = 0; i < historyRecords; ++i)
        history->add (historyRecord (i));

    juce::Array<juce::var> entries;
    for (int i = 0; i < plugins; ++i)
        entries.add (pluginEntry (i));

    auto* results = new juce::DynamicObject();
    results->setProperty ("plugins", entries);
    results->setProperty ("errors", juce::Array<juce::var>());
    auto* scan = new juce::DynamicObject();
    scan->setProperty ("scanId", backend::makeTimeStamp());
    scan->setProperty ("startedAt", backend::makeTimeStamp());
    scan->setProperty ("finishedAt", backend::makeTimeStamp());
    scan->setProperty ("results", juce::var (results));
    state["scans"].getDynamicObject()->setProperty ("latest", juce::var (scan));
    return state;
}
} // namespace

int main (int argc, char** argv)
{
    const bool heavy = argc < 2;
    const int historyRecords = heavy ? 20000 : std::atoi (argv[1]);
    const int plugins = argc > 2 ? std::atoi (argv[2]) : 1000;
    const int rounds = argc > 3 ? std::atoi (argv[3]) : 9;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("state-bench");
    folder.deleteRecursively();
    folder.createDirectory();

    setenv ("KESTRO_SANDBOX", folder.getFullPathName().toRawUTF8(), 1);
    backend::StateStore store (folder.getChildFile ("state.kestro"));
    store.load();

    if (heavy)
    {
        PluginInventoryModel inventory;
        bench::fillHeavyState (store, inventory, folder, 1000);
    }
    else
    {
        store.state = makeState (historyRecords, plugins);
    }

    const auto reference = juce::JSON::toString (store.state, false, 15);
    const auto text = kestro::JsonWriter::toMultiLineText (store.state);

    if (text != reference.toStdString())
    {
        std::fprintf (stderr, "the two writers disagree\n");
        return 1;
    }

    auto terminated = text;
    terminated.push_back ('\0');
    const auto compressed = kestro::ParallelDeflate::compress (terminated.data(), terminated.size(), Z_DEFAULT_COMPRESSION);
    const auto written = folder.getChildFile ("same-bytes.kestro");
    std::vector<double> juceText, ourText, compress, pieces, write, save, textRatio, saveRatio;

    for (int round = 0; round < rounds; ++round)
    {
        const auto j = millisecondsOf ([&]
                                       { juce::JSON::toString (store.state, false, 15); });
        const auto o = millisecondsOf ([&]
                                       { kestro::JsonWriter::toMultiLineText (store.state); });
        const auto c = millisecondsOf ([&]
                                       { backend::compressText (reference); });
        const auto p = millisecondsOf ([&]
                                       { kestro::ParallelDeflate::compress (terminated.data(), terminated.size(), Z_DEFAULT_COMPRESSION); });
        const auto w = millisecondsOf ([&]
                                       { kestro::platform::replaceFileAtomically (written, compressed, 0664); });
        const auto s = millisecondsOf ([&]
                                       { store.save(); });

        juceText.push_back (j);
        ourText.push_back (o);
        compress.push_back (c);
        pieces.push_back (p);
        write.push_back (w);
        save.push_back (s);
        textRatio.push_back (j / o);
        saveRatio.push_back (s / w);
    }

    std::printf ("state: %d history records, %d plug-ins; text %.2f MB, file %.2f MB; %d rounds, medians\n",
                 historyRecords,
                 store.state["scans"]["latest"]["results"]["plugins"].size(),
                 (double) text.size() / 1.0e6,
                 (double) compressed.getSize() / 1.0e6,
                 rounds);
    std::printf ("JSON text, JUCE's writer: %8.2f ms\n", median (juceText));
    std::printf ("JSON text, ours:          %8.2f ms   (JUCE / ours %.1f)\n", median (ourText), median (textRatio));
    std::printf ("compress, one stream:     %8.2f ms\n", median (compress));
    std::printf ("compress, in pieces:      %8.2f ms\n", median (pieces));
    std::printf ("write (temp, sync, rename):%7.2f ms\n", median (write));
    std::printf ("whole save:               %8.2f ms   (save / write of the same bytes %.1f)\n", median (save), median (saveRatio));
    const auto perRecord = (double) kestro::JsonWriter::toMultiLineText (historyRecord (1)).size();
    std::printf ("per history record: about %.0f bytes of text, %.0f on disk; text and compress %.1f us\n",
                 perRecord,
                 perRecord * (double) compressed.getSize() / (double) text.size(),
                 (median (ourText) + median (pieces)) * 1000.0 * perRecord / (double) text.size());

    folder.deleteRecursively();
    return 0;
}
