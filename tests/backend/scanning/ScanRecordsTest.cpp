/*
 * Builds plug-in descriptions by hand and checks how they become scan entries, and how entries are
 * gathered, sorted and wrapped into a scan result. A result is begun first and then handed to one
 * closing step, which collects entries, finishes it empty or finishes it as cancelled, and adds
 * the properties that belong to that ending. Collecting turns a description into an entry or drops
 * it, and reports progress on the way. The fingerprint test alone creates files; the others use
 * made-up paths.
 */
#include "backend/scanning/ScanRecords.h"

#include "account/ProductModel.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <regex>

using backend::ScanRecords;

namespace
{
// The defaults describe an own plug-in whose file doesn't exist, so a case names just what it
// varies. The default id 0x1234 appears as 4660 in the expected JSON.
juce::PluginDescription describe (const juce::String& format,
                                  const juce::String& name,
                                  const juce::String& vendor = "Kestro",
                                  const juce::String& file = "/nowhere/x.vst3",
                                  int uniqueId = 0x1234)
{
    juce::PluginDescription d;
    d.pluginFormatName = format;
    d.name = name;
    d.manufacturerName = vendor;
    d.fileOrIdentifier = file;
    d.uniqueId = uniqueId;
    // Differs from the default uniqueId, so the end of an identifier string tells which of the two
    // was used: "1234" or "77".
    d.deprecatedUid = 0x77;
    d.version = "1.2.3";
    return d;
}

// Names are joined in the order they were set, so a comparison checks order as well as presence.
// The argument must hold an object, because its pointer is used without a check.
juce::String propertyNames (const juce::var& object)
{
    juce::StringArray names;

    for (const auto& p : object.getDynamicObject()->getProperties())
        names.add (p.name.toString());

    return names.joinIntoString (",");
}

// Checks the shape of the whole text, not its values: a month of 99 would pass, while missing
// milliseconds or a missing zone would not.
bool isTimestamp (const juce::String& text)
{
    static const std::regex shape (R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))");
    return std::regex_match (text.toStdString(), shape);
}
} // namespace

