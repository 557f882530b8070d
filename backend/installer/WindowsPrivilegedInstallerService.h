#pragma once

#include "backend/installer/IPrivilegedInstallerService.h"
#include "backend/installer/NamedPipeClient.h"

#include <functional>
#include <mutex>

namespace backend::installer
{
/** ok for status 0; otherwise a failure with the reply's text, or when the reply is
        empty the status's own text ("Invalid command", ...) and fallback for 3 and any
        unknown status.
    */
juce::Result resultFromStatus (juce::uint32 status, const juce::MemoryBlock& reply, const char* fallback);

/** The privileged service client over the service's local socket. One instance
        serves the process; its connection stays open across calls. When the service
        can't be reached, it is started again (as the program does at start) and the
        call goes ahead once it listens.
    */
class WindowsPrivilegedInstallerService : public IPrivilegedInstallerService
{
public:
    /** Starts a stopped service the way the program does at start. */
    using ServiceStarter = std::function<juce::Result()>;

    /** Talks to the service's socket in the runtime folder and starts the registered
            service when nobody answers there. */
    WindowsPrivilegedInstallerService();

    /** Talks to another socket (tests); without a starter a missing service is a failure. */
    explicit WindowsPrivilegedInstallerService (const juce::File& socketFile, ServiceStarter starter = {});

    ~WindowsPrivilegedInstallerService() override;

    bool ping() override;
    juce::Result copyResource (const juce::String& srcPath, const juce::String& destPath) override;
    juce::Result deleteResource (const juce::String& srcPath) override;
    juce::Result installPresetPack (const juce::String& sourceDirectory,
                                    const juce::String& destinationDirectory) override;
    juce::Result uninstallPresetPack (const juce::String& mdlLibFile,
                                      const juce::String& collectionName,
                                      const juce::String& contentLocation) override;
    juce::Result uninstallExpansionPack (const juce::String& expansionPackSourceFile,
                                         const juce::String& patchesLocation) override;
    juce::Result executeInstaller (const juce::String& exePath,
                                   const juce::String& commandLine,
                                   int timeoutMs,
                                   juce::String* errorText,
                                   const juce::String& runKey = {}) override;
    InstallerRun queryInstallerRun (const juce::String& runKey) override;
    juce::Result beginNewTransaction() override;
    juce::Result endTransaction() override;
    juce::Result terminateInstaller (juce::uint64 requestId) override;
    juce::Result getDefaultChoices() override;
    juce::Result applyChoices() override;

    /** The id the next request on the shared connection will carry. */
    juce::uint64 peekNextRequestId() const noexcept { return pipeClient.peekNextRequestId(); }

    /** How long a started service is given to listen on its socket. */
    static constexpr int listenWaitMs = 10000;

    /** How long a cancel the service turned away waits before its one more try. */
    static constexpr int terminateRetryDelayMs = 100;

private:
    juce::Result sendJson (juce::uint32 command, const juce::var& object, const char* fallback);
    bool connectToService();

    const juce::File socketFile;
    const ServiceStarter serviceStarter;
    NamedPipeClient pipeClient;
    // Asks how runs stand; opened at the first question.
    NamedPipeClient queryClient;
    std::mutex startLock;

    JUCE_DECLARE_NON_COPYABLE (WindowsPrivilegedInstallerService)
};
} // namespace backend::installer
