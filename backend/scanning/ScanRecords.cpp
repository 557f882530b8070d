/*
 * Turns plug-in descriptions into the entries of a scan result. A result starts in beginScanResult
 * and is completed by a collect function, or by a finish function when the scan is cancelled or
 * has nothing to look at. Each description goes through entryForDescription, which builds the
 * entry and drops those of other vendors; setResults then sorts what is left and stores it with
 * the errors. A juce::var shares its object, so functions that take the result by value still
 * write to the caller's record.
 */
#include "ScanRecords.h"
#include "ScanDiffEngine.h"
#include "ScanKeys.h"

#include "account/ProductModel.h"

#include <algorithm>

namespace backend
{
namespace
{
    // ScanDiffEngine compares this object as JSON text, so adding, renaming or reordering
    // properties makes entries of earlier results count as changed. A missing file, or the empty
    // File used for an identifier that is no path, gives size 0 and an empty mtime.
    juce::var makeFingerprint (const juce::File& examined)
    {
        // A bundle folder that holds no library stands for itself; a folder has no size.
        const auto exists = examined.exists();
        const auto size = exists && ! examined.isDirectory() ? (double) examined.getSize() : 0.0;
        const auto ms = exists ? examined.getLastModificationTime().toMilliseconds() : (juce::int64) 0;

        auto* fp = new juce::DynamicObject();
        fp->setProperty (ScanKeys::size, size);
        // Zero stands for no known time and would otherwise be written as a date in 1970.
        fp->setProperty (ScanKeys::mtime, ms > 0 ? ScanRecords::timestamp (juce::Time (ms)) : juce::String());
        return juce::var (fp);
    }

    void setResults (juce::var& scanResult, const juce::Array<juce::var>& entries, const juce::StringArray& errors)
    {
        auto sorted = entries;
        // The sort is stable, so several plug-ins from one file, which share format and path, stay
        // in the order found. That matters to ScanDiffEngine, which keeps only the first entry of
        // a key.
        std::stable_sort (sorted.begin(), sorted.end(), ScanRecords::compareEntries);

        juce::Array<juce::var> errorTexts;

        for (const auto& e : errors)
            errorTexts.add (e);

        auto* results = new juce::DynamicObject();
        results->setProperty (ScanKeys::plugins, sorted);
        results->setProperty (ScanKeys::errors, errorTexts);

        if (auto* o = scanResult.getDynamicObject())
        {
            o->setProperty (ScanKeys::results, juce::var (results));
            o->setProperty (ScanKeys::finishedAt, ScanRecords::timestamp (juce::Time::getCurrentTime()));
        }
        else
        {
            // No var has taken ownership of the new object on this path, so it must be freed by
            // hand.
            delete results;
        }
    }

