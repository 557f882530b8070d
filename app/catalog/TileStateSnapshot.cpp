#include "TileStateSnapshot.h"

#include "ProductTileStateResolver.h"
#include "app/DownloadRecords.h"
#include "backend/StateIds.h"
#include "backend/StateStore.h"
#include "backend/scanning/PluginScanner.h"
#include "backend/scanning/ScanKeys.h"
#include "platform/Folders.h"
#include "shared/ProductFolders.h"

namespace ids = backend::StateIds;
namespace keys = backend::ScanKeys;

TileStateSnapshot::TileStateSnapshot (const juce::var& stateToIndex)
    : state (stateToIndex), downloadRecords (findDownloadRecordsByProduct (stateToIndex))
{
    for (const auto& [productId, jobs] : backend::findActiveJobsByProduct (state))
        currentJobs.emplace (productId, backend::selectCurrentJob (jobs));
}

const std::map<juce::String, juce::Array<juce::File>>& TileStateSnapshot::getPluginRoots() const
{
    if (pluginRoots.has_value())
        return *pluginRoots;

    auto& byFormat = pluginRoots.emplace();

    if (const auto* formats = state[ids::settings][ids::scanRoots].getDynamicObject())
    {
        for (const auto& [format, texts] : formats->getProperties())
        {
            const auto* array = texts.getArray();

            if (array == nullptr)
                continue;

            auto& roots = byFormat[format.toString()];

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
    const auto [known, isNew] = pluginFilesOnDisk.try_emplace ({ format, name }, false);

    if (! isNew)
        return known->second;

    const juce::String extension (pluginFileExtension (format));

    for (const auto& root : roots->second)
    {
        // The name comes from a plug-in on the disk: one plain file name, never a path.
        const auto named = kestro::platform::childNamed (root, name);

        if (named != juce::File() && named.withFileExtension (extension).exists())
            return known->second = true;
    }

    return false;
}

juce::File TileStateSnapshot::getLibraryFile (const juce::String& pluginName) const
{
    if (! userAppData.has_value())
        userAppData = kestro::platform::folder (kestro::platform::FolderKind::userAppData);

    return kestro::install::mdlLibFileIn (*userAppData, pluginName);
}