TEST (ScanRecords, EntryFromDescription)
{
    struct Case
    {
        const char* name;
        juce::PluginDescription description;
        const char* format;
        // Holds just the start of the identifier; the path's hash and the id are appended in the
        // loop, where they can be computed from the description.
        const char* identifierString;
        // With an empty manufacturer the property is left out altogether, while a uniqueId of 0 is
        // still written.
        const char* ids;
    } cases[] = {
        { "vst3", describe ("VST3", "Alpha"), "vst3", "VST3-Alpha-", R"({"manufacturer": "Kestro", "uniqueId": 4660})" },
        { "vst maps to vst2", describe ("VST", "Alpha"), "vst2", "VST-Alpha-", R"({"manufacturer": "Kestro", "uniqueId": 4660})" },
        { "audio unit", describe ("AudioUnit", "A"), "au", "AudioUnit-A-", R"({"manufacturer": "Kestro", "uniqueId": 4660})" },
        { "other format lower-cased", describe ("LADSPA", "A"), "ladspa", "LADSPA-A-", R"({"manufacturer": "Kestro", "uniqueId": 4660})" },
        { "no manufacturer, no uid", describe ("VST3", "B", "", "/nowhere/x.vst3", 0), "vst3", "VST3-B-", R"({"uniqueId": 0})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto entry = ScanRecords::makePluginEntry (c.description);

        EXPECT_EQ (propertyNames (entry), "format,path,fingerprint,lastSeen,identity");
        EXPECT_EQ (entry["format"].toString(), c.format);
        EXPECT_EQ (entry["path"].toString(), c.description.fileOrIdentifier);
        EXPECT_TRUE (isTimestamp (entry["lastSeen"].toString()));

        const auto identity = entry["identity"];
        EXPECT_EQ (propertyNames (identity), "name,vendor,version,identifierString,ids");
        EXPECT_EQ (identity["name"].toString(), c.description.name);
        EXPECT_EQ (identity["vendor"].toString(), c.description.manufacturerName);
        EXPECT_EQ (identity["version"].toString(), "1.2.3");
        EXPECT_EQ (juce::JSON::toString (identity["ids"], true), c.ids);

        // A uniqueId of 0 counts as not set and the deprecated id takes its place, so the last
        // case ends in "-77" although its "ids" still say 0.
        const auto uid = c.description.uniqueId != 0 ? c.description.uniqueId : c.description.deprecatedUid;
        EXPECT_EQ (identity["identifierString"].toString(),
                   c.identifierString + juce::String::toHexString (c.description.fileOrIdentifier.hashCode()) + "-" + juce::String::toHexString (uid));

        // A file that can't be read still gives an entry.
        EXPECT_EQ (juce::JSON::toString (entry["fingerprint"], true), R"({"size": 0.0, "mtime": ""})");
    }
}

TEST (ScanRecords, FingerprintDescribesTheBundlesLargestLibrary)
{
    kestro::test::Sandbox sandbox;
    const auto root = sandbox.root().getChildFile ("plugins");

    const auto empty = root.getChildFile ("Empty.vst3");
    // This bundle has folders but no library, which forces the fallback to the bundle folder
    // itself, with a size of 0.
    empty.getChildFile ("Contents/Resources").createDirectory();

    const auto bundle = root.getChildFile ("Full.vst3");
    const auto small = bundle.getChildFile ("Contents/x86_64-linux/Full.so");
    const auto large = bundle.getChildFile ("Contents/other/big.so");
    // Creating the file also makes its missing parent folders, which replaceWithText needs to be
    // there.
    small.create();
    small.replaceWithText ("small");
    large.create();
    large.replaceWithText ("a larger library");
    // A folder with a library's extension must not be taken for a library.
    bundle.getChildFile ("Contents/x86_64-linux/dir.so").createDirectory();

    const auto single = root.getChildFile ("plain.so");
    // The parent folder already exists from the bundles above. The five characters give the
    // expected size of 5, just as "a larger library" gives 16.
    single.replaceWithText ("12345");

    struct Case
    {
        const char* name;
        juce::File path, examined;
        double size;
    } cases[] = {
        { "bundle without library: the folder itself", empty, empty, 0.0 },
        { "bundle: the largest library below it", bundle, large, 16.0 },
        { "plain file", single, single, 5.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (ScanRecords::examinedFile (c.path), c.examined);

        const auto entry = ScanRecords::makePluginEntry (describe ("VST3", "X", "Kestro", c.path.getFullPathName()));
        EXPECT_EQ ((double) entry["fingerprint"]["size"], c.size);
        // The time must come from the examined file and not from the path: for the full bundle
        // that is big.so, so replacing the library shows up even if the bundle folder keeps its
        // own time.
        EXPECT_EQ (entry["fingerprint"]["mtime"].toString(), ScanRecords::timestamp (c.examined.getLastModificationTime()));
        EXPECT_TRUE (isTimestamp (entry["fingerprint"]["mtime"].toString()));
    }
}

TEST (ScanRecords, EntryForDescriptionKeepsOwnPluginsAndMatchesTarget)
{
    kestro::licensing::ProductModel alpha;
    alpha.pluginName = "Alpha";

    struct Case
    {
        const char* name;
        juce::PluginDescription description;
        // Null accepts any own plug-in of a known format. Otherwise the name must also equal the
        // target's pluginName exactly, including case.
        kestro::licensing::ProductModel* target;
        bool kept;
    } cases[] = {
        { "own plug-in, no target", describe ("VST3", "Anything"), nullptr, true },
        { "other maker", describe ("VST3", "Alpha", "Other"), nullptr, false },
        { "own plug-in, unknown format", describe ("LADSPA", "Alpha"), nullptr, false },
        { "target name matches", describe ("VST3", "Alpha"), &alpha, true },
        { "target name differs in case", describe ("VST3", "alpha"), &alpha, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A void return means the description was dropped.
        EXPECT_EQ (! ScanRecords::entryForDescription (c.description, c.target).isVoid(), c.kept);
    }

    // The last matching description wins.
    auto first = describe ("VST3", "Alpha", "Kestro", "/a/one.vst3");
    auto second = describe ("VST3", "Alpha", "Kestro", "/a/two.vst3");
    const juce::Array<juce::PluginDescription> both { first, second };
    // An empty progress callback is allowed. The target isn't const because collecting stores the
    // matching description in it.
    const auto result = ScanRecords::collectResults (both, {}, 0.0f, 1.0f, &alpha, {}, ScanRecords::beginScanResult());

    // Both files stay in the result even though the target can remember just one of them.
    EXPECT_EQ (result["results"]["plugins"].size(), 2);
    EXPECT_EQ (alpha.pluginDescription.fileOrIdentifier, "/a/two.vst3");
}

TEST (ScanRecords, ScanResultShapes)
{
    const auto cancelled = ScanRecords::finishCancelled (ScanRecords::beginScanResult());
    EXPECT_EQ (cancelled.first.getErrorMessage(), "Scan cancelled");
    // A cancelled result has no "results" property, which sets it apart from a finished scan that
    // found nothing.
    EXPECT_EQ (propertyNames (cancelled.second), "scanId,startedAt,cancelled,finishedAt");

    const auto empty = ScanRecords::finishEmpty (ScanRecords::beginScanResult());
    EXPECT_TRUE (empty.first.wasOk());
    EXPECT_EQ (propertyNames (empty.second), "scanId,startedAt,results,finishedAt");
    EXPECT_EQ (juce::JSON::toString (empty.second["results"], true), R"({"plugins": [], "errors": []})");

    // The scan's id is itself a timestamp, so it passes the same check.
    for (auto key : { "scanId", "startedAt", "finishedAt" })
        EXPECT_TRUE (isTimestamp (empty.second[key].toString())) << key;
}

TEST (ScanRecords, CollectingReportsEveryEightEntriesAndSorts)
{
    juce::Array<juce::PluginDescription> descriptions;

    // Nine own plug-ins among eleven descriptions, in reverse path order.
    for (int i = 9; i >= 1; --i)
        descriptions.add (describe ("VST3", "P" + juce::String (i), "Kestro", "/p/" + juce::String (i) + ".vst3"));

    // Dropped for its vendor, yet still counted in the total that progress is divided by. Its path
    // would sort ahead of the other vst3 entries if it were kept.
    descriptions.add (describe ("VST3", "Foreign", "Other", "/p/0.vst3"));
    descriptions.add (describe ("VST", "Old", "Kestro", "/p/old.so"));

    struct Report
    {
        float percent;
        int entries;
    };

    std::vector<Report> reports;
    const backend::ScanProgress progress = [&] (float percent, const juce::Array<juce::var>& entries)
    { reports.push_back ({ percent, entries.size() }); };

    // The total is 11, kept as a float so that the expected percentages divide the same way.
    const auto d = (float) descriptions.size();
    // The two numbers are the starting fraction and the share this phase adds. After 8 entries
    // progress is (0.95 + 0.05 * 8 / 11) * 100, about 98.64; the closing report with 10 entries
    // gives about 99.55, short of 100 because one description was dropped.
    const auto result = ScanRecords::collectResults (descriptions, progress, 0.95f, 0.05f, nullptr, { "/p/bad.vst3" }, ScanRecords::beginScanResult());

    // Must stop the test on failure, since the lines below index both reports.
    ASSERT_EQ (reports.size(), 2u);
    EXPECT_EQ (reports[0].entries, 8);
    EXPECT_FLOAT_EQ (reports[0].percent, (0.95f + 0.05f * 8.0f / d) * 100.0f);
    EXPECT_EQ (reports[1].entries, 10);
    EXPECT_FLOAT_EQ (reports[1].percent, (0.95f + 0.05f * 10.0f / d) * 100.0f);

    juce::StringArray order;

    for (const auto& e : *result["results"]["plugins"].getArray())
        order.add (e["format"].toString() + ":" + e["path"].toString());

    // Format sorts before path, so the vst2 entry comes first although it was added last, and the
    // vst3 paths come out reversed from their input order.
    EXPECT_EQ (order.joinIntoString (" "), "vst2:/p/old.so vst3:/p/1.vst3 vst3:/p/2.vst3 vst3:/p/3.vst3 vst3:/p/4.vst3 vst3:/p/5.vst3 vst3:/p/6.vst3 "
                                           "vst3:/p/7.vst3 vst3:/p/8.vst3 vst3:/p/9.vst3");
    EXPECT_EQ (result["results"]["errors"][0].toString(), "/p/bad.vst3");

    // The product results phase keeps only the named plug-ins and stops when asked.
    reports.clear();
    // The names match "P1" and "Old" despite the difference in case, unlike a target's name. Two
    // entries never reach the step of eight, so just the closing report arrives, at about 95.91.
    const auto named = ScanRecords::collectProductResults (descriptions, { "p1", "old" }, {}, progress, {}, ScanRecords::beginScanResult());
    EXPECT_EQ (named["results"]["plugins"].size(), 2);
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_FLOAT_EQ (reports[0].percent, (0.95f + 0.05f * 2.0f / d) * 100.0f);

    // The callback answers false three times and true from the fourth call on, so the stop comes
    // after collecting has begun.
    int calls = 0;
    const auto stopped = ScanRecords::collectProductResults (
        descriptions, { "p1" }, {}, {}, [&]
        { return ++calls > 3; },
        ScanRecords::beginScanResult());
    EXPECT_TRUE ((bool) stopped["cancelled"]);
    // Entries gathered before the stop are not handed out as a partial result.
    EXPECT_FALSE (stopped.hasProperty ("results"));
}

// Format is compared first, then path with case respected, so "/B" precedes "/a". Without paths
// the identifier decides, and a missing one sorts before "a". Equal entries must give false,
// because sorting needs a strict order.
TEST (ScanRecords, EntryOrder)
{
    struct Case
    {
        const char *a, *b;
        bool aFirst;
    } cases[] = {
        { R"({"format": "vst2", "path": "/z"})", R"({"format": "vst3", "path": "/a"})", true },
        { R"({"format": "vst3", "path": "/B"})", R"({"format": "vst3", "path": "/a"})", true },
        { R"({"format": "vst3", "path": "/a"})", R"({"format": "vst3", "path": "/a"})", false },
        { R"({"format": "vst3", "path": ""})", R"({"format": "vst3", "path": "/a"})", true },
        { R"({"format": "vst3", "identifier": "b"})", R"({"format": "vst3", "identifier": "a"})", false },
        { R"({"format": "vst3"})", R"({"format": "vst3", "identifier": "a"})", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.a) + " < " + c.b);
        EXPECT_EQ (ScanRecords::compareEntries (juce::JSON::parse (c.a), juce::JSON::parse (c.b)), c.aFirst);
    }
}
