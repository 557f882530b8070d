#pragma once

#include <juce_core/juce_core.h>

namespace backend::installer
{
/** What the backend asks of the privileged service. Every call blocks until the
        service has answered; failures come back as a juce::Result with a text for people.
        One implementation talks to the real service over its socket; tests use a fake.
    */
class IPrivilegedInstallerService
{
public:
    virtual ~IPrivilegedInstallerService() = default;

    /** True when the service answered a ping with status 0. */
    virtual bool ping() = 0;

    virtual juce::Result copyResource (const juce::String& srcPath, const juce::String& destPath) = 0;
    virtual juce::Result deleteResource (const juce::String& srcPath) = 0;
    virtual juce::Result installPresetPack (const juce::String& sourceDirectory,
                                            const juce::String& destinationDirectory) = 0;
    virtual juce::Result uninstallPresetPack (const juce::String& mdlLibFile,
                                              const juce::String& collectionName,
                                              const juce::String& contentLocation) = 0;
    virtual juce::Result uninstallExpansionPack (const juce::String& expansionPackSourceFile,
                                                 const juce::String& patchesLocation) = 0;

    /** Runs an installer and waits for it. When the service reports a failure and
            errorText is not null, it receives the same text as the returned failure;
            when the exchange itself fails it is left unchanged. A run given a runKey
            (isValidRunKey) can be asked about with queryInstallerRun, also by a later
            program when this one died waiting.
        */
    virtual juce::Result executeInstaller (const juce::String& exePath,
                                           const juce::String& commandLine,
                                           int timeoutMs,
                                           juce::String* errorText,
                                           const juce::String& runKey = {}) = 0;

    /** How a named run of this user's stands, as the service tells it. */
    struct InstallerRun
    {
        enum class State
        {
            running,
            completed,
            failed, // detail: the service's text, such as the installer's exit code
            cancelled,
            unknown // the service can't tell: it never saw the run, or was started again since
        };

        State state = State::unknown;
        juce::String detail;
    };

    virtual InstallerRun queryInstallerRun (const juce::String& runKey) = 0;

    virtual juce::Result beginNewTransaction() = 0;
    virtual juce::Result endTransaction() = 0;

    /** Stops the installer started by the request with this id, or every installer
            of the caller when the id is 0. Goes out on a connection of its own, so it
            gets through while another thread waits in executeInstaller.
        */
    virtual juce::Result terminateInstaller (juce::uint64 requestId) = 0;

    virtual juce::Result getDefaultChoices() = 0;
    virtual juce::Result applyChoices() = 0;
};
} // namespace backend::installer
