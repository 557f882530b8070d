/*
 * Scans for installed plug-ins, either through all configured folders with a pool of jobs or just
 * for files named after given products, one by one on the calling thread. Both ways fill the same
 * known-plug-in list, whose custom scanner does the loading, and ScanRecords then turns that list
 * into the result. A scan clears the list before filling it and no lock covers the whole pass, so
 * scans on one object must not overlap.
 */
#include "PluginScanner.h"
#include "JucePluginScanAdapter.h"
#include "ScanFolders.h"
#include "ScanJob.h"
#include "ScanKeys.h"

#include "account/ProductModel.h"
#include "platform/Folders.h"

#include <mutex>
#include <thread>

namespace backend
{
namespace
{
    constexpr int numScanJobs = 5;
    // Least time between two progress reports. The full scan sleeps longer than this on each pass,
    // so there the one-per-cent step is the real limit; it matters more for file lists that scan
    // quickly.
    constexpr int progressIntervalMs = 20;
    constexpr int pollIntervalMs = 50;
    constexpr int destroyWaitMs = 60000;

    juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

    /** Stops the pool's jobs and returns only when none runs any more: a running job still uses the
        pass's directory scanner and mutex and the list's custom scanner. The bound only decides
        when the delay is logged; each job notices the stop within one wait slice of the adapter. */
    void stopAllJobs (juce::ThreadPool& pool, int boundMs)
    {
        if (pool.removeAllJobs (true, boundMs))
            return;

        juce::Logger::writeToLog ("Plug-in scan jobs still running " + juce::String (boundMs) + " ms after the stop request; waiting for them");
        // A negative time-out waits without limit, which is what lets callers destroy the scanner
        // and mutex right after this returns.
        pool.removeAllJobs (true, -1);
    }
} // namespace

PluginScanner::PluginScanner (int cancelWait) : cancelWaitMs (cancelWait)
{
#if JUCE_PLUGINHOST_VST
    vst2Format = std::make_unique<juce::VSTPluginFormat>();
#endif
#if JUCE_PLUGINHOST_VST3
    vst3Format = std::make_unique<juce::VST3PluginFormat>();
#endif

    // Installed on the list itself, so the directory scanner and the direct scanAndAddFile calls
    // both go through it.
    knownList.setCustomScanner (std::make_unique<scanning::JucePluginScanAdapter>());
}

PluginScanner::~PluginScanner()
{
    // The pool is emptied before the custom scanner is removed, because running jobs still call
    // it. There is no pool when no full scan was ever run.
    if (scanPool != nullptr)
    {
        stopAllJobs (*scanPool, juce::jmax (cancelWaitMs, destroyWaitMs));
        scanPool.reset();
    }

    knownList.setCustomScanner (nullptr);
}

const char* PluginScanner::vst2Extension()
{
    return ".so";
}

juce::File PluginScanner::getScanTempFolder()
{
    return scanning::ScanFolders::getScanTempFolder();
}

// Turns one configured root into a folder, or into an empty File when it can't be used. "~/x" is
// resolved against the platform's home folder and an absolute path is taken as it is; a relative
// one such as "VST/x" gives nothing, and neither does a path that doesn't exist.
juce::File PluginScanner::expandRootPath (const juce::String& root)
{
    juce::File folder;

    if (root.startsWith ("~/"))
    {
        const auto home = kestro::platform::folder (kestro::platform::FolderKind::home);

        if (home == juce::File())
            return {};

        folder = home.getChildFile (root.fromFirstOccurrenceOf ("~/", false, false));
    }
    else if (juce::File::isAbsolutePath (root))
    {
        folder = juce::File (root);
    }

    return folder != juce::File() && folder.exists() ? folder : juce::File();
}

juce::Array<juce::File> PluginScanner::usableRoots (const juce::var& scanRoots, const juce::Identifier& group)
{
    juce::Array<juce::File> roots;

    // A missing group or a value that isn't an array gives no roots rather than an error, and the
    // caller then skips that format.
    if (auto* texts = scanRoots.getProperty (group, {}).getArray())
        for (const auto& text : *texts)
            if (auto root = expandRootPath (text.toString()); root != juce::File())
                roots.add (root);

    return roots;
}

// Builds the entries for a progress report or, with names given, for those products alone. The
// names must already be in lower case: the entry's name is lowered here and the comparison is
// case-sensitive.
juce::Array<juce::var> PluginScanner::entriesOfKnownList (const juce::StringArray* names) const
{
    juce::Array<juce::var> entries;

    for (const auto& d : knownList.getTypes())
    {
        auto entry = ScanRecords::entryForDescription (d, nullptr);

        if (entry.isVoid())
            continue;

        if (names != nullptr && ! names->contains (entry[ScanKeys::identity][ScanKeys::name].toString().toLowerCase()))
            continue;

        entries.add (entry);
    }

    return entries;
}

//==============================================================================
ScanOutcome PluginScanner::fullScan (const juce::var& settings, ScanOptions options, ScanProgress progress, ScanShouldCancel shouldCancel)
{
    auto scanResult = ScanRecords::beginScanResult();
    knownList.clear();

    // Made by the first full scan and kept for later ones; scans of single products never need it.
    if (scanPool == nullptr)
        scanPool = std::make_unique<kestro::JoiningThreadPool> (numScanJobs);

    const auto crashList = scanning::ScanFolders::crashList();

    const bool vst3 = options.scanVst3 && vst3Format != nullptr;
    const bool vst2 = options.scanVst2 && vst2Format != nullptr;
    const int n = (vst3 ? 1 : 0) + (vst2 ? 1 : 0);
    // Scanning gets the first 95 per cent, split evenly between the formats, and collecting the
    // results gets the rest. With two formats span is 0.475: the first covers 0 to 47.5 and the
    // second 47.5 to 95. The test for n avoids a division by zero when nothing is to be scanned.
    const float span = n > 0 ? 0.95f / (float) n : 0.0f;
    float base = 0.0f;
    juce::StringArray errors;

    if (vst3)
    {
        if (scanFormatDirectories (*vst3Format, ScanKeys::vst3, settings, crashList, errors, progress, shouldCancel, base, span))
            return ScanRecords::finishCancelled (scanResult);

        base += span;
    }

    if (vst2)
    {
        if (scanFormatDirectories (*vst2Format, ScanKeys::vst2, settings, crashList, errors, progress, shouldCancel, base, span))
            return ScanRecords::finishCancelled (scanResult);

        base += span;
    }

    ScanRecords::collectResults (knownList.getTypes(), progress, 0.95f, 0.05f, nullptr, errors, scanResult);
    return { juce::Result::ok(), scanResult };
}

// Runs one format's pass and returns true when it was cancelled; having no usable roots is not a
// cancellation. The jobs do the scanning while this thread polls for the stop request and reports
// progress.
bool PluginScanner::scanFormatDirectories (juce::AudioPluginFormat& format,
                                           const juce::Identifier& group,
                                           const juce::var& settings,
                                           const juce::File& crashList,
                                           juce::StringArray& errors,
                                           const ScanProgress& progress,
                                           const ScanShouldCancel& shouldCancel,
                                           float base,
                                           float span)
{
    if (shouldCancel && shouldCancel())
        return true;

    const auto roots = usableRoots (settings.getProperty (ScanKeys::scanRoots, {}), group);

    if (roots.isEmpty())
        return false;

    juce::FileSearchPath searchPath;

    for (const auto& root : roots)
        searchPath.add (root);

    // The jobs share this scanner and the mutex below, both local to this call, so no path may
    // return while a job is still in the pool.
    auto scanner = std::make_unique<juce::PluginDirectoryScanner> (knownList, format, searchPath, true, crashList, false);
    std::mutex scanLock;

    // The pool owns the jobs and deletes each one when it is done.
    for (int i = 0; i < numScanJobs; ++i)
        scanPool->addJob (new ScanJob (*scanner, scanLock, shouldCancel), true);

    auto lastReportMs = nowMs();
    float lastReported = -1.0f;

    // The count covers queued and running jobs, so zero means that none uses the scanner any more.
    while (scanPool->getNumJobs() > 0)
    {
        if (shouldCancel && shouldCancel())
        {
            stopAllJobs (*scanPool, cancelWaitMs);
            scanner.reset();
            return true;
        }

        if (progress && nowMs() - lastReportMs >= progressIntervalMs)
        {
            const auto v = scanner->getProgress() * span + base;

            // Starting lastReported at -1 lets the first report through; later ones need a change
            // of at least 0.01. With base and span both 0.475, half the files done gives 0.7125,
            // sent as 71.25.
            if (std::abs (v - lastReported) >= 0.01f || lastReported < 0.0f)
            {
                progress (v * 100.0f, entriesOfKnownList (nullptr));
                lastReportMs = nowMs();
                lastReported = v;
            }
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (pollIntervalMs));
    }

    // Read after the last job has gone, so no lock is needed. A cancelled pass returns earlier and
    // leaves its failures out.
    errors.addArray (scanner->getFailedFiles());
    scanner.reset();
    return false;
}

//==============================================================================
juce::StringArray PluginScanner::findProductCandidates (const kestro::licensing::ProductModel& product,
                                                        const juce::var& scanRoots,
                                                        ScanOptions options) const
{
    struct Kind
    {
        bool wanted;
        const juce::Identifier& group;
        juce::String extension;
    };

    // VST2 also depends on canScanVst2, while the other two follow the options alone. AAX files
    // are looked up too, but splitByExtension puts them in neither list, so they are never loaded.
    const Kind kinds[] = {
        { options.scanVst2 && canScanVst2(), ScanKeys::vst2, vst2Extension() },
        { options.scanVst3, ScanKeys::vst3, ".vst3" },
        { options.scanAax, ScanKeys::aax, ".aaxplugin" },
    };

    juce::StringArray candidates;

    for (const auto& kind : kinds)
    {
        if (! kind.wanted)
            continue;

        // Looks directly in each root, not in subfolders: the name "Echo" with the VST3 extension
        // matches Echo.vst3 in the root itself. A folder counts as existing too, as a VST3 bundle
        // is one.
        for (const auto& root : usableRoots (scanRoots, kind.group))
        {
            // The plug-in name comes from the web API: it may only ever name a direct child of a root.
            const auto child = kestro::platform::childNamed (root, product.pluginName + kind.extension);

            if (child != juce::File() && child.exists())
                candidates.add (child.getFullPathName());
        }
    }

    return candidates;
}

void PluginScanner::splitByExtension (const juce::StringArray& candidates, juce::StringArray& vst3Files, juce::StringArray& vst2Files)
{
    for (const auto& candidate : candidates)
    {
        const auto dot = candidate.lastIndexOfChar ('.');
        const auto separator = candidate.lastIndexOfChar ('/');
        // The dot must come after the last slash, or it belongs to a folder: "/a.vst3/plug" has no
        // extension, while "/x/Plug.VST3" gives ".vst3".
        const auto extension = dot > separator ? candidate.substring (dot).toLowerCase() : juce::String();

        if (! juce::File::isAbsolutePath (candidate))
            continue;

        if (extension == ".vst3")
            vst3Files.add (juce::File (candidate).getFullPathName());
        else if (extension == vst2Extension())
            vst2Files.add (juce::File (candidate).getFullPathName());
    }
}

// Scans the files in order on the calling thread and returns true when cancelled. Failures go into
// errors; names merely filters the progress reports. base is a reference, moved on by span once
// the files are done, so the next format's progress starts where this one ended.
bool PluginScanner::scanFileList (juce::AudioPluginFormat* format,
                                  const juce::StringArray& files,
                                  const ScanShouldCancel& shouldCancel,
                                  juce::StringArray& errors,
                                  const ScanProgress& progress,
                                  float span,
                                  float& base,
                                  const juce::StringArray* names)
{
    if (files.isEmpty())
        return false;

    if (shouldCancel && shouldCancel())
        return true;

    juce::StringArray toScan;

    // A format that wasn't built in is null and leaves toScan empty, so the return below keeps the
    // loop from dereferencing it.
    if (format != nullptr)
    {
        for (const auto& text : files)
        {
            const auto path = juce::File::isAbsolutePath (text) ? juce::File (text).getFullPathName() : juce::String();

            // Compared after the path is normalised, so two spellings of one file are scanned
            // once.
            if (path.isNotEmpty() && format->fileMightContainThisPluginType (path) && ! toScan.contains (path))
                toScan.add (path);
        }
    }

    if (toScan.isEmpty())
        return false;

    auto lastReportMs = nowMs();
    float lastReported = -1.0f;
    int done = 0;

    for (const auto& file : toScan)
    {
        // Checked before each file, so types found up to then stay in the list when the scan
        // stops.
        if (shouldCancel && shouldCancel())
            return true;

        juce::OwnedArray<juce::PluginDescription> found;

        // False also means that the file held no plug-in type, so such a file is listed among the
        // errors.
        if (! knownList.scanAndAddFile (file, false, found, *format))
            errors.add (file);

        ++done;

        if (progress && nowMs() - lastReportMs >= progressIntervalMs)
        {
            const auto v = (float) done / (float) toScan.size() * span + base;

            if (std::abs (v - lastReported) >= 0.01f || lastReported < 0.0f)
            {
                progress (v * 100.0f, entriesOfKnownList (names));
                lastReportMs = nowMs();
                lastReported = v;
            }
        }
    }

    base += span;
    return false;
}

ScanOutcome PluginScanner::scanProducts (const std::vector<std::shared_ptr<kestro::licensing::ProductModel>>& products,
                                         const juce::var& scanRoots,
                                         ScanOptions options,
                                         ScanProgress progress,
                                         ScanShouldCancel shouldCancel)
{
    auto scanResult = ScanRecords::beginScanResult();

    juce::StringArray candidates;

    for (const auto& product : products)
        if (product != nullptr)
            for (const auto& c : findProductCandidates (*product, scanRoots, options))
                candidates.addIfNotAlreadyThere (c);

    // Leaves before the list is cleared, so the types of an earlier scan stay in it when no
    // product file exists.
    if (candidates.isEmpty())
        return ScanRecords::finishEmpty (scanResult);

    juce::StringArray names;

    // Lower case, as entriesOfKnownList expects; empty names are left out.
    for (const auto& product : products)
        if (product != nullptr)
            if (const auto name = product->pluginName.toLowerCase(); name.isNotEmpty())
                names.addIfNotAlreadyThere (name);

    knownList.clear();

    juce::StringArray vst3Files, vst2Files;
    splitByExtension (candidates, vst3Files, vst2Files);

    const int n = (vst3Files.isEmpty() ? 0 : 1) + (vst2Files.isEmpty() ? 0 : 1);
    const float span = n > 0 ? 0.95f / (float) n : 0.0f;
    float base = 0.0f;
    juce::StringArray errors;

    // scanAndAddFile doesn't mark the end of a scan, so each way out after the first file must
    // call scanFinished, which stops the worker. In a full scan the directory scanner does this
    // when it is destroyed.
    const auto finish = [this] (ScanOutcome outcome)
    {
        knownList.scanFinished();
        return outcome;
    };

    // A cancelled VST3 list short-circuits the test, so the VST2 files aren't started.
    if (scanFileList (vst3Format.get(), vst3Files, shouldCancel, errors, progress, span, base, &names)
        || scanFileList (vst2Format.get(), vst2Files, shouldCancel, errors, progress, span, base, &names))
        return finish (ScanRecords::finishCancelled (scanResult));

    auto finished = ScanRecords::collectProductResults (knownList.getTypes(), names, errors, progress, shouldCancel, scanResult);
    // Collecting can be cancelled as well, and the result object tells; without the property it
    // counts as complete.
    const auto wasCancelled = (bool) finished.getProperty (ScanKeys::cancelled, false);

    return finish ({ wasCancelled ? juce::Result::fail ("Scan cancelled") : juce::Result::ok(), finished });
}

// Scans for a single product without progress reports. The product itself is handed to
// collectResults, unlike in scanProducts, which works from a list of names.
ScanOutcome PluginScanner::scanTargeted (kestro::licensing::ProductModel& product,
                                         const juce::var& scanRoots,
                                         ScanOptions options,
                                         ScanShouldCancel shouldCancel)
{
    auto scanResult = ScanRecords::beginScanResult();
    const auto candidates = findProductCandidates (product, scanRoots, options);

    if (candidates.isEmpty())
        return ScanRecords::finishEmpty (scanResult);

    knownList.clear();

    juce::StringArray vst3Files, vst2Files;
    splitByExtension (candidates, vst3Files, vst2Files);

    const int n = (vst3Files.isEmpty() ? 0 : 1) + (vst2Files.isEmpty() ? 0 : 1);
    const float span = n > 0 ? 0.95f / (float) n : 0.0f;
    float base = 0.0f;
    juce::StringArray errors;

    // With an empty progress function, span and base have no visible effect here.
    if (scanFileList (vst3Format.get(), vst3Files, shouldCancel, errors, {}, span, base, nullptr)
        || scanFileList (vst2Format.get(), vst2Files, shouldCancel, errors, {}, span, base, nullptr))
    {
        knownList.scanFinished();
        return ScanRecords::finishCancelled (scanResult);
    }

    ScanRecords::collectResults (knownList.getTypes(), {}, 0.0f, 1.0f, &product, errors, scanResult);
    knownList.scanFinished();
    return { juce::Result::ok(), scanResult };
}
} // namespace backend
