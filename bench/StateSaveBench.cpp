// Saves a large state and prints, as medians of interleaved rounds, the parts of a save and the
// ratios the goals are about: a save after a job within 3 x (a program's first save within 5 x)
// a plain write of the same bytes with the same durability (temporary file, sync, rename,
// folder sync). Each round a job finishes first (one record more in the history), as between
// two saves of a running program. Parts: the JSON text
// (JUCE's writer, ours written whole, ours reusing the last save's text; all the same bytes),
// compressing it (one stream, in pieces, reusing the last save's pieces), the plain write, a
// save after a job finished, and a program's first save: its store loads the file, the saving
// thread primes it right after the load (timed apart, with the heap it keeps), a job finishes
// and the store saves; the same without priming for comparison. The plain write, the save and
// the first save take turns in a rotating order.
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
#include "shared/CompressedValueTree.h"
#include "shared/JsonWriter.h"
#include "shared/ParallelDeflate.h"
#include "support/Memory.h"
#include "support/StateStoreAccess.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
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

std::string inflated (const juce::MemoryBlock& stream)
{
    juce::MemoryBlock out;
    kestro::CompressedValueTree::inflate (stream.getData(), stream.getSize(), out, 256 * 1024 * 1024);
    return std::string (static_cast<const char*> (out.getData()), out.getSize());
}

void finishJob (backend::StateStore& store, const juce::String& title, int productId = 100)
{
    const auto record = backend::createJobRecord ("download", productId, title);
    store.addActiveJob (record);
    store.markJobCompleted (record["jobId"].toString());
}

