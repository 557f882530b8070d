/*
 * Answers questions about a product's downloads from the saved state and the product's own file
 * list. The lookups of whole records share forEachListingRecord, so they skip entries without a
 * file list and settle on a product's first remaining one. State of the wrong shape gives an empty
 * result or false.
 */
#include "DownloadRecords.h"

#include "backend/StateIds.h"

namespace ids = backend::StateIds;

namespace
{
/** Calls f (productId, record) for each download record that lists its files, in order. */
template <typename Function>
void forEachListingRecord (const juce::var& state, Function&& f)
{
    // getProperty returns a temporary, but the array is reference-counted and still held by state,
    // so the pointer stays valid.
    if (const auto* entries = state.isObject() ? state.getProperty (ids::downloads, {}).getArray() : nullptr)
        for (const auto& entry : *entries)
            if (entry.isObject() && entry.getProperty (ids::filePaths, {}).isArray())
                f ((int) entry.getProperty (ids::productId, {}), entry);
}
} // namespace

juce::var findCompletedDownload (const juce::var& state, int productId)
{
    juce::var record;

    forEachListingRecord (state, [&] (int id, const juce::var& entry)
                          {
        // Only the first match counts: if its files are gone, a later record of the same product
        // is not tried.
        if (id == productId && record.isVoid())
            record = entry; });

    // The clone is a deep copy, so changing it leaves state alone; findDownloadRecordsByProduct
    // returns records that still share their objects with state.
    return areDownloadedFilesPresent (record) ? record.clone() : juce::var();
}

std::unordered_map<int, juce::var> findDownloadRecordsByProduct (const juce::var& state)
{
    std::unordered_map<int, juce::var> records;

    forEachListingRecord (state, [&] (int id, const juce::var& entry)
                          { records.emplace (id, entry); });

    return records;
}

bool areDownloadedFilesPresent (const juce::var& record)
{
    return areDownloadedFilesPresent (record, [] (const juce::File& file)
                                      { return file.existsAsFile(); });
}

bool areDownloadedFilesPresent (const juce::var& record, const std::function<bool (const juce::File&)>& existsAsFile)
{
    const auto* paths = record.isObject() ? record.getProperty (ids::filePaths, {}).getArray() : nullptr;

    if (paths == nullptr)
        return false;

    // An empty list passes as present, while one missing or relative path among several makes the
    // whole download absent.
    for (const auto& path : *paths)
    {
        const auto text = path.toString();

        if (! juce::File::isAbsolutePath (text) || ! existsAsFile (juce::File (text)))
            return false;
    }

    return true;
}

bool hasOwnDownloadFolder (const juce::var& state, int productId)
{
    // Walks the entries directly because a record without a file list counts here too; the
    // product's first record decides.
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
        // The dot is kept, so "pack.1.zip" gives ".zip"; a name without a dot is compared whole
        // and matches none.
        const auto extension = dot >= 0 ? name.substring (dot) : name;

        if (download.operatingSystem == "windows"
            && (extension == ".exe" || extension == ".zip" || extension == ".zlq2"))
            result.add (download);
    }

    return result;
}
