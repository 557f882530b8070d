#pragma once

#include "shared/LogFile.h"

#include <juce_core/juce_core.h>

namespace backend
{
/** The program's logger: every message JUCE logs goes to "Kestro Installer.log". */
class AppDiagnosticsLogger : public juce::Logger
{
public:
    AppDiagnosticsLogger() = default;
    ~AppDiagnosticsLogger() override = default;

    /** Opens the log in the logs folder (rolled at 5 MiB) and writes the README beside it. */
    bool openLogFile();

    /** Opens the log at a given place; openLogFile uses the logs folder. */
    bool openLogFileAt (const juce::File& logFile);

    void logMessage (const juce::String& message) override;

    static constexpr juce::int64 maxLogBytes = 5242880;

private:
    LogFile logFile;

    JUCE_DECLARE_NON_COPYABLE (AppDiagnosticsLogger)
};

/** Installs the diagnostics logger as JUCE's logger, unless one is already installed. When the
    log can't be opened, logging stays off and messages go to the debugger output only. */
void initialiseDiagnosticsLogging();

/** Removes and destroys the diagnostics logger, if any. */
void shutdownDiagnosticsLogging();

/** Hands a logger to the owner, destroying the one held before. JUCE's logger is unchanged. */
void resetDiagnosticsLogger (AppDiagnosticsLogger* logger);

bool isDiagnosticsLoggingActive();

/** Logs a "[FAILURE]" record and returns customerMessage for the caller's alert. */
juce::String reportFailure (const juce::String& customerMessage,
                            const juce::String& detail,
                            const juce::String& kind,
                            const juce::String& product,
                            const juce::String& jobId);

/** The record reportFailure logs, for the given time. */
juce::String makeFailureRecord (juce::Time time,
                                const juce::String& customerMessage,
                                const juce::String& detail,
                                const juce::String& kind,
                                const juce::String& product,
                                const juce::String& jobId);

/** Writes README.txt into the logs folder unless one exists. */
void writeDiagnosticsReadme (const juce::File& logsFolder);

/** <user app data>/Kestro/Kestro Installer/Logs; empty when the base is unknown. */
juce::File getLogsFolder();

/** <user app data>/Kestro, or its child of that name. */
juce::File getUserDataFolder();
juce::File getUserDataFolder (const juce::String& name);

/** <user app data>/Kestro/Kestro Installer. */
juce::File getAppUserDataFolder();
} // namespace backend
