/*
 * Compares pairs of scan results and checks which group each entry lands in, then checks which
 * entries are accepted as the maker's own plug-ins. The case tables hold JSON text that the
 * helpers parse into values, and the engine's diff of two such values is flattened into one line
 * of keys, so a single string comparison covers grouping, order and duplicates. That line can't
 * show whether entries were copied or how properties are ordered, so a second test reads the diff
 * value itself. The tests share no state.
 */
#include "backend/scanning/ScanDiffEngine.h"

#include <gtest/gtest.h>

using backend::ScanDiffEngine;

namespace
{
// Text that doesn't parse comes back as a void value instead of an error, so a typing slip in a
// case would quietly test the void path.
juce::var json (const char* text)
{
    return juce::JSON::parse (juce::String::fromUTF8 (text));
}

juce::var scanOf (const char* pluginsJson)
{
    // The raw pointer belongs to a temporary string that lives until the end of this full
    // expression, long enough for json to parse it.
    return json ((juce::String (R"({"scanId": "s", "results": {"plugins": )") + pluginsJson + R"(, "errors": []}})").toRawUTF8());
}

/** "added:a,b removed:... changed:... unchanged:..." with each element's key. */
juce::String summary (const juce::var& diff)
{
    juce::StringArray parts;

    for (auto name : { "added", "removed", "changed", "unchanged" })
    {
        juce::StringArray keys;

        // All four groups must be arrays, even when empty, because the pointer is dereferenced
        // without a check. A "changed" record pairs two entries and carries their key ready made;
        // elements of the other groups are plain entries, so their key is worked out here.
        for (const auto& e : *diff[name].getArray())
            keys.add (juce::String (name) == "changed" ? e["key"].toString() : ScanDiffEngine::entryKey (e));

        // An empty group still prints its name and colon, so each expected text also states which
        // groups must be empty.
        parts.add (juce::String (name) + ":" + keys.joinIntoString (","));
    }

    return parts.joinIntoString (" ");
}
} // namespace

// Entries pair up by format and exact path, then their fingerprints decide between changed and
// unchanged. Keys come out sorted whatever the input order: "/b", "/a", "/a" gives
// "vst3|/a,vst3|/b". Where the earlier scan lists "/a" twice, with sizes 2 and 9, the later size 2
// gives unchanged because the first one is compared; using the last would give changed.
TEST (ScanDiff, SortsEntriesIntoTheFourGroups)
{
    struct Case
    {
        const char* name;
        // An initialiser of {} makes a void value, meaning no scan at all, as opposed to a scan
        // that has no plug-in list.
        juce::var before, after;
        const char* expected;
    } cases[] = {
        { "void earlier scan: all added, first of a key wins",
          {},
          scanOf (R"([{"format": "vst3", "path": "/b"}, {"format": "vst3", "path": "/a"}, {"format": "vst3", "path": "/a", "x": 1}])"),
          "added:vst3|/a,vst3|/b removed: changed: unchanged:" },
        { "void later scan: all removed",
          scanOf (R"([{"format": "vst3", "path": "/a"}, {"format": "vst2", "path": "/z"}])"),
          {},
          "added: removed:vst2|/z,vst3|/a changed: unchanged:" },
        { "path case differs: one removed, one added",
          scanOf (R"([{"format": "vst3", "path": "/P/Alpha.vst3"}])"),
          scanOf (R"([{"format": "vst3", "path": "/p/Alpha.vst3"}])"),
          "added:vst3|/p/Alpha.vst3 removed:vst3|/P/Alpha.vst3 changed: unchanged:" },
        { "same fingerprint in another property order is a change",
          scanOf (R"([{"format": "vst3", "path": "/a", "fingerprint": {"size": 1, "mtime": "t"}}])"),
          scanOf (R"([{"format": "vst3", "path": "/a", "fingerprint": {"mtime": "t", "size": 1}}])"),
          "added: removed: changed:vst3|/a unchanged:" },
        { "integer against floating-point size is a change",
          scanOf (R"([{"format": "vst3", "path": "/a", "fingerprint": {"size": 1}}])"),
          scanOf (R"([{"format": "vst3", "path": "/a", "fingerprint": {"size": 1.5}}])"),
          "added: removed: changed:vst3|/a unchanged:" },
        { "no fingerprints on either side are equal; gaining one is a change",
          scanOf (R"([{"format": "vst3", "path": "/a"}, {"format": "vst3", "path": "/b"}])"),
          scanOf (R"([{"format": "vst3", "path": "/a"}, {"format": "vst3", "path": "/b", "fingerprint": {"size": 2}}])"),
          "added: removed: changed:vst3|/b unchanged:vst3|/a" },
        { "equal fingerprints are unchanged; the earlier first of a key is compared",
          scanOf (R"([{"format": "vst3", "path": "/a", "fingerprint": {"size": 2, "mtime": "m"}},
                      {"format": "vst3", "path": "/a", "fingerprint": {"size": 9}}])"),
          scanOf (R"([{"format": "vst3", "path": "/a", "fingerprint": {"size": 2, "mtime": "m"}}])"),
          "added: removed: changed: unchanged:vst3|/a" },
        { "a void earlier entry with the later key counts as added, not removed",
          scanOf (R"([null])"),
          scanOf (R"([{}])"),
          "added:| removed: changed: unchanged:" },
        { "results missing or not an object: no entries",
          json (R"({"scanId": "s", "cancelled": true})"),
          json (R"([{"format": "vst3", "path": "/a"}])"),
          "added: removed: changed: unchanged:" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (summary (ScanDiffEngine::diff (c.before, c.after)), c.expected);
    }
}

