#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace kestro::platform
{
class ProcessRunner;
}

namespace backend::installer
{
/** What the service keeps for its whole run, shared by every connection: the cancel
        flags and the installers being waited for. Both are kept per caller's uid, so one
        user's cancel never touches another user's install; root acts on everyone's.
    */
class ServiceState
{
public:
    ServiceState() = default;

    bool isCancelled (int uid) const;

    /** beginNewTransaction: clears the caller's own flag only. */
    void clearCancelled (int uid);

    /** terminateInstaller: raises the caller's flag (root: every flag) and asks the
            matching installers to stop: the one started by requestId, or with 0 all of
            the caller's (root: every uid's). Returns how many were asked.
        */
    int cancel (int uid, juce::uint64 requestId);

    /** Registers a started installer unless the caller's flag is raised; the check
            and the insertion happen under one lock, so a cancel is never missed.
        */
    bool addInstallerUnlessCancelled (int uid, juce::uint64 requestId, kestro::platform::ProcessRunner& process);

    /** Forgets a started installer; true when a terminate was sent to it (by anyone,
            so also when root ended another user's installer).
        */
    bool removeInstaller (kestro::platform::ProcessRunner& process);

    int getNumRunningInstallers() const;

    /** Claims the run of one installer, named by its content, for every caller at once;
            false while it is claimed. Two runs of one product's installer would work on the
            same files at the same time.
        */
    bool claimInstaller (const juce::String& contentKey);
    void releaseInstaller (const juce::String& contentKey);

    /** How a run the caller named stands: running, ended with the reply it was given, or
            unknown (never named by this caller, forgotten, or begun before this service ran). */
    struct RunState
    {
        enum class Kind
        {
            unknown,
            running,
            ended
        };

        Kind kind = Kind::unknown;
        juce::uint32 status = 0;
        juce::String text;
    };

    void beginRun (int uid, const juce::String& runKey);

    /** Remembers the reply the run ended with; only the latest runs of each caller, and of
            a bounded number of callers, are kept. */
    void endRun (int uid, const juce::String& runKey, juce::uint32 status, const juce::String& text);

    /** Only the caller's own runs: another uid's, root's included, are unknown to it. */
    RunState getRunState (int uid, const juce::String& runKey) const;

    /** The longest reply text kept for an ended run. */
    static constexpr int maxEndedTextChars = 1024;

private:
    struct RunningInstaller
    {
        int uid = -1;
        juce::uint64 requestId = 0;
        kestro::platform::ProcessRunner* process = nullptr;
        bool terminated = false;
    };

    mutable std::mutex lock;
    std::map<int, bool> cancelled;
    std::vector<RunningInstaller> runningInstallers;
    std::set<juce::String> claimedInstallers;

    struct EndedRun
    {
        juce::String key;
        juce::uint32 status = 0;
        juce::String text;
    };

    struct CallerRuns
    {
        std::deque<EndedRun> ended;
        juce::uint64 lastEnded = 0;
    };

    std::vector<std::pair<int, juce::String>> runningRuns;
    std::map<int, CallerRuns> endedRuns;
    juce::uint64 endCount = 0;

    JUCE_DECLARE_NON_COPYABLE (ServiceState)
};
} // namespace backend::installer
