#include "service/ServiceState.h"

#include "platform/ProcessRunner.h"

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
} // namespace backend::installer
