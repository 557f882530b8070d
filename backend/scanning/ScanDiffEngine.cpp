/*
 * Compares two scan results by indexing the plug-in entries of each under their entry keys, then
 * walking both indexes and sorting every entry into one of four groups. For an entry found in
 * both, the fingerprint alone decides between changed and unchanged, so a new last-seen time or
 * identity doesn't matter. The own-vendor test at the end works on a single entry and shares
 * nothing with the comparison.
 */
#include "ScanDiffEngine.h"
#include "ScanKeys.h"

#include <map>

namespace backend
{
namespace
{
    // The order is case-sensitive, so two paths that differ only in case are two entries.
    struct KeyLess
    {
        bool operator() (const juce::String& a, const juce::String& b) const { return a.compare (b) < 0; }
    };

    using ScanIndex = std::map<juce::String, juce::var, KeyLess>;

    ScanIndex indexOf (const juce::var& scan)
    {
        ScanIndex index;

        // A void scan gives an empty index: with nothing before, each later entry ends up in
        // added.
        if (! scan.isObject())
            return index;

        const auto plugins = scan[ScanKeys::results][ScanKeys::plugins];

        if (auto* entries = plugins.getArray())
            for (const auto& entry : *entries)
                index.emplace (ScanDiffEngine::entryKey (entry), entry); // the first of a key wins

        return index;
    }

    // JSON text compares fingerprints by content, where two object vars would be equal only if
    // they shared one object. Two entries that both lack a fingerprint give the same text and
    // count as unchanged.
    juce::String fingerprintText (const juce::var& entry)
    {
        const auto fp = entry.isObject() ? entry.getProperty (ScanKeys::fingerprint, {}) : juce::var();
        return juce::JSON::toString (fp, false, 15);
    }
} // namespace

juce::String ScanDiffEngine::entryKey (const juce::var& entry)
{
    return entry.getProperty (ScanKeys::format, {}).toString() + "|" + entry.getProperty (ScanKeys::path, {}).toString();
}

juce::var ScanDiffEngine::diff (const juce::var& before, const juce::var& after)
{
    const auto earlier = indexOf (before);
    const auto later = indexOf (after);

    juce::Array<juce::var> added, removed, changed, unchanged;

    // Both walks go in ascending key order, so the arrays come out sorted.
    for (const auto& [key, entry] : later)
    {
        const auto found = earlier.find (key);

        if (found == earlier.end() || found->second.isVoid() || found->second.isUndefined())
        {
            added.add (entry);
            continue;
        }

        if (fingerprintText (found->second) == fingerprintText (entry))
        {
            unchanged.add (entry);
        }
        else
        {
            auto* record = new juce::DynamicObject();
            record->setProperty (ScanKeys::key, key);
            record->setProperty (ScanKeys::before, found->second);
            record->setProperty (ScanKeys::after, entry);
            changed.add (juce::var (record));
        }
    }

    // Keys present in both scans were placed by the first walk, so only those missing from the
    // later one are left.
    for (const auto& [key, entry] : earlier)
        if (later.find (key) == later.end())
            removed.add (entry);

    auto* result = new juce::DynamicObject();
    result->setProperty (ScanKeys::added, added);
    result->setProperty (ScanKeys::removed, removed);
    result->setProperty (ScanKeys::changed, changed);
    result->setProperty (ScanKeys::unchanged, unchanged);
    return juce::var (result);
}

bool isOwnVendorPlugin (const juce::var& entry)
{
    // Entries from makePluginEntry carry no "ok", so they fail here; entryForDescription passes a
    // probe that has it.
    if (! entry.isObject() || ! (bool) entry.getProperty (ScanKeys::ok, false))
        return false;

    const auto format = entry.getProperty (ScanKeys::format, {}).toString().toLowerCase();
    const auto identity = entry.getProperty (ScanKeys::identity, {});

    if (! identity.isObject())
        return false;

    const auto vendor = identity.getProperty (ScanKeys::vendor, {}).toString();
    const auto ids = identity.getProperty (ScanKeys::ids, {});
    const auto isKestro = vendor.equalsIgnoreCase ("Kestro");

    if (format == "aax")
    {
        const auto bundle = ids.isObject() ? ids.getProperty (ScanKeys::aaxBundleId, {}).toString().trim().toLowerCase()
                                           : juce::String();
        // The bundle id decides for AAX and an empty vendor is accepted, but a vendor that names
        // someone else still rules the entry out.
        return bundle.startsWith ("com.kestro") && (vendor.isEmpty() || isKestro);
    }

    if (format == "vst2" || format == "vst3")
        return isKestro;

    return false;
}
} // namespace backend
