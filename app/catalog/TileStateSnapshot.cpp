/*
 * Answers questions about one state document: a product's current job and download record, and
 * whether its files are still on the disk. The constructor indexes jobs and records by product id
 * at once; scan roots, the application data folder and plug-in checks are worked out on the first
 * question and kept in mutable members, without a lock. Disk questions go through folderPass when
 * the snapshot was given folder contents and to the disk itself otherwise, and the two ways are
 * meant to agree.
 */
#include "TileStateSnapshot.h"

#include "ProductTileStateResolver.h"
#include "app/DownloadRecords.h"
#include "backend/StateIds.h"
#include "backend/StateStore.h"
#include "backend/scanning/PluginScanner.h"
#include "backend/scanning/ScanKeys.h"
#include "platform/Folders.h"

#include <atomic>

namespace ids = backend::StateIds;
namespace keys = backend::ScanKeys;

TileStateSnapshot::TileStateSnapshot (const juce::var& stateToIndex, FolderContents* folders)
    : state (stateToIndex), downloadRecords (findDownloadRecordsByProduct (stateToIndex))
{
    if (folders != nullptr)
        folderPass.emplace (*folders);

    for (const auto& [productId, jobs] : backend::findActiveJobsByProduct (state))
        currentJobs.emplace (productId, backend::selectCurrentJob (jobs));
}

juce::uint64 TileStateSnapshot::nextLook() noexcept
{
    // Snapshots of a refresh are taken on the catalog's worker.
    static std::atomic<juce::uint64> looks { 0 };
    // Adding and reading are one atomic step, so snapshots made at the same time on two threads
    // get different numbers; the first gets 1.
    return ++looks;
}

const std::map<juce::String, juce::Array<juce::File>>& TileStateSnapshot::getPluginRoots() const
{
    if (pluginRoots.has_value())
        return *pluginRoots;

    // Put in place before it is filled, so a state without scan roots leaves an empty map that
    // counts as looked up and is not read again.
    auto& byFormat = pluginRoots.emplace();

    if (const auto* formats = state[ids::settings][ids::scanRoots].getDynamicObject())
    {
        for (const auto& [format, texts] : formats->getProperties())
        {
            const auto* array = texts.getArray();

            if (array == nullptr)
                continue;

            auto& roots = byFormat[format.toString()];

            // A text that expands to an empty File is left out, as there is no folder to look in.
            for (const auto& text : *array)
                if (const auto root = backend::PluginScanner::expandRootPath (text.toString()); root != juce::File())
                    roots.add (root);
        }
    }

    return byFormat;
}

juce::var TileStateSnapshot::getCurrentJob (int productId) const
{
    const auto found = currentJobs.find (productId);
    return found != currentJobs.end() ? found->second : juce::var();
}

juce::var TileStateSnapshot::getDownloadRecord (int productId) const
{
    const auto found = downloadRecords.find (productId);
    return found != downloadRecords.end() ? found->second : juce::var();
}

bool TileStateSnapshot::areDownloadedFilesPresent (const juce::var& record) const
{
    if (! folderPass.has_value())
        return ::areDownloadedFilesPresent (record);

    // A thousand records' files sit in a few download folders.
    return ::areDownloadedFilesPresent (record, [this] (const juce::File& file)
                                        { return folderPass->existsAsFile (file.getParentDirectory(), file.getFileName()); });
}

size_t TileStateSnapshot::HashFormatAndName::operator() (const FormatAndName& key) const noexcept
{
    return std::hash<juce::String>() (key.format) * 31 + std::hash<juce::String>() (key.name);
}

bool TileStateSnapshot::isPluginFileOnDisk (const juce::var& match) const
{
    const auto format = match[keys::format].toString();

    if (format.isEmpty())
        return false;

    const auto& byFormat = getPluginRoots();
    const auto roots = byFormat.find (format);

    if (roots == byFormat.end())
        return false;

    const auto name = match[keys::identity][keys::name].toString();
    // A new key starts as false and a hit in the loop below overwrites it, so a plug-in that was
    // not found is remembered as well. Asking again for the same format and name costs one lookup
    // and no disk access.
    const auto [known, isNew] = pluginFilesOnDisk.try_emplace ({ format, name }, false);

    if (! isNew)
        return known->second;

    const juce::String extension (pluginFileExtension (format));

    for (const auto& root : roots->second)
        if (isPluginFileIn (root, name, extension))
            return known->second = true;

    return false;
}

bool TileStateSnapshot::isPluginFileIn (const juce::File& root, const juce::String& name, const juce::String& extension) const
{
    // The name comes from a plug-in on the disk: one plain file name, never a path.
    if (folderPass.has_value() && kestro::platform::isPlainName (name))
    {
        // The file name File::withFileExtension gives the child of that name.
        auto fileName = name.upToLastOccurrenceOf (".", false, false);

        // The extension may come with or without its dot: "Synth.dll" becomes "Synth.vst3" for
        // both "vst3" and ".vst3".
        if (extension.isNotEmpty() && ! extension.startsWithChar ('.'))
            fileName << '.';

        fileName << extension;

        // Swapping the extension can turn a plain name into one that is not, so the result is
        // checked again; a name that fails goes the direct way below.
        if (kestro::platform::isPlainName (fileName))
            return folderPass->exists (root, fileName);
    }

    const auto named = kestro::platform::childNamed (root, name);
    return named != juce::File() && named.withFileExtension (extension).exists();
}

bool TileStateSnapshot::hasExpansionContent (const kestro::licensing::ProductModel& product) const
{
    if (! folderPass.has_value())
        return product.hasExpansionContentIn (product.installedLocation);

    // The same rule, its file looked up in the folder's listing.
    const auto fileName = product.expansionContentFileNameIn (product.installedLocation);
    // The name is checked before the listing is asked, so a product without a usable file name
    // counts as having no content.
    return kestro::platform::isPlainName (fileName) && folderPass->existsAsFile (product.installedLocation, fileName);
}

const juce::File& TileStateSnapshot::getUserAppData() const
{
    if (! userAppData.has_value())
        userAppData = kestro::platform::folder (kestro::platform::FolderKind::userAppData);

    return *userAppData;
}
