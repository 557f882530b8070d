#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace backend
{
/** Whose work a job record is. The state file is the machine's, shared by the programs of every
    user of the installer's group: a record names the user whose program made it ("userId") and
    that program, by its process id and start time ("processId", "processStartTime"), so another
    program can tell work that still goes on from work a program that ended left behind.
    Records of older builds name no program; they count as left behind. */
struct JobOwner
{
    /** Names this program (and its user) as the record's. */
    static void markAsThisProgram (juce::DynamicObject& record);

    /** Names this program as the one that follows the record from now on. */
    static void adoptForThisProgram (const juce::var& record);

    static bool isThisProgram (const juce::var& record);

    /** The record's user, when it names one. */
    static std::optional<int> userOf (const juce::var& record);

    /** True while the program the record names runs: another copy of this program, of the
        record's user. Never true of this program itself. */
    static bool isOtherProgramRunning (const juce::var& record);

    /** True when an install no program follows may still be running in the service: its
        record changed less than the longest installer run ago (the service stops a run at its
        time-out). A record with no time, or one past now, can't tell: false. */
    static bool mayStillRunInService (const juce::var& record, juce::Time now);

    /** Whether this program shows the active record as work going on: its own, another running
        program's, an install that ended programs left to the service while it may still run
        there, or one that names no program. */
    static bool isShownAsRunning (const juce::var& record, juce::Time now);
};
} // namespace backend
