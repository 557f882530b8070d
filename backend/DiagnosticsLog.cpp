/*
 * Keeps one file logger for the process and sets it as JUCE's current logger, so text given to
 * juce::Logger::writeToLog ends up in the log file. Startup opens the file before the logger is
 * put to use, and shutdown detaches it from JUCE before freeing it. Failure reports are formatted
 * as text records and take the same route. An unknown base folder travels through the folder
 * functions as an empty File, which is tested before anything is written.
 */
#include "backend/DiagnosticsLog.h"

#include "platform/AtomicFile.h"
#include "platform/Folders.h"
#include "shared/ProductFolders.h"

namespace backend
{
namespace
{
    std::unique_ptr<AppDiagnosticsLogger>& loggerOwner()
    {
        // Made at the first call, so it doesn't depend on the order in which other statics are set
        // up.
        static std::unique_ptr<AppDiagnosticsLogger> owner;
        return owner;
    }

    juce::File childOf (const juce::File& base, const juce::String& path)
    {
        // Appending to an empty base would give a path outside the user's folders, such as /Logs
        // on Linux.
        return base.getFullPathName().isEmpty() ? juce::File() : base.getChildFile (path);
    }
} // namespace

bool AppDiagnosticsLogger::openLogFile()
{
    const auto folder = getLogsFolder();

    if (folder.getFullPathName().isEmpty())
        return false;

    return openLogFileAt (folder.getChildFile ("Kestro Installer.log"));
}

bool AppDiagnosticsLogger::openLogFileAt (const juce::File& file)
{
    if (! logFile.open (file, maxLogBytes))
        return false;

    writeDiagnosticsReadme (file.getParentDirectory());
    return true;
}

void AppDiagnosticsLogger::logMessage (const juce::String& message)
{
    // Failure records already end in a newline, so they get no second one and no blank line
    // follows them.
    logFile.writeLine (message.endsWith ("\n") ? message : message + "\n");
}

void initialiseDiagnosticsLogging()
{
    if (loggerOwner() != nullptr)
        return;

    auto logger = std::make_unique<AppDiagnosticsLogger>();

    // The logger is freed here, JUCE's current logger stays as it was, and a later call can try
    // again.
    if (! logger->openLogFile())
        return;

    juce::Logger::setCurrentLogger (logger.get());
    // JUCE keeps only a plain pointer, so ownership moves to the static owner, which must hold the
    // logger while it is current.
    resetDiagnosticsLogger (logger.release());
    juce::Logger::writeToLog ("Kestro Installer diagnostics logging started");
}

void shutdownDiagnosticsLogging()
{
    if (loggerOwner() == nullptr)
        return;

    // Detached first: JUCE would otherwise keep a pointer to a freed logger.
    juce::Logger::setCurrentLogger (nullptr);
    loggerOwner().reset();
}

void resetDiagnosticsLogger (AppDiagnosticsLogger* logger)
{
    // Takes ownership and frees the logger held before; JUCE's current logger is not changed here.
    loggerOwner().reset (logger);
}

bool isDiagnosticsLoggingActive()
{
    return loggerOwner() != nullptr;
}

juce::String makeFailureRecord (juce::Time time,
                                const juce::String& customerMessage,
                                const juce::String& detail,
                                const juce::String& kind,
                                const juce::String& product,
                                const juce::String& jobId)
{
    // With only a customer message "Failed", the fields read kind=unknown product=- jobId=-, and
    // "Failed" stands on both the customer and detail lines.
    return "[FAILURE] time=" + LogFile::timeText (time, true)
           + " kind=" + (kind.isEmpty() ? juce::String ("unknown") : kind)
           + " product=" + (product.isEmpty() ? juce::String ("-") : product)
           + " jobId=" + (jobId.isEmpty() ? juce::String ("-") : jobId)
           + "\ncustomer=" + customerMessage
           + "\ndetail=" + (detail.isEmpty() ? customerMessage : detail)
           + "\n";
}

juce::String reportFailure (const juce::String& customerMessage,
                            const juce::String& detail,
                            const juce::String& kind,
                            const juce::String& product,
                            const juce::String& jobId)
{
    // The detail goes only to the log; the caller gets back just the text to show.
    juce::Logger::writeToLog (makeFailureRecord (juce::Time::getCurrentTime(), customerMessage, detail, kind, product, jobId));
    return customerMessage;
}

void writeDiagnosticsReadme (const juce::File& logsFolder)
{
    const auto readme = logsFolder.getChildFile ("README.txt");

    // An existing README is kept, even if its text differs.
    if (logsFolder.getFullPathName().isEmpty() || readme.existsAsFile())
        return;

    // The service's log is named where this machine keeps it (/var/log/kestro, or the sandbox's).
    const juce::StringArray lines {
        "Kestro Installer diagnostics",
        juce::String::repeatedString ("=", 28),
        "",
        juce::String::fromUTF8 ("Kestro Installer.log \xe2\x80\x94 main app failures (send this to support)."),
        "",
        "Additional helper/scan logs may also exist:",
        "  Linux helper: " + kestro::install::serviceLogFile (false).getFullPathName(),
        "  Plugin scan worker: under the app temp scanning/ folder",
        "    (PluginScanWorker_debug.log)",
    };

    // joinIntoString puts separators only between lines, so the last line end is added. The dash
    // takes three bytes in UTF-8, so the size written is counted in bytes, not characters.
    const auto text = lines.joinIntoString ("\r\n") + "\r\n";
    // Failures are ignored: the README is a convenience for support.
    kestro::platform::replaceFileAtomically (readme, text.toRawUTF8(), text.getNumBytesAsUTF8(), 0600);
}

juce::File getLogsFolder()
{
    return childOf (getAppUserDataFolder(), "Logs");
}

juce::File getUserDataFolder()
{
    return kestro::install::makerFolder (kestro::platform::FolderKind::userAppData);
}

juce::File getUserDataFolder (const juce::String& name)
{
    const auto base = getUserDataFolder();
    return base.getFullPathName().isEmpty() ? juce::File() : base.getChildFile (name);
}

juce::File getAppUserDataFolder()
{
    return kestro::install::installerFolder (kestro::platform::FolderKind::userAppData);
}
} // namespace backend