    // The fraction counts kept entries against all descriptions: with base 0.95, span 0.05 and 8
    // entries from 16 descriptions it reports 97.5 percent. Dropped descriptions don't count, so
    // the last report can stay below base + span. The callers check that progress is set, since
    // calling an empty std::function throws.
    void report (const ScanProgress& progress, const juce::Array<juce::var>& entries, int numDescriptions, float base, float span)
    {
        const auto f = numDescriptions > 0 ? (float) entries.size() / (float) numDescriptions : 1.0f;
        progress (juce::jmin (1.0f, base + span * f) * 100.0f, entries);
    }
} // namespace

juce::String ScanRecords::timestamp (juce::Time time)
{
    return time.toISO8601 (true);
}

juce::String ScanRecords::entryFormatName (const juce::String& juceFormatName)
{
    const auto lower = juceFormatName.toLowerCase();

    if (lower == "vst")
        return "vst2";

    if (lower == "audiounit" || lower == "au")
        return "au";

    return lower;
}

juce::File ScanRecords::examinedFile (const juce::File& pluginPath)
{
    if (! pluginPath.isDirectory())
        return pluginPath;

    // The binary inside a bundle is the part that changes on an update.
    auto libraries = pluginPath.findChildFiles (juce::File::findFiles, true, "*.so", juce::File::FollowSymlinks::yes);

    if (libraries.isEmpty())
        return pluginPath;

    // Largest first, then by path, so libraries of equal size give the same choice whatever order
    // the folder search returns them in. With a 5 MB plug-in and a 1 MB helper, the 5 MB file is
    // examined.
    std::stable_sort (libraries.begin(), libraries.end(), [] (const juce::File& a, const juce::File& b)
                      {
            if (a.getSize() != b.getSize())
                return a.getSize() > b.getSize();

            return a.getFullPathName().compare (b.getFullPathName()) < 0; });

    const auto& largest = libraries.getReference (0);
    return largest.isDirectory() ? pluginPath : largest;
}

juce::var ScanRecords::makeIdentity (const juce::PluginDescription& d)
{
    // The fallback to the older id serves only the identifier string; the uniqueId property below
    // is written as found, even when it is 0.
    const auto uid = d.uniqueId != 0 ? d.uniqueId : d.deprecatedUid;

    auto* ids = new juce::DynamicObject();

    if (d.manufacturerName.isNotEmpty())
        ids->setProperty (ScanKeys::manufacturer, d.manufacturerName);

    ids->setProperty (ScanKeys::uniqueId, d.uniqueId);

    auto* identity = new juce::DynamicObject();
    identity->setProperty (ScanKeys::name, d.name);
    identity->setProperty (ScanKeys::vendor, d.manufacturerName);
    identity->setProperty (ScanKeys::version, d.version);
    // The third part is a hash of the file path, so the same plug-in in another folder gets
    // another string. The last part is hexadecimal: an id of 255 ends the string with "ff".
    identity->setProperty (ScanKeys::identifierString,
                           d.pluginFormatName + "-" + d.name + "-" + juce::String::toHexString (d.fileOrIdentifier.hashCode()) + "-"
                               + juce::String::toHexString (uid));
    identity->setProperty (ScanKeys::ids, juce::var (ids));
    return juce::var (identity);
}

juce::var ScanRecords::makePluginEntry (const juce::PluginDescription& d)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty (ScanKeys::format, entryFormatName (d.pluginFormatName));
    entry->setProperty (ScanKeys::path, d.fileOrIdentifier);

    const auto path = d.fileOrIdentifier;
    // juce::File expects an absolute path, so an identifier that isn't one is never turned into a
    // File.
    const auto examined = juce::File::isAbsolutePath (path) ? examinedFile (juce::File (path)) : juce::File();
    entry->setProperty (ScanKeys::fingerprint, makeFingerprint (examined));
    entry->setProperty (ScanKeys::lastSeen, timestamp (juce::Time::getCurrentTime()));
    entry->setProperty (ScanKeys::identity, makeIdentity (d));
    return juce::var (entry);
}

juce::var ScanRecords::entryForDescription (const juce::PluginDescription& description, kestro::licensing::ProductModel* target)
{
    auto entry = makePluginEntry (description);

    // The vendor test needs "ok", which doesn't belong in the stored entry, so it gets an object
    // of its own.
    auto* probe = new juce::DynamicObject();
    probe->setProperty (ScanKeys::ok, true);
    probe->setProperty (ScanKeys::format, entry[ScanKeys::format]);
    probe->setProperty (ScanKeys::identity, entry[ScanKeys::identity]);

    if (! isOwnVendorPlugin (juce::var (probe)))
        return {};

    if (target == nullptr)
        return entry;

    const auto identity = entry[ScanKeys::identity];

    // This match is case-sensitive, unlike the one in collectProductResults. If several
    // descriptions match, the target keeps the last.
    if (identity.isObject() && identity[ScanKeys::name].toString() == target->pluginName)
    {
        target->pluginDescription = description;
        return entry;
    }

    return {};
}

