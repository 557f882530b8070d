#include "service/RefusalLog.h"

namespace backend::installer
{
juce::String RefusalLog::lineFor (int uid, int pid, int held)
{
    auto line = "Refused connection: uid=" + juce::String (uid) + " pid=" + juce::String (pid);

    if (held > 0)
        line << " (and " << held << " more from this uid since the last line)";

    return line;
}

bool RefusalLog::heldBack (int uid, int pid, juce::int64 nowMs)
{
    const auto it = entries.find (uid);

    if (it == entries.end() || nowMs - it->second.lookedUpMs >= intervalMs)
        return false;

    ++it->second.held;
    it->second.lastPid = pid;
    return true;
}

juce::String RefusalLog::refused (int uid, int pid, juce::int64 nowMs)
{
    auto [it, isNew] = entries.try_emplace (uid);
    auto& entry = it->second;
    entry.lookedUpMs = nowMs;

    if (! isNew && nowMs - entry.lastLineMs < intervalMs)
    {
        ++entry.held;
        entry.lastPid = pid;
        return {};
    }

    const auto line = lineFor (uid, pid, entry.held);
    entry = { nowMs, nowMs, 0, pid };
    return line;
}

juce::StringArray RefusalLog::due (juce::int64 nowMs)
{
    juce::StringArray lines;

    for (auto it = entries.begin(); it != entries.end();)
    {
        auto& entry = it->second;

        if (nowMs - entry.lastLineMs < intervalMs)
        {
            ++it;
            continue;
        }

        if (entry.held == 0)
        {
            it = entries.erase (it);
            continue;
        }

        // The line stands for every held refusal, the one whose pid it names included.
        lines.add (lineFor (it->first, entry.lastPid, entry.held - 1));
        entry = { nowMs, entry.lookedUpMs, 0, -1 };
        ++it;
    }

    return lines;
}
} // namespace backend::installer
