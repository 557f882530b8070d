/*
 * Plays the privileged service in memory, so a test can decide each answer and inspect the calls
 * afterwards. The interface methods all go through record, which logs the call, picks its result
 * and tells the observer; executeInstaller then adds cancelling, blocking and the side effect. One
 * mutex guards the shared state, and one condition variable wakes both blocked installers and
 * tests waiting for calls. The mutex is not recursive, so record and the public accessors must be
 * called without holding it.
 */
#include "support/FakePrivilegedInstallerService.h"

#include <chrono>

namespace kestro::test
{
void FakePrivilegedInstallerService::script (const juce::String& op, std::initializer_list<juce::Result> results)
{
    // Appends to what is still queued. With a failure and then an ok scripted, the first call
    // fails, the second succeeds and the third gets the default.
    std::lock_guard<std::mutex> guard (mutex);
    auto& queue = scripts[op];
    for (const auto& r : results)
        queue.push_back (r);
}

void FakePrivilegedInstallerService::setDefault (const juce::String& op, const juce::Result& result)
{
    std::lock_guard<std::mutex> guard (mutex);
    // juce::Result has no public default constructor, so operator[] would not compile here.
    defaults.insert_or_assign (op, result);
}

void FakePrivilegedInstallerService::setBlockInstallers (bool shouldBlock)
{
    std::lock_guard<std::mutex> guard (mutex);
    // Read when executeInstaller reaches its check. Clearing it does not wake a call that is
    // already waiting; that takes releaseInstallers or terminateInstaller.
    blockInstallers = shouldBlock;
}

void FakePrivilegedInstallerService::releaseInstallers()
{
    {
        std::lock_guard<std::mutex> guard (mutex);
        // Frees the calls waiting at this moment and is not saved up: a call that blocks later
        // needs another release.
        ++releaseGeneration;
    }
    changed.notify_all();
}

void FakePrivilegedInstallerService::setInstallerEffect (InstallerEffect effect)
{
    std::lock_guard<std::mutex> guard (mutex);
    installerEffect = std::move (effect);
}

void FakePrivilegedInstallerService::setCallObserver (std::function<void (const Call&)> observer)
{
    std::lock_guard<std::mutex> guard (mutex);
    callObserver = std::move (observer);
}

std::vector<FakePrivilegedInstallerService::Call> FakePrivilegedInstallerService::calls() const
{
    std::lock_guard<std::mutex> guard (mutex);
    return history;
}

juce::StringArray FakePrivilegedInstallerService::ops() const
{
    std::lock_guard<std::mutex> guard (mutex);
    juce::StringArray names;
    for (const auto& c : history)
        names.add (c.op);
    return names;
}

std::vector<FakePrivilegedInstallerService::Call> FakePrivilegedInstallerService::callsOf (const juce::String& op) const
{
    std::lock_guard<std::mutex> guard (mutex);
    std::vector<Call> matching;
    for (const auto& c : history)
        if (c.op == op)
            matching.push_back (c);
    return matching;
}

int FakePrivilegedInstallerService::count (const juce::String& op) const
{
    // callsOf takes the lock itself, so it must not be held here.
    return (int) callsOf (op).size();
}

bool FakePrivilegedInstallerService::waitForCount (const juce::String& op, int n, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (mutex);
    // The predicate recounts the history under the lock on every wake-up, so calls made before the
    // wait count too. On a timeout the result is whatever the predicate says then.
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&]
                             {
                                     int found = 0;
                                     for (const auto& c : history)
                                         found += c.op == op ? 1 : 0;
                                     return found >= n; });
}

bool FakePrivilegedInstallerService::isInstallerBlocked() const
{
    std::lock_guard<std::mutex> guard (mutex);
    return blockedInstallers > 0;
}

juce::Result FakePrivilegedInstallerService::record (const juce::String& op, const juce::StringArray& args)
{
    const Call call { op, args, std::this_thread::get_id() };
    std::function<void (const Call&)> observer;
    juce::Result result = juce::Result::ok();
    {
        std::lock_guard<std::mutex> guard (mutex);
        // Logged before the observer runs, so an observer that asks for calls() already finds this
        // one.
        history.push_back (call);
        observer = callObserver;

        // The script wins over the default, and each call uses up one entry; with neither, the
        // result stays ok.
        auto& queue = scripts[op];
        if (! queue.empty())
        {
            result = queue.front();
            queue.pop_front();
        }
        else if (auto it = defaults.find (op); it != defaults.end())
        {
            result = it->second;
        }
    }

    // Runs on a copy and outside the lock, so the observer may call back into this object, even to
    // replace itself, without deadlocking.
    if (observer != nullptr)
        observer (call);

    changed.notify_all();
    return result;
}

bool FakePrivilegedInstallerService::ping() { return record ("ping", {}).wasOk(); }

