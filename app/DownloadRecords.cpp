#include "DownloadRecords.h"

#include "backend/StateIds.h"

namespace ids = backend::StateIds;

juce::var findCompletedDownload (const juce::var& state, int productId)
{
    const auto* entries = state.isObject() ? state.getProperty (ids::downloads, {}).getArray() : nullptr;

    if (entries == nullptr)
        return {};

    for (const auto& entry : *entries)
    {
        if (! entry.isObject() || (int) entry.getProperty (ids::productId, {}) != productId)
            continue;

        const auto* paths = entry.getProperty (ids::filePaths, {}).getArray();

        if (paths == nullptr)
            continue;

        for (const auto& path : *paths)
        {
            const auto text = path.toString();

            if (! juce::File::isAbsolutePath (text) || ! juce::File (text).existsAsFile())
                return {};
        }

        return entry.clone();
    }

    return {};
}

bool hasOwnDownloadFolder (const juce::var& state, int productId)
{
    if (const auto* entries = state.isObject() ? state.getProperty (ids::downloads, {}).getArray() : nullptr)
        for (const auto& entry : *entries)
            if (entry.isObject() && (int) entry.getProperty (ids::productId, {}) == productId)
                return juce::File::isAbsolutePath (entry.getProperty (ids::downloadFolder, {}).toString());

    return false;
}

juce::Array<kestro::licensing::ProductDownload> findInstallableDownloads (const kestro::licensing::ProductModel& product)
{
    juce::Array<kestro::licensing::ProductDownload> result;

    for (const auto& download : product.downloads)
    {
        const auto& name = download.s3Filename;
        const auto dot = name.lastIndexOfChar ('.');
        const auto extension = dot >= 0 ? name.substring (dot) : name;

        if (download.operatingSystem == "windows"
            && (extension == ".exe" || extension == ".zip" || extension == ".zlq2"))
            result.add (download);
    }

    return result;
}
