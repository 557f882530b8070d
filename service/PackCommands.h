#pragma once

#include "service/PeerContext.h"
#include "service/PipeReply.h"
#include "service/PresetReadBudget.h"
#include "service/RequestLog.h"
#include "service/ServiceContext.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace backend::installer
{
/** Preset pack install and uninstall and expansion pack uninstall. The handlers
        check the request and the paths; the operations do the work and return an empty
        text on success, otherwise the text of the reply (a refusal text: status 6). Packs are only ever placed in
        "<common app data>/Kestro/<name>/Patches", and read from the caller's own area.
    */
class PackCommands
{
public:
    explicit PackCommands (ServiceContext& context);

    PipeReply installPresetPack (const PeerContext& peer, const juce::MemoryBlock& payload);
    PipeReply uninstallPresetPack (const PeerContext& peer, const juce::MemoryBlock& payload);
    PipeReply uninstallExpansionPack (const PeerContext& peer, const juce::MemoryBlock& payload);

    using IsCancelled = std::function<bool()>;

    juce::String installPresetPackFiles (const PeerContext& peer, const juce::File& source, const juce::File& destination, const IsCancelled& isCancelled);
    juce::String uninstallPresetPackByCollection (const PeerContext& peer, const juce::File& library, const juce::String& collection, const juce::File& content, const IsCancelled& isCancelled);
    juce::String uninstallPresetPackFromLibrary (const PeerContext& peer, const juce::File& library, const juce::String& collection, const IsCancelled& isCancelled);
    juce::String uninstallExpansionPackFile (const PeerContext& peer, const juce::File& pack, const juce::File& patches, const IsCancelled& isCancelled);

    /** Opens the folder to the users' group (inside common app data; in the caller's
            own area nothing needs granting) and leaves an empty ".scan" marker in it.
        */
    juce::String grantAccessAndMarkForScan (const PeerContext& peer, const juce::File& folder);

    /** At start: removes the staged collections an interrupted install left in every
            preset folder.
        */
    void sweepStagedCollections();

private:
    void logUnswept (const juce::StringArray& unswept) const;
    PipeReply finish (const PeerContext& peer, const juce::String& result) const;
    /** The valid preset in a file of one of the areas (invalid tree otherwise), its cost
            charged to the caller's budget, within what is left of it (an invalid tree once
            that is exhausted); bytes, when given, receive exactly what was read and checked.
        */
    juce::ValueTree readPreset (const PeerContext& peer, const juce::File& file, int areas, const IsCancelled& isCancelled, PresetReadBudget& budget, juce::MemoryBlock* bytes = nullptr) const;
    /** The preset files below a folder, the walk charged to the budget; none, and the
            budget exhausted, when the folder holds more than it may list.
        */
    juce::Array<juce::File> findPresetFiles (const kestro::platform::SafeFs::Location& folder, PresetReadBudget& budget) const;

    /** The library's tree (invalid when damaged or when the budget ran out), charged. */
    juce::ValueTree readLibrary (const kestro::platform::SafeFs::Location& library, const IsCancelled& isCancelled, PresetReadBudget& budget) const;

    bool mayDeleteLibraryEntry (const PeerContext& peer, const juce::File& file) const;

    /** True when nothing is at path because it, or a folder on the way, is missing. */
    bool isGone (const PeerContext& peer, const juce::File& path, int areas) const;

    ServiceContext& context;
    RequestLog requestLog; // the request this object serves
};
} // namespace backend::installer
