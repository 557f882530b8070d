/*
 * Builds the record a job starts its life with: queued, without progress, and stamped as this
 * program's through JobOwner. Ids join the clock to a random number, so two jobs made in the same
 * millisecond still get different ones.
 */
#include "backend/JobRecord.h"

#include "backend/JobOwner.h"

namespace backend
{
namespace
{
    juce::Random& threadRandom()
    {
        // One generator per thread, seeded at its first use there: juce::Random isn't made for use
        // by several threads at once, and this way no lock is needed.
        thread_local juce::Random random = []
        {
            juce::Random r;
            r.setSeedRandomly();
            return r;
        }();
        return random;
    }
} // namespace

juce::String makeJobId()
{
    return juce::String (juce::Time::currentTimeMillis()) + "-" + juce::String::toHexString (threadRandom().nextInt64());
}

juce::String makeTimeStamp()
{
    return juce::Time::getCurrentTime().toISO8601 (true);
}

juce::var createJobRecord (const juce::String& type, int productId, const juce::String& productName)
{
    // Taken once, so that a new record's creation and update times are equal.
    const auto now = makeTimeStamp();

    auto* record = new juce::DynamicObject();
    record->setProperty (StateIds::jobId, makeJobId());
    record->setProperty (StateIds::type, type);
    record->setProperty (StateIds::productId, productId);
    record->setProperty (StateIds::productName, productName);
    record->setProperty (StateIds::state, JobStates::queued);
    record->setProperty (StateIds::progress, 0.0);
    record->setProperty (StateIds::createdAt, now);
    record->setProperty (StateIds::updatedAt, now);
    record->setProperty (StateIds::error, juce::String());
    record->setProperty (StateIds::filePath, juce::String());
    record->setProperty (StateIds::formats, juce::String());
    JobOwner::markAsThisProgram (*record);
    return juce::var (record);
}
} // namespace backend
