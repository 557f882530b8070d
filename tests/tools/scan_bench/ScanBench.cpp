// Measures what scanning a plug-in file in the scan worker costs over loading it in this process.
//
//   kestro-scan-bench [files=20] [rounds=3]
//
// Copies the fixture plug-in into a fresh folder <files> times, then per round:
//   in process:     VST3PluginFormat::findAllTypesForFile on every copy
//   out of process: the scanner's known-plug-in list with the worker adapter (one worker per round,
//                   as a scan has), which also makes the worker's check instance
// and prints the median milliseconds per file of both and their difference.
#include "backend/scanning/JucePluginScanAdapter.h"
#include "backend/scanning/ScanWorkerEntry.h"
#include "platform/Folders.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

namespace
{
juce::StringArray makeCopies (const juce::File& folder, int count)
{
    const auto fixture = juce::File (KESTRO_BIN_DIR).getChildFile ("vst3-fixtures/FixtureSynth.vst3");
    juce::StringArray paths;

    for (int i = 0; i < count; ++i)
    {
        const auto name = "Bench" + juce::String (i).paddedLeft ('0', 3);
        const auto bundle = folder.getChildFile (name + ".vst3");
        fixture.copyDirectoryTo (bundle);
        const auto binaries = bundle.getChildFile ("Contents/x86_64-linux");
        binaries.getChildFile ("FixtureSynth.so").moveFileTo (binaries.getChildFile (name + ".so"));
        paths.add (bundle.getFullPathName());
    }

    return paths;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

/** Runs work on a thread while this (message) thread dispatches messages. */
void runOffMessageThread (std::function<void()> work)
{
    std::atomic<bool> done { false };
    juce::Thread::launch ([&]
                          {
            work();
            done = true; });

    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::StringArray args (argv + 1, argc - 1);

    if (backend::scanning::runScanWorkerIfRequested (args.joinIntoString (" ")))
        return 0;

    const auto numFiles = juce::jmax (1, args[0].getIntValue() > 0 ? args[0].getIntValue() : 20);
    const auto rounds = juce::jmax (1, args[1].getIntValue() > 0 ? args[1].getIntValue() : 3);

    if (! juce::File (KESTRO_BIN_DIR).getChildFile ("vst3-fixtures/FixtureSynth.vst3").isDirectory())
    {
        std::fprintf (stderr, "kestro-scan-bench: build the fixture plug-in first\n");
        return 1;
    }

    const auto temp = kestro::platform::privateTemp();

    if (temp == juce::File())
    {
        std::fprintf (stderr, "kestro-scan-bench: no private temporary folder\n");
        return 1;
    }

    const auto folder = temp.getNonexistentChildFile ("scan-bench-", "", false);
    folder.createDirectory();
    const auto files = makeCopies (folder, numFiles);

    std::vector<double> inProcess, inProcessWithInstance, outOfProcess;
    int found = 0, foundOut = 0;

    for (int round = 0; round < rounds; ++round)
    {
        juce::VST3PluginFormat format;

        auto start = juce::Time::getMillisecondCounterHiRes();
        found = 0;

        for (const auto& f : files)
        {
            juce::OwnedArray<juce::PluginDescription> types;
            format.findAllTypesForFile (types, f);
            found += types.size();
        }

        inProcess.push_back ((juce::Time::getMillisecondCounterHiRes() - start) / numFiles);

        // What the worker does per file: also make and drop an instance of the first type.
        start = juce::Time::getMillisecondCounterHiRes();

        for (const auto& f : files)
        {
            juce::OwnedArray<juce::PluginDescription> types;
            format.findAllTypesForFile (types, f);
            juce::String error;

            if (! types.isEmpty())
                format.createInstanceFromDescription (*types.getFirst(), 44100.0, 0, error).reset();
        }

        inProcessWithInstance.push_back ((juce::Time::getMillisecondCounterHiRes() - start) / numFiles);

        juce::KnownPluginList list;
        list.setCustomScanner (std::make_unique<backend::scanning::JucePluginScanAdapter>());

        runOffMessageThread ([&]
                             {
            start = juce::Time::getMillisecondCounterHiRes();
            foundOut = 0;

            for (const auto& f : files)
            {
                juce::OwnedArray<juce::PluginDescription> types;
                list.scanAndAddFile (f, false, types, format);
                foundOut += types.size();
            }

            list.scanFinished();
            outOfProcess.push_back ((juce::Time::getMillisecondCounterHiRes() - start) / numFiles); });
    }

    const auto in = median (inProcess), out = median (outOfProcess);
    std::printf ("files %d, rounds %d, descriptions in/out %d/%d\n", numFiles, rounds, found, foundOut);
    std::printf ("in-process findAllTypesForFile: %.2f ms/file\n", in);
    std::printf ("in-process, with check instance: %.2f ms/file\n", median (inProcessWithInstance));
    std::printf ("out-of-process scan (worker):   %.2f ms/file\n", out);
    std::printf ("overhead:                       %.2f ms/file\n", out - in);

    folder.deleteRecursively();
    return foundOut == found ? 0 : 1;
}
