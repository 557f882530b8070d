/*
 * Runs the diagnostics logger in a sandbox and compares what lands on disk with regular
 * expressions that must match the whole text, so an extra line or a wrong line break fails. Times
 * vary from run to run and are matched by their shape, the rest literally. Where the installed
 * logger is tested, a scoped object declared after the sandbox switches it on, so logging ends
 * before the sandbox does. Where only new output matters, the file's size is taken first and the
 * text before it is cut off.
 */
#include "backend/DiagnosticsLog.h"

#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
// Matches times such as 7 Mar 2026 4:05:09pm: day and hour may have one digit, minutes and seconds
// always have two.
const std::string time12 = R"(\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d{2}:\d{2}[ap]m)";
const std::string time24 = R"(\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d{2}:\d{2})";

std::string quoted (const std::string& text)
{
    // In the replacement, $& is the matched character, so each special one gets a backslash in
    // front: "product." becomes "product\.".
    return std::regex_replace (text, std::regex (R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

juce::File logFileIn (const kestro::test::Sandbox& sandbox)
{
    return sandbox.kind ("userAppData").getChildFile ("Kestro/Kestro Installer/Logs/Kestro Installer.log");
}

/** Installs the diagnostics logger for one test and removes it afterwards. */
struct LoggingOn
{
    LoggingOn() { backend::initialiseDiagnosticsLogging(); }
    ~LoggingOn() { backend::shutdownDiagnosticsLogging(); }
};
} // namespace

TEST (DiagnosticsLog, StartsTheLogWithReadmeInTheUsersLogsFolder)
{
    kestro::test::Sandbox sandbox;
    const auto log = logFileIn (sandbox);
    const auto readme = log.getSiblingFile ("README.txt");

    {
        LoggingOn logging;
        ASSERT_TRUE (backend::isDiagnosticsLoggingActive());
        juce::Logger::writeToLog ("hello");
    }

    EXPECT_FALSE (backend::isDiagnosticsLoggingActive());
    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);

    // The file opens with a line break, then the header between two rules of 49 equals signs. The
    // block above has ended the session, so the text is complete when it is read.
    const std::string rule (49, '=');
    const std::regex expected ("\r\n" + rule + "\r\nNew session started\r\n" + rule + "\r\nTime: " + time12 + "\r\n"
                               + time12 + " - Kestro Installer diagnostics logging started\r\n"
                               + time12 + " - hello\r\n");
    EXPECT_TRUE (std::regex_match (log.loadFileAsString().toStdString(), expected)) << log.loadFileAsString();

    juce::MemoryBlock bytes;
    readme.loadFileAsData (bytes);
    // The service's log is named where this machine keeps it, the sandbox's folder here.
    const std::string expectedReadme =
        "Kestro Installer diagnostics\r\n"
        "============================\r\n"
        "\r\n"
        "Kestro Installer.log \xe2\x80\x94 main app failures (send this to support).\r\n"
        "\r\n"
        "Additional helper/scan logs may also exist:\r\n"
        "  Linux helper: "
        + sandbox.kind ("serviceLogs").getChildFile ("console.log").getFullPathName().toStdString()
        + "\r\n"
          "  Plugin scan worker: under the app temp scanning/ folder\r\n"
          "    (PluginScanWorker_debug.log)\r\n";
    EXPECT_EQ (bytes.toString().toStdString(), expectedReadme);

    // An existing README is never rewritten.
    readme.replaceWithText ("custom");
    {
        LoggingOn logging;
    }
    EXPECT_EQ (readme.loadFileAsString(), "custom");
}

TEST (DiagnosticsLog, ReportFailureWritesTheRecordLayout)
{
    struct Case
    {
        const char* name;
        const char *customer, *detail, *kind, *product, *jobId;
        std::string expectedFirstLine, expectedDetail;
    };

    // An empty detail falls back to the customer text, an empty kind to "unknown", and an empty
    // product or job id to a dash.
    const Case cases[] = {
        { "all given", "Couldn't download this product.", "HTTP 404", "download", "Grand Piano", "17-ab", " kind=download product=Grand Piano jobId=17-ab", "HTTP 404" },
        { "all empty", "Something failed.", "", "", "", "", " kind=unknown product=- jobId=-", "Something failed." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kestro::test::Sandbox sandbox;
        LoggingOn logging;
        // The session header is already in the file; cutting at this byte count leaves just the
        // record.
        const auto sizeBefore = logFileIn (sandbox).getSize();

        EXPECT_EQ (backend::reportFailure (c.customer, c.detail, c.kind, c.product, c.jobId), juce::String (c.customer));

        const auto all = logFileIn (sandbox).loadFileAsString().toStdString();
        const auto record = all.substr ((size_t) sizeBefore);
        // The line starts with the 12-hour time, while the time= field inside it has the 24-hour
        // one.
        const std::regex expected (time12 + " - \\[FAILURE\\] time=" + time24 + quoted (c.expectedFirstLine) + "\r\n"
                                   + "customer=" + quoted (c.customer) + "\r\n"
                                   + "detail=" + quoted (c.expectedDetail) + "\r\n");
        EXPECT_TRUE (std::regex_match (record, expected)) << record;
    }

    // Without a logger the customer text still comes back.
    EXPECT_EQ (backend::reportFailure ("x", "y", "z", "", ""), "x");
}

TEST (DiagnosticsLog, MessagesGetOneLineBreak)
{
    kestro::test::Sandbox sandbox;
    // Used directly and not installed as the current logger, so the file can be anywhere in the
    // sandbox.
    backend::AppDiagnosticsLogger logger;
    const auto file = sandbox.root().getChildFile ("Logs/Kestro Installer.log");
    ASSERT_TRUE (logger.openLogFileAt (file));
    const auto start = (size_t) file.getSize();

    logger.logMessage ("no break");
    logger.logMessage ("has break\n");
    logger.logMessage ("two\nlines");

    const auto text = file.loadFileAsString().toStdString().substr (start);
    // A break at the end of a message is not doubled, and one inside it becomes CRLF without a
    // second time: three messages give four lines.
    const std::regex expected (time12 + " - no break\r\n" + time12 + " - has break\r\n" + time12 + " - two\r\nlines\r\n");
    EXPECT_TRUE (std::regex_match (text, expected)) << text;
}
