#pragma once

#include "platform/FileLock.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace backend
{

/** Polled before every entry and every block; true means stop. May be empty. */
using ZipCancelCallback = std::function<bool()>;

/** The result of one archive extraction. It owns its extraction folder: the folder and
    everything in it is deleted when the result is released. Move-only, so exactly one
    object owns a folder; the owner lock beside the folder tells the start-up clean-up of
    any program that the folder is in use.
*/
struct ZipExtraction
{
    juce::File folder;
    juce::String error;
    bool cancelled = false;
    std::unique_ptr<kestro::platform::FileLock> ownerLock;

    ZipExtraction() = default;
    ~ZipExtraction();

    ZipExtraction (ZipExtraction&& other) noexcept;
    ZipExtraction& operator= (ZipExtraction&& other) noexcept;

    ZipExtraction (const ZipExtraction&) = delete;
    ZipExtraction& operator= (const ZipExtraction&) = delete;

    /** The folder when the extraction succeeded and the folder still exists; otherwise empty. */
    juce::File getExtractedFolder() const;

    /** Deletes the folder (never following links) and forgets it. */
    void cleanup();
};

/** Unpacks the archive into a fresh folder below the private temporary root.
    Runs on the calling thread and blocks until done.
*/
ZipExtraction extractZip (const juce::String& zipPath, const ZipCancelCallback& shouldCancel);

/** <private temp>/Kestro/Kestro Installer; empty when the platform cannot give a private temp. */
juce::File extractionTempRoot();

/** <extraction temp root>/extracted-archives, where each extraction gets its folder. */
juce::File extractionFolderRoot();

/** Creates the extraction root and a fresh, uniquely named folder below it, owned (locked) by
    the extraction before the folder exists. */
juce::File createExtractionFolder (ZipExtraction& owner, juce::String& errorOut);

/** True for names that could write outside the extraction folder. */
bool isUnsafeEntryPath (const juce::String& entryName);

/** "Unzip cancelled by user." when the callback is set and says stop, else empty. */
juce::String unzipCancelledError (const ZipCancelCallback& shouldCancel);

/** Writes every entry of the archive into folder; returns the first error, empty on success. */
juce::String extractEntries (const juce::String& zipPath, const juce::File& folder, const ZipCancelCallback& shouldCancel);

} // namespace backend