TEST (ScanDiff, ResultSharesEntriesAndOrdersProperties)
{
    const auto before = scanOf (R"([{"format": "vst3", "path": "/a", "fingerprint": {"size": 1}}])");
    const auto after = scanOf (R"([{"format": "vst3", "path": "/a", "fingerprint": {"size": 2}}, {"format": "vst3", "path": "/n"}])");
    const auto diff = ScanDiffEngine::diff (before, after);

    juce::StringArray names;

    // A dynamic object keeps its properties in the order they were set, so the joined names pin
    // that order too.
    for (const auto& p : diff.getDynamicObject()->getProperties())
        names.add (p.name.toString());

    EXPECT_EQ (names.joinIntoString (","), "added,removed,changed,unchanged");

    const auto record = diff["changed"][0];
    EXPECT_EQ (record.getDynamicObject()->getProperties().getName (0).toString(), "key");
    // Comparing object pointers proves that the record refers to the scan's own entry; a copy with
    // equal content would fail here.
    EXPECT_EQ (record["before"].getDynamicObject(), before["results"]["plugins"][0].getDynamicObject());
    EXPECT_EQ (record["after"].getDynamicObject(), after["results"]["plugins"][0].getDynamicObject());
    EXPECT_EQ (diff["added"][0].getDynamicObject(), after["results"]["plugins"][1].getDynamicObject());
}

// The entry must say "ok": true, have a known format and carry a fitting identity. For vst2 and
// vst3 the vendor is compared without regard to case but with spaces kept, so a leading space
// refuses it. For aax the bundle identifier must fit as well, trimmed and in any case; an empty
// vendor is then accepted, but another maker's name still refuses the entry.
TEST (OwnVendorPlugin, AcceptsOnlyTheMakersPlugins)
{
    struct Case
    {
        const char* entry;
        bool own;
    } cases[] = {
        { R"({"ok": true, "format": "vst3", "identity": {"vendor": "Kestro"}})", true },
        { R"({"ok": true, "format": "VST3", "identity": {"vendor": "kestro"}})", true },
        { R"({"ok": true, "format": "vst2", "identity": {"vendor": "KESTRO"}})", true },
        { R"({"ok": false, "format": "vst3", "identity": {"vendor": "Kestro"}})", false },
        { R"({"format": "vst3", "identity": {"vendor": "Kestro"}})", false },
        { R"({"ok": true, "format": "vst3"})", false },
        { R"({"ok": true, "format": "vst3", "identity": {"vendor": " Kestro"}})", false },
        { R"({"ok": true, "format": "vst2", "identity": {"vendor": ""}})", false },
        { R"({"ok": true, "format": "vst3", "identity": {"vendor": "Other"}})", false },
        { R"({"ok": true, "format": " vst3", "identity": {"vendor": "Kestro"}})", false },
        { R"({"ok": true, "format": "au", "identity": {"vendor": "Kestro"}})", false },
        { R"({"ok": true, "format": "aax", "identity": {"vendor": "", "ids": {"aaxBundleId": "  COM.Kestro.alpha "}}})", true },
        { R"({"ok": true, "format": "aax", "identity": {"vendor": "kEsTrO", "ids": {"aaxBundleId": "com.kestro.alpha"}}})", true },
        { R"({"ok": true, "format": "aax", "identity": {"vendor": "Other", "ids": {"aaxBundleId": "com.kestro.alpha"}}})", false },
        { R"({"ok": true, "format": "aax", "identity": {"vendor": "Kestro", "ids": {}}})", false },
        { R"({"ok": true, "format": "aax", "identity": {"vendor": "Kestro"}})", false },
        { R"("not an object")", false },
        { R"([1, 2])", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        EXPECT_EQ (backend::isOwnVendorPlugin (json (c.entry)), c.own);
    }

    // A void value has no properties to look up and must be refused like any other non-object.
    EXPECT_FALSE (backend::isOwnVendorPlugin ({}));
}