juce::String loadAverage()
{
    return juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false);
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
        backend::StateStoreAccess::document (store) = makeState (historyRecords, plugins);
    }

    // The store's own writer and compressor are private: a pair like them follows the same
    // document, for the parts of a save.
    kestro::JsonWriter writer;
    kestro::ParallelDeflate compressor (Z_DEFAULT_COMPRESSION);
    store.save();
    writer.write (backend::StateStoreAccess::document (store));
    compressor.compressReusing (writer.write (backend::StateStoreAccess::document (store)).data(), writer.write (backend::StateStoreAccess::document (store)).size() + 1, {});

    const auto written = folder.getChildFile ("same-bytes.kestro");
    std::vector<double> juceText, wholeText, reusedText, compress, pieces, reusedPieces, write, firstSave, save, firstRatio, saveRatio;
    std::vector<double> loadTime, primeTime, primeHeap, documentHeap, unprimedSave, unprimedRatio, savedHeap;
    std::vector<double> freshBytes;
    std::string text;
    juce::MemoryBlock saved;
    const auto startLoad = loadAverage();

    for (int round = 0; round < rounds; ++round)
    {
        // A job finishes between two saves.
        finishJob (store, "Finished " + juce::String (round), 100 + round);

        const auto reference = juce::JSON::toString (backend::StateStoreAccess::document (store), false, 15);
        text = kestro::JsonWriter::toMultiLineText (backend::StateStoreAccess::document (store));

        if (text != reference.toStdString())
        {
            std::fprintf (stderr, "the two writers disagree\n");
            return 1;
        }

        const auto j = millisecondsOf ([&]
                                       { juce::JSON::toString (backend::StateStoreAccess::document (store), false, 15); });
        const auto o = millisecondsOf ([&]
                                       { kestro::JsonWriter::toMultiLineText (backend::StateStoreAccess::document (store)); });
        const auto c = millisecondsOf ([&]
                                       { backend::compressText (reference); });
        const auto p = millisecondsOf ([&]
                                       { kestro::ParallelDeflate::compress (text.data(), text.size() + 1, Z_DEFAULT_COMPRESSION); });

        const std::string* reusing = nullptr;
        juce::MemoryBlock stream;
        const auto r = millisecondsOf ([&]
                                       { reusing = &writer.write (backend::StateStoreAccess::document (store)); });
        const auto rp = millisecondsOf ([&]
                                        { stream = compressor.compressReusing (reusing->data(), reusing->size() + 1, writer.getSharedRuns()); });

        if (*reusing != text || inflated (stream) != std::string (text.data(), text.size() + 1))
        {
            std::fprintf (stderr, "the reused text or stream differs from the whole one\n");
            return 1;
        }

        // The plain write of the saved bytes and the saves, in turns first and second.
        double w = 0, s = 0, f = 0;
        const auto saveNow = [&]
        {
            juce::Result result = juce::Result::ok();
            s = millisecondsOf ([&]
                                { result = store.save(); });

            if (result.failed())
                std::fprintf (stderr, "save failed: %s\n", result.getErrorMessage().toRawUTF8());
            saved.reset();
            store.file.loadFileAsData (saved);
        };
        const auto writeNow = [&]
        {
            w = millisecondsOf ([&]
                                { kestro::platform::replaceFileAtomically (written, saved, 0664); });
        };
        // A program starting on the saved file, in a folder of its own: a save takes in what
        // other programs saved to its file, which would change what the measured store saves.
        const auto ownCopyOfTheFile = [&]
        {
            const auto copy = folder.getChildFile ("first").getChildFile (store.file.getFileName());
            copy.getParentDirectory().deleteRecursively();
            copy.getParentDirectory().createDirectory();
            store.file.copyFileTo (copy);
            return copy;
        };
        double loadMs = 0, primeMs = 0, unprimedMs = 0, keptBytes = 0, documentBytes = 0, keptAfterSaveBytes = 0;
        bool firstHoldsItsDocument = false;
        const auto firstSaveNow = [&]
        {
            // A program's first save: its store loads the file, is primed by the saving thread
            // and saves after a job finished.
            const auto heapBefore = kestro::bench::heapBytes();
            backend::StateStore started (ownCopyOfTheFile());
            loadMs = millisecondsOf ([&]
                                     { started.load(); });
            const auto heapLoaded = kestro::bench::heapBytes();
            primeMs = millisecondsOf ([&]
                                      { started.prime(); });
            keptBytes = kestro::bench::heapBytes() - heapLoaded;
            documentBytes = heapLoaded - heapBefore;
            finishJob (started, "First save");
            f = millisecondsOf ([&]
                                { started.save(); });
            keptAfterSaveBytes = kestro::bench::heapBytes() - heapLoaded;
            juce::MemoryBlock first;
            started.file.loadFileAsData (first);
            firstHoldsItsDocument = inflated (first) == kestro::JsonWriter::toMultiLineText (backend::StateStoreAccess::document (started)) + '\0';
        };
        const auto unprimedSaveNow = [&]
        {
            backend::StateStore started (ownCopyOfTheFile());
            started.load();
            finishJob (started, "First save, not primed");
            unprimedMs = millisecondsOf ([&]
                                         { started.save(); });
        };

        if (round == 0)
            saveNow();

        // The measures take turns: each goes first, second and third in some round, both ways round.
        std::vector<std::function<void()>> turns { writeNow, saveNow, firstSaveNow, unprimedSaveNow };
        std::rotate (turns.begin(), turns.begin() + round % (int) turns.size(), turns.end());

        if (round % 2 == 1)
            std::reverse (turns.begin(), turns.end());

        for (auto& turn : turns)
            turn();

        if (! firstHoldsItsDocument)
        {
            std::fprintf (stderr, "the first save does not hold its document's text (round %d)\n", round);
            return 1;
        }

        // The save trims the history to its bound, so the document as the save left it.
        if (const auto want = kestro::JsonWriter::toMultiLineText (backend::StateStoreAccess::document (store)) + '\0'; inflated (saved) != want)
        {
            const auto got = inflated (saved);
            size_t at = 0;
            while (at < got.size() && at < want.size() && got[at] == want[at])
                ++at;
            std::fprintf (stderr, "the saved file does not hold the document's text (round %d, %zu vs %zu, differs at %zu)\n", round, got.size(), want.size(), at);
            return 1;
        }

        juceText.push_back (j);
        wholeText.push_back (o);
        reusedText.push_back (r);
        compress.push_back (c);
        pieces.push_back (p);
        reusedPieces.push_back (rp);
        freshBytes.push_back ((double) compressor.getFreshBytes());
        write.push_back (w);
        save.push_back (s);
        firstSave.push_back (f);
        saveRatio.push_back (s / w);
        firstRatio.push_back (f / w);
        loadTime.push_back (loadMs);
        primeTime.push_back (primeMs);
        primeHeap.push_back (keptBytes);
        savedHeap.push_back (keptAfterSaveBytes);
        documentHeap.push_back (documentBytes);
        unprimedSave.push_back (unprimedMs);
        unprimedRatio.push_back (unprimedMs / w);
    }

    std::printf ("state: %d history records, %d plug-ins; text %.2f MB, file %.3f MB; %d rounds, medians; load %s -> %s\n",
                 backend::StateStoreAccess::document (store)["jobs"]["history"].size(),
                 backend::StateStoreAccess::document (store)["scans"]["latest"]["results"]["plugins"].size(),
                 (double) text.size() / 1.0e6,
                 (double) saved.getSize() / 1.0e6,
                 rounds,
                 startLoad.toRawUTF8(),
                 loadAverage().toRawUTF8());
    std::printf ("JSON text, JUCE's writer:            %8.2f ms\n", median (juceText));
    std::printf ("JSON text, ours, whole:              %8.2f ms\n", median (wholeText));
    std::printf ("JSON text, ours, reusing last save:  %8.2f ms\n", median (reusedText));
    std::printf ("compress, one stream:                %8.2f ms\n", median (compress));
    std::printf ("compress, in pieces, whole:          %8.2f ms\n", median (pieces));
    std::printf ("compress, reusing last save's pieces:%8.2f ms   (%.0f KB compressed afresh)\n", median (reusedPieces), median (freshBytes) / 1024.0);
    std::printf ("plain write (temp, sync, rename):    %8.2f ms\n", median (write));
    std::printf ("load of the file at start:           %8.2f ms   (document %.1f MB of heap)\n", median (loadTime), median (documentHeap) / 1.0e6);
    std::printf ("priming on the saving thread:        %8.2f ms   (keeps %.1f MB of heap for the saves)\n", median (primeTime), median (primeHeap) / 1.0e6);
    std::printf ("first save of a program, primed:     %8.2f ms   (save / write of the same bytes %.1f; goal <= 5; then keeps %.1f MB)\n", median (firstSave), median (firstRatio), median (savedHeap) / 1.0e6);
    std::printf ("first save, not primed:              %8.2f ms   (save / write of the same bytes %.1f)\n", median (unprimedSave), median (unprimedRatio));
    std::printf ("save after a job finished:           %8.2f ms   (save / write of the same bytes %.1f; goal <= 3)\n", median (save), median (saveRatio));

    folder.deleteRecursively();
    return 0;
}
