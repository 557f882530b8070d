#pragma once

#include "ScanRecords.h"
#include "shared/JoiningThreadPool.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace kestro::licensing
{
struct ProductModel;
}

namespace backend
{
/** Finds the maker's plug-ins on this computer and describes them as scan results.

        Plug-in files are examined only by the out-of-process scan worker (the known-plug-in list's custom
        scanner). Scans never overlap: each runs on its caller's thread (the job manager's), the full scan
        with a pool of its own for the files.
    */
class PluginScanner
{
public:
    using ScanOptions = backend::ScanOptions;

    /** cancelWaitMs: how long a cancelled full scan waits for its jobs before it logs that they are
            late; it waits for them all the same, since they use the pass's directory scanner. */
    explicit PluginScanner (int cancelWaitMs = defaultCancelWaitMs);
    ~PluginScanner();

    static constexpr int defaultCancelWaitMs = 10000;

    /** Scans every file of the chosen formats below the roots in settings["scanRoots"]. */
    ScanOutcome fullScan (const juce::var& settings, ScanOptions options, ScanProgress progress, ScanShouldCancel shouldCancel);

    /** Scans only the files named after the products' plug-in names directly inside the roots. */
    ScanOutcome scanProducts (const std::vector<std::shared_ptr<kestro::licensing::ProductModel>>& products,
                              const juce::var& scanRoots,
                              ScanOptions options,
                              ScanProgress progress,
                              ScanShouldCancel shouldCancel);

    /** Scans one product's files; the product's plug-in description receives the matching description. */
    ScanOutcome scanTargeted (kestro::licensing::ProductModel& product,
                              const juce::var& scanRoots,
                              ScanOptions options,
                              ScanShouldCancel shouldCancel);

    /** The existing files or bundles named after the product's plug-in name in the roots of the set formats. */
    juce::StringArray findProductCandidates (const kestro::licensing::ProductModel& product,
                                             const juce::var& scanRoots,
                                             ScanOptions options) const;

    /** Splits candidates into VST3 bundles and VST2 libraries; other kinds are dropped. */
    static void splitByExtension (const juce::StringArray& candidates, juce::StringArray& vst3Files, juce::StringArray& vst2Files);

    /** A root text as a folder ("~/" is the home folder); an empty File when it doesn't exist. */
    static juce::File expandRootPath (const juce::String& root);

    /** The usable roots of one format group of a roots object, in order. */
    static juce::Array<juce::File> usableRoots (const juce::var& scanRoots, const juce::Identifier& group);

    /** The scan temporary folder. */
    static juce::File getScanTempFolder();

    /** The file name extension of a VST2 plug-in on this platform. */
    static const char* vst2Extension();

    /** False where VST2 can't be hosted: the VST2 flag then acts as clear. */
    bool canScanVst2() const noexcept { return vst2Format != nullptr; }

    juce::KnownPluginList& getKnownList() noexcept { return knownList; }

private:
    bool scanFormatDirectories (juce::AudioPluginFormat& format,
                                const juce::Identifier& group,
                                const juce::var& settings,
                                const juce::File& crashList,
                                juce::StringArray& errors,
                                const ScanProgress& progress,
                                const ScanShouldCancel& shouldCancel,
                                float base,
                                float span);

    bool scanFileList (juce::AudioPluginFormat* format,
                       const juce::StringArray& files,
                       const ScanShouldCancel& shouldCancel,
                       juce::StringArray& errors,
                       const ScanProgress& progress,
                       float span,
                       float& base,
                       const juce::StringArray* names);

    juce::Array<juce::var> entriesOfKnownList (const juce::StringArray* names) const;

    const int cancelWaitMs;
    juce::KnownPluginList knownList;
    std::unique_ptr<kestro::JoiningThreadPool> scanPool;
    std::unique_ptr<juce::AudioPluginFormat> vst2Format;
    std::unique_ptr<juce::AudioPluginFormat> vst3Format;

    JUCE_DECLARE_NON_COPYABLE (PluginScanner)
};
} // namespace backend
