/*
 * Runs LogFile against real files in a fresh sandbox for each test or case, then reads the files
 * back to see what was written. The tests cover the text itself (line breaks, shortening, session
 * header, time prefix), rolling a full log over to a ".1" file, and what happens when the path
 * changes while the log is open. Times vary, so expected contents are regular expressions built
 * from timePattern and header(). Several tests wait longer than checkIntervalMs, because the log
 * looks at its path again only after that interval.
 */
#include "shared/LogFile.h"

#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

using backend::LogFile;

namespace
{
// Matches the form of a time and not its value: 9:07:31pm fits, and so would 99:99:99pm.
const std::string timePattern = R"(\d{1,2} [A-Z][a-z]{2} \d{4} \d{1,2}:\d{2}:\d{2}[ap]m)";

// Carriage returns are kept, so callers can check for them. A file that can't be read gives an
// empty string.
std::string contentOf (const juce::File& f)
{
    return f.loadFileAsString().toStdString();
}

// Gives regular expression source, not plain text, so it can be joined with timePattern and
// matched but not compared directly. The fixed parts hold no characters with a special meaning.
std::string header()
{
    // The parentheses matter: with braces this would be a string of two characters instead of 49
    // equals signs.
    const std::string rule (49, '=');
    return "\r\n" + rule + "\r\nNew session started\r\n" + rule + "\r\nTime: " + timePattern + "\r\n";
}
} // namespace

TEST (LogFile, LineBreaksBecomeCrLf)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* written;
    };

    // In the last case the first CR stands alone and stays, the CR LF after it is kept as a pair,
    // and the final LF follows another LF and so gets a CR of its own.
    const Case cases[] = {
        { "no break added", "plain", "plain" },
        { "bare LF", "a\nb\n", "a\r\nb\r\n" },
        { "CR LF kept", "a\r\nb", "a\r\nb" },
        { "lone CR kept", "a\rb", "a\rb" },
        { "LF after lone CR", "\r\r\n\n", "\r\r\n\r\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kestro::test::Sandbox sandbox;
        const auto file = sandbox.root().getChildFile ("logs/raw.log");
        LogFile log;
        ASSERT_TRUE (log.open (file));
        // Opening has already written the session header, so the comparison starts after it.
        const auto before = file.getSize();
        log.writeRaw (c.text);

        // The log is still open here, so the text has to reach the file without waiting for a
        // close.
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()) + before, (size_t) (bytes.getSize() - (size_t) before)), c.written);
    }
}

