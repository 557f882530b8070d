/*
 * Pins down what a new job record looks like and how job ids are spelled. The first test builds
 * one record and checks its key order, value types, owner fields and time stamp, then the JSON
 * text made from a set of format flags. The second makes ids in a tight loop and checks their two
 * parts and that none repeats.
 */
#include "backend/JobRecord.h"
#include "platform/Identity.h"
#include "platform/ProcessIdentity.h"

#include <gtest/gtest.h>

namespace
{
// Two flags are on and three off, so a flag written under the wrong key is likely to show up in
// the JSON. The type is local to this test, so formatsToVar has to go by the member names.
struct Formats
{
    bool vst = true, vst3 = false, au = false, aax = true, standalone = false;
};
} // namespace

TEST (JobRecord, NewRecordHasItsInitialValuesInOrder)
{
    const auto record = backend::createJobRecord ("download", 42, "Grand Piano");

    juce::StringArray keys;
    // A DynamicObject keeps its properties in the order they were set, so the joined names check
    // the order as well as the set of keys.
    for (const auto& p : record.getDynamicObject()->getProperties())
        keys.add (p.name.toString());

    EXPECT_EQ (keys.joinIntoString (","), "jobId,type,productId,productName,state,progress,createdAt,updatedAt,error,filePath,formats,userId,processId,processStartTime");
    EXPECT_EQ ((int) record["userId"], kestro::platform::Identity::effectiveUserId()) << "whose program made it";
    EXPECT_EQ ((int) record["processId"], kestro::platform::ProcessIdentity::ownPid()) << "the program that runs it";
    // The system can give a process id to a new process later on; the start time beside it tells
    // the two apart.
    EXPECT_EQ ((juce::int64) record["processStartTime"], kestro::platform::ProcessIdentity::startTimeOf (kestro::platform::ProcessIdentity::ownPid()));
    EXPECT_EQ (record["type"].toString(), "download");
    // The type is checked on its own because a cast to int would also accept the text "42".
    EXPECT_TRUE (record["productId"].isInt());
    EXPECT_EQ ((int) record["productId"], 42);
    EXPECT_EQ (record["state"].toString(), "queued");
    EXPECT_TRUE (record["progress"].isDouble());
    EXPECT_TRUE (record["formats"].isString()) << "the empty string, not an empty object";
    EXPECT_EQ (record["createdAt"].toString(), record["updatedAt"].toString());

    // TZ=UTC in tests: the local offset is zero.
    const auto stamp = record["createdAt"].toString();
    EXPECT_TRUE (stamp.endsWith ("Z")) << stamp;
    // Ten characters of date, the T, twelve of time with milliseconds and the Z make 24.
    EXPECT_EQ (stamp.length(), 24) << stamp; // 2026-01-02T03:04:05.678Z

    const auto formats = juce::JSON::toString (backend::formatsToVar (Formats {}), true);
    EXPECT_EQ (formats, R"({"vst": true, "vst3": false, "au": false, "aax": true, "standalone": false})");
}

TEST (JobRecord, IdsAreTimeAndRandomHex)
{
    juce::StringArray ids;
    for (int i = 0; i < 200; ++i)
        ids.add (backend::makeJobId());

    for (const auto& id : ids)
    {
        const auto millis = id.upToFirstOccurrenceOf ("-", false, false);
        const auto hex = id.fromFirstOccurrenceOf ("-", false, false);
        EXPECT_TRUE (millis.containsOnly ("0123456789")) << id;
        EXPECT_TRUE (hex.containsOnly ("0123456789abcdef")) << id;
        // containsOnly is also true for an empty string, so the lower bound is what demands a
        // digit. Sixteen hex digits are the most a 64-bit number needs.
        EXPECT_TRUE (hex.length() >= 1 && hex.length() <= 16) << id;
        EXPECT_TRUE (hex == "0" || ! hex.startsWith ("0")) << "no leading zeros: " << id;
    }

    // The loop is fast enough for many ids to share their milliseconds, which leaves the random
    // part to keep them apart.
    auto unique = ids;
    unique.removeDuplicates (false);
    EXPECT_EQ (unique.size(), ids.size()) << "ids made in one millisecond still differ";
}
