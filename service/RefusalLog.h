#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace backend::installer
{
/** The log lines for refused connections, at most one per uid a second: a flood from
        one user can neither fill the log nor roll earlier lines out of it. Refusals held
        back are counted in that uid's next line. Used by the accept loop alone.
    */
class RefusalLog
{
public:
    /** Counts a connection of a uid refused by a lookup less than a second ago and
            says so: the caller then refuses it without asking who it is again (a group
            lookup reads the user and group files). False when the uid must be looked up.
        */
    bool heldBack (int uid, int pid, juce::int64 nowMs);

    /** The line to write for this refusal, which a lookup decided, now; or an empty
            text when it is only counted.
        */
    juce::String refused (int uid, int pid, juce::int64 nowMs);

    /** Lines for the counts held back longer than a second (call now and then). */
    juce::StringArray due (juce::int64 nowMs);

    static constexpr juce::int64 intervalMs = 1000;

private:
    struct Entry
    {
        juce::int64 lastLineMs = 0;
        juce::int64 lookedUpMs = 0;
        int held = 0;
        int lastPid = -1;
    };

    static juce::String lineFor (int uid, int pid, int held);

    std::map<int, Entry> entries;
};
} // namespace backend::installer
