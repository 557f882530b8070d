/*
 * Groups a scan's own plug-ins by identity name so that a lookup needs one hash search. index
 * fills the map using isOwnPlugin and nameOf, and find reads it; a reference from find may dangle
 * after the next index call, which clears the map.
 */
#include "ScanIndex.h"

#include "backend/scanning/ScanDiffEngine.h"
#include "backend/scanning/ScanKeys.h"

namespace keys = backend::ScanKeys;

void ScanIndex::index (const juce::var& latestScan)
{
    // Cleared before the scan is examined, so a missing or malformed scan leaves an empty index
    // rather than the previous one.
    byName.clear();

    const auto results = latestScan.isObject() ? latestScan.getProperty (keys::results, {}) : juce::var();
    const auto* plugins = results.isObject() ? results.getProperty (keys::plugins, {}).getArray() : nullptr;

    if (plugins == nullptr)
        return;

    for (const auto& element : *plugins)
        if (isOwnPlugin (element))
            byName[nameOf (element)].add (element);
}

const juce::Array<juce::var>& ScanIndex::find (const juce::String& pluginName) const
{
    // Shared by all misses, so the returned reference stays valid and a lookup adds no entry to
    // the map.
    static const juce::Array<juce::var> none;
    const auto found = byName.find (pluginName);
    return found != byName.end() ? found->second : none;
}

juce::String ScanIndex::nameOf (const juce::var& element)
{
    const auto identity = element.isObject() ? element.getProperty (keys::identity, {}) : juce::var();
    return identity.isObject() ? identity.getProperty (keys::name, {}).toString() : juce::String();
}

bool ScanIndex::isOwnPlugin (const juce::var& element)
{
    if (! element.isObject())
        return false;

    const auto identity = element.getProperty (keys::identity, {});

    if (! identity.isObject())
        return false;

    // The scan's diff judges whole scan entries; an element of the stored scan has no "ok".
    auto* probe = new juce::DynamicObject();
    probe->setProperty (keys::ok, true);
    probe->setProperty (keys::format, element.getProperty (keys::format, {}));
    probe->setProperty (keys::identity, identity);
    // The var takes over the reference-counted probe, which is freed with it after the call.
    return backend::isOwnVendorPlugin (juce::var (probe));
}
