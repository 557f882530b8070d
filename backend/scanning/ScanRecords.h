#pragma once

#include "ScanOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestro::licensing
{
struct ProductModel;
}

namespace backend
{
/** Builds scan results and plug-in entries from plug-in descriptions. */
struct ScanRecords
{
    static juce::var makePluginEntry (const juce::PluginDescription& description);
    static juce::var makeIdentity (const juce::PluginDescription& description);

    /** The entry of one of the maker's plug-ins, or void. With a target, only an entry named like the
            target's plug-in is kept, and the target's plug-in description is set from it. */
    static juce::var entryForDescription (const juce::PluginDescription& description,
                                          kestro::licensing::ProductModel* target);

    static juce::var beginScanResult();
    static ScanOutcome finishCancelled (juce::var scanResult);
    static ScanOutcome finishEmpty (juce::var scanResult);

    static juce::var collectResults (const juce::Array<juce::PluginDescription>& descriptions,
                                     const ScanProgress& progress,
                                     float base,
                                     float span,
                                     kestro::licensing::ProductModel* target,
                                     const juce::StringArray& errors,
                                     juce::var scanResult);

    /** Keeps only entries whose lower-cased name is one of names; stops early when asked. */
    static juce::var collectProductResults (const juce::Array<juce::PluginDescription>& descriptions,
                                            const juce::StringArray& names,
                                            const juce::StringArray& errors,
                                            const ScanProgress& progress,
                                            const ScanShouldCancel& shouldCancel,
                                            juce::var scanResult);

    /** Entry order: format, then path (or "identifier" when both paths are empty). */
    static bool compareEntries (const juce::var& a, const juce::var& b);

    /** The format name of an entry: "vst" -> "vst2", "audiounit"/"au" -> "au", others lower-cased. */
    static juce::String entryFormatName (const juce::String& juceFormatName);

    /** The file whose size and time stand for a plug-in: the path itself, or for a bundle folder the
            largest shared library below it. */
    static juce::File examinedFile (const juce::File& pluginPath);

    static juce::String timestamp (juce::Time time);
};
} // namespace backend