TEST (LogFile, ShortenedLinesKeepTheirStartAndLineBreak)
{
    struct Case
    {
        const char* name;
        juce::String text;
        juce::String expected;
    };

    const auto cafe = juce::String::fromUTF8 ("caf\xc3\xa9");
    // With a limit of 6, the count covers all that was cut, including a line break that is put
    // back at the end: "abcdefghij\n" has 11 characters, so 5 are left out. The last case has 9
    // characters in 11 bytes, and 9 - 6 = 3 shows that characters are counted.
    const Case cases[] = {
        { "short", "abc", "abc" },
        { "at the limit", "abcdef", "abcdef" },
        { "one over", "abcdefg", "abcdef [1 characters left out]" },
        { "line break kept", "abcdefghij\n", "abcdef [5 characters left out]\n" },
        { "characters, not bytes", cafe + cafe + "x", cafe + "ca [3 characters left out]" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (LogFile::shortened (c.text, 6), c.expected);
    }
}

TEST (LogFile, HeaderPerOpeningAndPrefixedLines)
{
    kestro::test::Sandbox sandbox;
    const auto file = sandbox.root().getChildFile ("a/b/c.log"); // folders are created

    {
        LogFile log;
        ASSERT_TRUE (log.open (file));
        log.writeLine ("first\n");
    }
    {
        // The first log was closed at the end of its block, so this opening has to append to the
        // existing file and add a second header.
        LogFile log;
        ASSERT_TRUE (log.open (file));
        log.writeLine ("second\n");
    }

    // regex_match must cover the complete file, so a stray byte or a missing header fails the
    // test.
    const std::regex expected (header() + timePattern + " - first\r\n" + header() + timePattern + " - second\r\n");
    EXPECT_TRUE (std::regex_match (contentOf (file), expected)) << contentOf (file);

    LogFile closed;
    closed.writeLine ("nowhere\n"); // not open: does nothing
}

TEST (LogFile, RollsAtTheLimitWhenOpened)
{
    struct Case
    {
        const char* name;
        juce::int64 existingSize;
        juce::int64 maxBytes;
        bool rolls;
    };

    // The limit counts as reached when the size equals it, and a limit of 0 turns rolling off.
    const Case cases[] = {
        { "at the limit", 5242880, 5242880, true },
        { "one byte under", 5242879, 5242880, false },
        { "no limit", 6000000, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kestro::test::Sandbox sandbox;
        const auto file = sandbox.root().getChildFile ("Logs/app.log");
        const juce::File rolled (file.getFullPathName() + ".1");
        file.getParentDirectory().createDirectory();
        // An older rolled file is already there, which shows whether rolling replaces it and
        // whether a log that doesn't roll leaves it alone.
        rolled.replaceWithText ("older generation");
        ASSERT_TRUE (file.replaceWithData (juce::MemoryBlock ((size_t) c.existingSize, true).getData(), (size_t) c.existingSize));

        LogFile log;
        ASSERT_TRUE (log.open (file, c.maxBytes));

        if (c.rolls)
        {
            // The rolled file has exactly the old size, so the new session's header went to the
            // new file and not to the end of the old one.
            EXPECT_EQ (rolled.getSize(), c.existingSize);
            EXPECT_TRUE (std::regex_match (contentOf (file), std::regex (header())));
        }
        else
        {
            EXPECT_EQ (rolled.loadFileAsString(), "older generation");
            // The file grew because the header was appended to what was there.
            EXPECT_GT (file.getSize(), c.existingSize);
        }
    }
}

TEST (LogFile, RecreatedWithoutHeaderAfterRemovalOrRotation)
{
    struct Case
    {
        const char* name;
        bool renamed; // false: removed
    };

    for (const auto& c : { Case { "removed", false }, Case { "renamed away", true } })
    {
        SCOPED_TRACE (c.name);
        kestro::test::Sandbox sandbox;
        const auto file = sandbox.root().getChildFile ("Logs/app.log");
        const auto moved = sandbox.root().getChildFile ("Logs/app.log.old");
        LogFile log;
        ASSERT_TRUE (log.open (file));
        log.writeLine ("before\n");
        // The log is still open at this point, so its descriptor refers to a file that is no
        // longer at the path.
        ASSERT_TRUE (c.renamed ? file.moveFileTo (moved) : file.deleteFile());

        // Waits past the interval, so the next line makes the log look at its path and notice the
        // change. Without the wait, that line could still go to the old file.
        juce::Thread::sleep (LogFile::checkIntervalMs + 50);
        log.writeLine ("after\n");
        EXPECT_TRUE (std::regex_match (contentOf (file), std::regex (timePattern + " - after\r\n"))) << contentOf (file);

        // The renamed file must end with the line written before the move.
        if (c.renamed)
            EXPECT_TRUE (std::regex_match (contentOf (moved), std::regex (header() + timePattern + " - before\r\n"))) << contentOf (moved);
    }
}

TEST (LogFile, RefusesALinkInPlaceOfTheLog)
{
    kestro::test::Sandbox sandbox;
    const auto target = sandbox.root().getChildFile ("precious.txt");
    const auto file = sandbox.root().getChildFile ("Logs/app.log");
    file.getParentDirectory().createDirectory();
    target.replaceWithText ("keep");
    // Makes the link at the log's path, pointing to the target.
    target.createSymbolicLink (file, true);

    LogFile log;
    EXPECT_FALSE (log.open (file));
    // After the refused opening the log counts as closed, so this line must go nowhere, and above
    // all not through the link.
    log.writeLine ("x\n");
    EXPECT_EQ (target.loadFileAsString(), "keep");
}

TEST (LogFileThreads, LinesStayWholeUnderEightThreads)
{
    kestro::test::Sandbox sandbox;
    const auto file = sandbox.root().getChildFile ("Logs/app.log");

    // Two writers of one log, as two processes would be: each has its own descriptor and lock.
    LogFile logs[2];
    ASSERT_TRUE (logs[0].open (file));
    ASSERT_TRUE (logs[1].open (file));

    constexpr int threads = 8, linesPerThread = 300;
    const juce::String payload = juce::String::repeatedString ("x", 3000); // several writes' worth
    std::vector<std::thread> workers;

    // Even threads use the first log and odd ones the second. Four threads therefore compete
    // inside each object while the two objects compete for the file.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&, t]
                              {
            for (int i = 0; i < linesPerThread; ++i)
                logs[t % 2].writeLine ("T" + juce::String (t) + " L" + juce::String (i) + " " + payload + "\n"); });

    for (auto& w : workers)
        w.join();

    // Every line must be exactly one whole message: prefix, thread, number, payload, CR.
    const auto lines = juce::StringArray::fromTokens (file.loadFileAsString(), "\n", {});
    const std::regex prefix (timePattern);
    std::set<juce::String> seen;
    int matched = 0;

    for (const auto& line : lines)
    {
        // The text after the thread mark, such as "3 L17 xxx" and a CR. From it come the id "3/17"
        // and, after the second space, the payload. Header lines have no such mark and fail the
        // prefix match below.
        const auto message = line.fromFirstOccurrenceOf (" - T", false, false);

        if (! std::regex_match (line.upToFirstOccurrenceOf (" - T", false, false).toStdString(), prefix))
            continue;

        const auto id = message.upToFirstOccurrenceOf (" ", false, false) + "/" + message.fromFirstOccurrenceOf (" L", false, false).upToFirstOccurrenceOf (" ", false, false);

        if (message.fromFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (" ", false, false) == payload + "\r" && seen.insert (id).second)
            ++matched;
    }

    // A torn or missing line lowers the count and a repeated one isn't counted again, so 8 * 300 =
    // 2400 means that each message arrived whole.
    EXPECT_EQ (matched, threads * linesPerThread);
}

TEST (LogFile, RollsWhileWritingOnceTheLimitIsReached)
{
    kestro::test::Sandbox sandbox;
    const auto file = sandbox.root().getChildFile ("Logs/service.log");
    const juce::File rolled (file.getFullPathName() + ".1");

    LogFile log;
    ASSERT_TRUE (log.open (file, 4096));

    // A line takes about 75 bytes with its prefix, so 200 lines come to some 15000 and fill the
    // log several times.
    for (int i = 0; i < 200; ++i)
        log.writeLine ("line " + juce::String (i) + juce::String::repeatedString ("x", 40) + "\n");

    EXPECT_TRUE (rolled.existsAsFile());
    // The margin of 100 is more than one line, so a file may pass the limit by the line that
    // reached it but not by two.
    EXPECT_LT (file.getSize(), 4096 + 100);
    EXPECT_LT (rolled.getSize(), 4096 + 100);
    EXPECT_TRUE (file.loadFileAsString().contains ("line 199"));
}

TEST (LogFile, AWriterThatMissedAnotherOnesRollOverNeverRollsTheNewLog)
{
    kestro::test::Sandbox sandbox;
    const auto file = sandbox.root().getChildFile ("Logs/service.log");
    const juce::File rolled (file.getFullPathName() + ".1");
    constexpr juce::int64 limit = 4096;

    LogFile first, second;
    ASSERT_TRUE (first.open (file, limit));
    ASSERT_TRUE (second.open (file, limit));
    // Taken right after the opening, to tell further down whether the second writer may be due to
    // look at its path again.
    const auto secondOpenedAt = juce::Time::getMillisecondCounter();

    // Stops at the first roll-over. The bound of 200 keeps the test from running forever if none
    // happens.
    for (int i = 0; ! rolled.existsAsFile() && i < 200; ++i)
        first.writeLine ("first " + juce::String (i) + juce::String::repeatedString ("x", 60) + "\n");

    ASSERT_TRUE (rolled.existsAsFile());
    const auto newLog = file.loadFileAsString();

    // The second writer still has the rolled file open and counts it full on its own: it must
    // not move the first writer's new log over the generation it just rolled.
    if (juce::Time::getMillisecondCounter() - secondOpenedAt > (juce::uint32) LogFile::checkIntervalMs / 2)
        GTEST_SKIP() << "too slow: the second writer would look at the path before its next line";

    // This line alone is longer than the limit, so the file the second writer holds is full by its
    // own count, whatever was in it.
    second.writeLine (juce::String::repeatedString ("y", (int) limit) + "\n");
    second.writeLine ("second done\n");

    EXPECT_TRUE (rolled.loadFileAsString().contains ("first 0x")) << "the rolled generation was replaced";
    EXPECT_TRUE (file.loadFileAsString().startsWith (newLog));
    EXPECT_TRUE (file.loadFileAsString().contains ("second done"));
}

TEST (LogFile, OpenedInAKeptFolderItStaysThereWhenTheFolderIsSwappedForALink)
{
    // Someone who may rename the log's folder puts a link to another folder holding a full
    // log in its place: that log must be neither rolled over nor appended to.
    kestro::test::Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("Logs");
    const auto elsewhere = sandbox.root().getChildFile ("elsewhere");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto full = elsewhere.getChildFile ("app.log");
    // Exactly as large as the limit used below, so opening this file through the link would be
    // enough to roll it.
    ASSERT_TRUE (full.replaceWithData (juce::MemoryBlock (4096, true).getData(), 4096));
    ASSERT_TRUE (elsewhere.getChildFile ("app.log.1").replaceWithText ("older generation"));

    // The descriptor stands for the folder itself and stays with it through a rename. O_NOFOLLOW
    // makes the call fail if the path is already a link.
    kestro::platform::FileDescriptor kept (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE (kept.isValid());
    LogFile log;
    // The log takes over the descriptor and has to reach its files through it, although it is
    // given the full path as well.
    ASSERT_TRUE (log.open (std::move (kept), folder.getChildFile ("app.log"), 4096));
    log.writeLine ("before\n");

    const auto moved = sandbox.root().getChildFile ("Logs-moved");
    ASSERT_TRUE (folder.moveFileTo (moved));
    // From here on the path given to the log leads to the full file in the other folder.
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder, true));

    // Enough lines to roll over the log where it really is.
    for (int i = 0; i < 3; ++i)
    {
        // Each wait makes the log look at its path again, so each of the three lines could be the
        // one that follows the link.
        juce::Thread::sleep (LogFile::checkIntervalMs + 50);
        // Two of these lines, the header and the first line come to over 4200 bytes, so the limit
        // of 4096 is passed within the loop.
        log.writeLine ("after " + juce::String::repeatedString ("x", 2000) + "\n");
    }

    EXPECT_EQ (full.getSize(), 4096);
    EXPECT_EQ (elsewhere.getChildFile ("app.log.1").loadFileAsString(), "older generation");
    // The two files made at the start are still all there is, so nothing was created beside them
    // either.
    EXPECT_EQ (elsewhere.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 2);
    EXPECT_TRUE (contentOf (moved.getChildFile ("app.log")).find ("after") != std::string::npos);
    EXPECT_TRUE (moved.getChildFile ("app.log.1").existsAsFile());
}
