#pragma once

#include "backend/installer/IPrivilegedInstallerService.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kestro::test
{
/** A scripted stand-in for the privileged service client, for job tests.

        Records every call with its arguments and thread, answers from per-operation scripts
        (ok when nothing is scripted), can hold executeInstaller until terminateInstaller or a
        release, and can run a side effect when an installer "runs" (writing a receipt, say).
        Thread-safe: jobs call it from the pool thread, cancels from a thread of their own.
    */
class FakePrivilegedInstallerService : public backend::installer::IPrivilegedInstallerService
{
public:
    struct Call
    {
        juce::String op;
        juce::StringArray args;
        std::thread::id thread;
    };

    /** Runs inside executeInstaller; its result (when failed) becomes the call's result. */
    using InstallerEffect = std::function<juce::Result (const juce::String& exePath, const juce::String& commandLine)>;

    FakePrivilegedInstallerService() = default;

    /** The next calls of op answer these results in turn; later ones fall back to the default. */
    void script (const juce::String& op, std::initializer_list<juce::Result> results);

    /** What op answers once its script is used up (ok unless set). */
    void setDefault (const juce::String& op, const juce::Result& result);

    /** While set, executeInstaller blocks until terminateInstaller or releaseInstallers.
            After a terminate, runs answer "Installer cancelled" until the next beginNewTransaction. */
    void setBlockInstallers (bool shouldBlock);
    void releaseInstallers();

    void setInstallerEffect (InstallerEffect effect);

    /** How every named run stands from now on, as queryInstallerRun answers it. */
    void setRunState (InstallerRun run);

    /** How the runs named here stand from now on; the others answer as setRunState gave. */
    void setRunStates (std::map<juce::String, InstallerRun> runs);

    /** Called on the caller's thread for every call as it arrives (to look at files then). */
    void setCallObserver (std::function<void (const Call&)> observer);

    std::vector<Call> calls() const;
    juce::StringArray ops() const;

    /** The operations called so far, joined with blanks (readable in test failures). */
    juce::String opsText() const { return ops().joinIntoString (" "); }
    std::vector<Call> callsOf (const juce::String& op) const;
    int count (const juce::String& op) const;

    /** Waits (on the calling thread, no message loop) until op was called n times. */
    bool waitForCount (const juce::String& op, int n, int timeoutMs = 5000) const;

    /** True while an executeInstaller call is blocked. */
    bool isInstallerBlocked() const;

    // IPrivilegedInstallerService
    bool ping() override;
    juce::Result copyResource (const juce::String& srcPath, const juce::String& destPath) override;
    juce::Result deleteResource (const juce::String& srcPath) override;
    juce::Result installPresetPack (const juce::String& sourceDirectory, const juce::String& destinationDirectory) override;
    juce::Result uninstallPresetPack (const juce::String& mdlLibFile, const juce::String& collectionName, const juce::String& contentLocation) override;
    juce::Result uninstallExpansionPack (const juce::String& expansionPackSourceFile, const juce::String& patchesLocation) override;
    juce::Result executeInstaller (const juce::String& exePath, const juce::String& commandLine, int timeoutMs, juce::String* errorText, const juce::String& runKey = {}) override;
    /** Answers what setRunStates gave for the run, else what setRunState gave last (unknown until then). */
    InstallerRun queryInstallerRun (const juce::String& runKey) override;
    juce::Result beginNewTransaction() override;
    juce::Result endTransaction() override;
    juce::Result terminateInstaller (juce::uint64 requestId) override;
    juce::Result getDefaultChoices() override;
    juce::Result applyChoices() override;

private:
    juce::Result record (const juce::String& op, const juce::StringArray& args);

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Call> history;
    std::map<juce::String, std::deque<juce::Result>> scripts;
    std::map<juce::String, juce::Result> defaults;
    InstallerEffect installerEffect;
    std::function<void (const Call&)> callObserver;
    InstallerRun runState;
    std::map<juce::String, InstallerRun> runStates;
    bool blockInstallers = false;
    int blockedInstallers = 0;
    bool cancelRequested = false;
    juce::uint64 releaseGeneration = 0;
};
} // namespace kestro::test