juce::Result FakePrivilegedInstallerService::copyResource (const juce::String& srcPath, const juce::String& destPath)
{
    return record ("copyResource", { srcPath, destPath });
}

juce::Result FakePrivilegedInstallerService::deleteResource (const juce::String& srcPath)
{
    return record ("deleteResource", { srcPath });
}

juce::Result FakePrivilegedInstallerService::installPresetPack (const juce::String& sourceDirectory, const juce::String& destinationDirectory)
{
    return record ("installPresetPack", { sourceDirectory, destinationDirectory });
}

juce::Result FakePrivilegedInstallerService::uninstallPresetPack (const juce::String& mdlLibFile, const juce::String& collectionName, const juce::String& contentLocation)
{
    return record ("uninstallPresetPack", { mdlLibFile, collectionName, contentLocation });
}

juce::Result FakePrivilegedInstallerService::uninstallExpansionPack (const juce::String& expansionPackSourceFile, const juce::String& patchesLocation)
{
    return record ("uninstallExpansionPack", { expansionPackSourceFile, patchesLocation });
}

backend::installer::IPrivilegedInstallerService::InstallerRun FakePrivilegedInstallerService::queryInstallerRun (const juce::String& runKey)
{
    // Recorded for the log only; a result scripted for this op is used up but does not affect the
    // answer. It has to come before the guard because record locks the same mutex.
    record ("queryInstallerRun", { runKey });
    std::lock_guard<std::mutex> guard (mutex);

    if (const auto found = runStates.find (runKey); found != runStates.end())
        return found->second;

    return runState;
}

void FakePrivilegedInstallerService::setRunStates (std::map<juce::String, InstallerRun> runs)
{
    std::lock_guard<std::mutex> guard (mutex);
    runStates = std::move (runs);
}

void FakePrivilegedInstallerService::setRunState (InstallerRun run)
{
    std::lock_guard<std::mutex> guard (mutex);
    runState = std::move (run);
}

juce::Result FakePrivilegedInstallerService::executeInstaller (const juce::String& exePath, const juce::String& commandLine, int timeoutMs, juce::String* errorText, const juce::String&)
{
    // Recorded before any blocking, so waitForCount can see a run that is still held. The timeout
    // is only logged as an argument and does not limit the wait below.
    auto result = record ("executeInstaller", { exePath, commandLine, juce::String (timeoutMs) });

    InstallerEffect effect;
    {
        std::unique_lock<std::mutex> guard (mutex);
        // Copied before the wait, so an effect set while this call is blocked applies only to
        // later calls.
        effect = installerEffect;

        // Like the service: a terminate marks the transaction cancelled until the next begin.
        if (cancelRequested)
        {
            result = juce::Result::fail ("Installer cancelled");
        }
        else if (blockInstallers)
        {
            // Remembers the generation at entry and waits for it to change, so no flag has to be
            // reset. A call entering at 3 leaves when a release makes it 4, while the next call
            // starts from 4 and blocks again.
            const auto releasedAt = releaseGeneration;
            ++blockedInstallers;
            changed.notify_all();
            changed.wait (guard, [&]
                          { return cancelRequested || releaseGeneration != releasedAt; });
            --blockedInstallers;

            // Checked again because either event ends the wait; a cancel wins over a release and
            // over the scripted result.
            if (cancelRequested)
                result = juce::Result::fail ("Installer cancelled");
        }
    }

    // The effect runs unlocked, since it may take time or call this object, and is skipped when
    // the run was cancelled or scripted to fail.
    if (result.wasOk() && effect != nullptr)
        result = effect (exePath, commandLine);

    if (result.failed() && errorText != nullptr)
        *errorText = result.getErrorMessage();

    return result;
}

juce::Result FakePrivilegedInstallerService::beginNewTransaction()
{
    auto result = record ("beginNewTransaction", {});
    std::lock_guard<std::mutex> guard (mutex);
    // Cleared whatever result was scripted, so later runs are no longer answered as cancelled.
    cancelRequested = false;
    return result;
}
juce::Result FakePrivilegedInstallerService::endTransaction() { return record ("endTransaction", {}); }

juce::Result FakePrivilegedInstallerService::terminateInstaller (juce::uint64 requestId)
{
    auto result = record ("terminateInstaller", { juce::String (requestId) });
    {
        std::lock_guard<std::mutex> guard (mutex);
        // Set even when no installer is running or the scripted result is a failure; it stays set
        // until beginNewTransaction.
        cancelRequested = true;
    }
    changed.notify_all();
    return result;
}

juce::Result FakePrivilegedInstallerService::getDefaultChoices() { return record ("getDefaultChoices", {}); }
juce::Result FakePrivilegedInstallerService::applyChoices() { return record ("applyChoices", {}); }
} // namespace kestro::test
