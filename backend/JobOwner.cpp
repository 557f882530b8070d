/*
 * Stamps job records with the user, process id and start time of the program at work on them, and
 * judges from these whether the work still goes on. A live program is looked for first; for an
 * orphaned record without one, the age of its last change decides. Nothing is kept between calls:
 * answers come from the record, the system's processes and the time passed in.
 */
#include "backend/JobOwner.h"

#include "backend/ExpansionPackInstallJob.h"
#include "backend/InstrumentInstallJob.h"
#include "backend/StateIds.h"
#include "platform/Identity.h"
#include "platform/ProcessIdentity.h"

namespace backend
{
namespace ids = StateIds;

namespace
{
    using kestro::platform::ProcessIdentity;

    // The service ends a run at its time-out, and a run it stops is killed within seconds.
    static_assert (InstrumentInstallJob::installerTimeoutMs >= ExpansionPackInstallJob::installerTimeoutMs);
    constexpr juce::int64 longestRunMs = InstrumentInstallJob::installerTimeoutMs + 60 * 1000;

    // Clocks of one machine agree; a time this far ahead was never a record's.
    constexpr juce::int64 clockSlackMs = 60 * 1000;

    // A var turns missing values and text into a number without complaint (a missing one into 0),
    // so the type is tested before a cast.
    bool isNumber (const juce::var& v)
    {
        return v.isInt() || v.isInt64();
    }
} // namespace

void JobOwner::markAsThisProgram (juce::DynamicObject& record)
{
    record.setProperty (ids::userId, kestro::platform::Identity::effectiveUserId());
    record.setProperty (ids::processId, ProcessIdentity::ownPid());
    record.setProperty (ids::processStartTime, ProcessIdentity::ownStartTime());
}

void JobOwner::adoptForThisProgram (const juce::var& record)
{
    if (auto* object = record.getDynamicObject())
    {
        // The object is shared by reference, so the caller's record changes although the var is
        // const. Its user id stays: adopting changes who follows the work, not whose it is.
        object->setProperty (ids::processId, ProcessIdentity::ownPid());
        object->setProperty (ids::processStartTime, ProcessIdentity::ownStartTime());
    }
}

bool JobOwner::isThisProgram (const juce::var& record)
{
    const auto pid = record[ids::processId];
    const auto startTime = record[ids::processStartTime];
    // Process ids are used again after a program ends; the start time tells the old holder from
    // the new.
    return isNumber (pid) && isNumber (startTime) && (int) pid == ProcessIdentity::ownPid()
           && (juce::int64) startTime == ProcessIdentity::ownStartTime();
}

std::optional<int> JobOwner::userOf (const juce::var& record)
{
    const auto user = record[ids::userId];

    if (! isNumber (user))
        return std::nullopt;

    return (int) (juce::int64) user;
}

bool JobOwner::isOtherProgramRunning (const juce::var& record)
{
    const auto pid = record[ids::processId];
    const auto startTime = record[ids::processStartTime];
    const auto user = userOf (record);

    return user.has_value() && isNumber (pid) && isNumber (startTime) && ! isThisProgram (record)
           && ProcessIdentity::isProgramLikeThis ((int) pid, (juce::int64) startTime, *user);
}

bool JobOwner::mayStillRunInService (const juce::var& record, juce::Time now)
{
    const auto stamp = record[ids::updatedAt];

    if (! stamp.isString() || stamp.toString().isEmpty())
        return false;

    const auto changed = juce::Time::fromISO8601 (stamp.toString());
    const auto since = now.toMilliseconds() - changed.toMilliseconds();
    // Unreadable text parses as time 0 and is refused. A stamp 30 s ahead gives -30000 and passes;
    // one 2 minutes ahead gives -120000 and doesn't.
    return changed.toMilliseconds() != 0 && since >= -clockSlackMs && since <= longestRunMs;
}

bool JobOwner::isShownAsRunning (const juce::var& record, juce::Time now)
{
    if (isThisProgram (record) || isOtherProgramRunning (record))
        return true;

    if ((bool) record[ids::orphaned])
        return mayStillRunInService (record, now);

    // A record that names no program is taken as it stands.
    return ! record.hasProperty (ids::processId);
}
} // namespace backend
