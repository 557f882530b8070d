#include "service/ServiceState.h"

#include "platform/ProcessRunner.h"
#include "shared/PipeProtocol.h"

#include <algorithm>

namespace backend::installer
{
bool ServiceState::isCancelled (int uid) const
{
    std::lock_guard<std::mutex> guard (lock);
    const auto found = cancelled.find (uid);
    return found != cancelled.end() && found->second;
}

void ServiceState::clearCancelled (int uid)
{
    std::lock_guard<std::mutex> guard (lock);
    cancelled[uid] = false;
}

int ServiceState::cancel (int uid, juce::uint64 requestId)
{
    std::lock_guard<std::mutex> guard (lock);
    const bool isRoot = uid == 0;

    cancelled[uid] = true;

    if (isRoot && requestId == 0)
    {
        for (auto& entry : cancelled)
            entry.second = true;

        for (auto& record : runningInstallers)
            cancelled[record.uid] = true;
    }

    int asked = 0;

    for (auto& record : runningInstallers)
    {
        if (! isRoot && record.uid != uid)
            continue;

        if (requestId != 0 && record.requestId != requestId)
            continue;

        record.process->requestTerminate();
        record.terminated = true;
        ++asked;

        if (requestId != 0)
            break;
    }

    return asked;
}

bool ServiceState::addInstallerUnlessCancelled (int uid, juce::uint64 requestId, kestro::platform::ProcessRunner& process)
{
    std::lock_guard<std::mutex> guard (lock);
    const auto found = cancelled.find (uid);

    if (found != cancelled.end() && found->second)
        return false;

    runningInstallers.push_back ({ uid, requestId, &process });
    return true;
}

bool ServiceState::removeInstaller (kestro::platform::ProcessRunner& process)
{
    std::lock_guard<std::mutex> guard (lock);
    bool terminated = false;

    for (auto it = runningInstallers.begin(); it != runningInstallers.end();)
    {
        if (it->process == &process)
        {
            terminated = terminated || it->terminated;
            it = runningInstallers.erase (it);
        }
        else
        {
            ++it;
        }
    }

    return terminated;
}

bool ServiceState::claimInstaller (const juce::String& contentKey)
{
    std::lock_guard<std::mutex> guard (lock);
    return claimedInstallers.insert (contentKey).second;
}

void ServiceState::releaseInstaller (const juce::String& contentKey)
{
    std::lock_guard<std::mutex> guard (lock);
    claimedInstallers.erase (contentKey);
}

int ServiceState::getNumRunningInstallers() const
{
    std::lock_guard<std::mutex> guard (lock);
    return static_cast<int> (runningInstallers.size());
}

void ServiceState::beginRun (int uid, const juce::String& runKey)
{
    std::lock_guard<std::mutex> guard (lock);
    runningRuns.emplace_back (uid, runKey);
}

void ServiceState::endRun (int uid, const juce::String& runKey, juce::uint32 status, const juce::String& text)
{
    std::lock_guard<std::mutex> guard (lock);

    if (const auto found = std::find (runningRuns.begin(), runningRuns.end(), std::make_pair (uid, runKey)); found != runningRuns.end())
        runningRuns.erase (found);

    if (endedRuns.find (uid) == endedRuns.end() && endedRuns.size() >= PipeLimits::endedRunsCallers)
    {
        // Room for a new caller: the one whose last run ended longest ago is forgotten.
        const auto oldest = std::min_element (endedRuns.begin(), endedRuns.end(), [] (const auto& a, const auto& b)
                                              { return a.second.lastEnded < b.second.lastEnded; });
        endedRuns.erase (oldest);
    }

    auto& caller = endedRuns[uid];
    caller.lastEnded = ++endCount;
    caller.ended.push_back ({ runKey, status, text.substring (0, maxEndedTextChars) });

    while (caller.ended.size() > PipeLimits::endedRunsPerCaller)
        caller.ended.pop_front();
}

ServiceState::RunState ServiceState::getRunState (int uid, const juce::String& runKey) const
{
    std::lock_guard<std::mutex> guard (lock);

    if (std::find (runningRuns.begin(), runningRuns.end(), std::make_pair (uid, runKey)) != runningRuns.end())
        return { RunState::Kind::running, 0, {} };

    if (const auto caller = endedRuns.find (uid); caller != endedRuns.end())
        for (auto run = caller->second.ended.rbegin(); run != caller->second.ended.rend(); ++run)
            if (run->key == runKey)
                return { RunState::Kind::ended, run->status, run->text };

    return {};
}
} // namespace backend::installer