juce::var ScanRecords::beginScanResult()
{
    auto* o = new juce::DynamicObject();
    o->setProperty (ScanKeys::scanId, timestamp (juce::Time::getCurrentTime()));
    o->setProperty (ScanKeys::startedAt, timestamp (juce::Time::getCurrentTime()));
    return juce::var (o);
}

// Writes no results, so a scan cancelled before setResults has no plug-in list, and ScanDiffEngine
// treats it as a scan that found nothing.
ScanOutcome ScanRecords::finishCancelled (juce::var scanResult)
{
    if (auto* o = scanResult.getDynamicObject())
    {
        o->setProperty (ScanKeys::cancelled, true);
        o->setProperty (ScanKeys::finishedAt, timestamp (juce::Time::getCurrentTime()));
    }

    return { juce::Result::fail ("Scan cancelled"), scanResult };
}

ScanOutcome ScanRecords::finishEmpty (juce::var scanResult)
{
    setResults (scanResult, {}, {});
    return { juce::Result::ok(), scanResult };
}

juce::var ScanRecords::collectResults (const juce::Array<juce::PluginDescription>& descriptions,
                                       const ScanProgress& progress,
                                       float base,
                                       float span,
                                       kestro::licensing::ProductModel* target,
                                       const juce::StringArray& errors,
                                       juce::var scanResult)
{
    juce::Array<juce::var> entries;
    int reported = 0;

    for (const auto& d : descriptions)
    {
        auto entry = entryForDescription (d, target);

        if (! entry.isVoid())
            entries.add (entry);

        // Reports after every eighth kept entry; the check after the loop covers the rest. 20
        // entries give reports at 8, 16 and 20, and no entries give none.
        if (progress && entries.size() - reported >= 8)
        {
            report (progress, entries, descriptions.size(), base, span);
            reported = entries.size();
        }
    }

    if (progress && entries.size() > reported)
        report (progress, entries, descriptions.size(), base, span);

    setResults (scanResult, entries, errors);
    return scanResult;
}

juce::var ScanRecords::collectProductResults (const juce::Array<juce::PluginDescription>& descriptions,
                                              const juce::StringArray& names,
                                              const juce::StringArray& errors,
                                              const ScanProgress& progress,
                                              const ScanShouldCancel& shouldCancel,
                                              juce::var scanResult)
{
    // Collecting takes the last part of the progress range, from 95 to 100 percent.
    constexpr float base = 0.95f, span = 0.05f;
    juce::Array<juce::var> entries;
    int reported = 0;

    for (const auto& d : descriptions)
    {
        // Only the record is returned, so the caller has to learn of the cancellation from its
        // "cancelled" property or from its own check.
        if (shouldCancel && shouldCancel())
            return finishCancelled (scanResult).second;

        auto entry = entryForDescription (d, nullptr);

        // The names must already be lower-cased, since contains is case-sensitive here.
        if (! entry.isVoid() && names.contains (entry[ScanKeys::identity][ScanKeys::name].toString().toLowerCase()))
            entries.add (entry);

        if (progress && entries.size() - reported >= 8)
        {
            report (progress, entries, descriptions.size(), base, span);
            reported = entries.size();
        }
    }

    if (progress && entries.size() > reported)
        report (progress, entries, descriptions.size(), base, span);

    setResults (scanResult, entries, errors);
    return scanResult;
}

bool ScanRecords::compareEntries (const juce::var& a, const juce::var& b)
{
    const auto fa = a[ScanKeys::format].toString(), fb = b[ScanKeys::format].toString();

    if (fa != fb)
        return fa.compare (fb) < 0;

    const auto pa = a[ScanKeys::path].toString(), pb = b[ScanKeys::path].toString();

    // If just one path is empty, that entry comes first. Equal paths return false both ways, as
    // std::stable_sort requires.
    if (pa.isNotEmpty() || pb.isNotEmpty())
        return pa.compare (pb) < 0;

    return a[ScanKeys::identifier].toString().compare (b[ScanKeys::identifier].toString()) < 0;
}
} // namespace backend
