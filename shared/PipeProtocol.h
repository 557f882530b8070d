#pragma once

#include <juce_core/juce_core.h>

namespace backend::installer
{
/** Request numbers on the service socket. 4 and 8 are reserved and never sent.
        installerRunState asks how a run the caller named (executeInstaller's "runKey") stands:
        the reply (status 0) is a JSON object with "state" ("running", "ended" or "unknown") and,
        once ended, the run's own reply as "status" and "text". */
enum class PipeCommand : juce::uint32
{
    executeInstaller = 1,
    terminateInstaller = 2,
    copyResource = 3,
    reserved4 = 4,
    ping = 5,
    installPresetPack = 6,
    beginNewTransaction = 7,
    reserved8 = 8,
    uninstallPresetPack = 9,
    uninstallExpansionPack = 10,
    deleteResource = 11,
    installerRunState = 12
};

/** Reply statuses. */
enum class PipeStatus : juce::uint32
{
    ok = 0,
    invalidCommand = 1,
    invalidParameters = 2,
    failed = 3,
    timedOut = 4,
    cancelled = 5,
    accessDenied = 6
};

namespace PipeTexts
{
    /** executeInstaller's answer (status 3) while the same installer already runs; the
            program shows it as it is. */
    inline constexpr const char* installerAlreadyRunning = "This product's installer is still running. Wait until it has finished, then try again.";
} // namespace PipeTexts

namespace PipeLimits
{
    /** Every message starts with a header of this many bytes. */
    constexpr size_t headerSize = 16;

    /** Largest payload either side accepts; a bigger one is refused, never allocated. */
    constexpr juce::uint32 maxPayloadSize = 65536;

    /** executeInstaller's wait when the request names none. */
    constexpr juce::uint32 defaultInstallerTimeoutMs = 300000;

    /** A run key: up to this many letters, digits, '-' and '.'. */
    constexpr int maxRunKeyChars = 64;

    /** Ended runs the service remembers for each caller (the oldest go first), and at most
            for so many callers at once: what a client can make the service keep is bounded. */
    constexpr size_t endedRunsPerCaller = 32;
    constexpr size_t endedRunsCallers = 64;

    /** A busy socket is retried this long before a connect gives up. */
    constexpr int busyConnectTimeoutMs = 5000;
} // namespace PipeLimits

/** Whether text can name a run: not empty, short, and only letters, digits, '-' and '.'. */
bool isValidRunKey (const juce::String& text);

/** The socket's file name inside the runtime folder. */
constexpr const char* serviceSocketName = "corvane.sock";

/** The socket both programs use: "corvane.sock" in the runtime folder
        (an empty File when that folder is unknown).
    */
juce::File getServiceSocketFile();
} // namespace backend::installer
