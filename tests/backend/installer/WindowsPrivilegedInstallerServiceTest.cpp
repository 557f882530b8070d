/*
 * Checks the client side of the service protocol against a scripted server on a socket in the
 * sandbox. The server records the frames it receives, with their connection number, and answers as
 * the current script says, or with success when there is none. The tests read the recorded frames
 * for the wire format and the client's return values for the error texts. Request ids and
 * connection numbers show when the client reuses a connection, opens another or replaces a broken
 * one.
 */
#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "support/PipeFrameTable.h"
#include "support/Sandbox.h"
#include "support/ScriptedCorvaneServer.h"

#include <gtest/gtest.h>

#include <future>

using backend::installer::WindowsPrivilegedInstallerService;
using kestro::test::ScriptedCorvaneServer;

namespace
{
// The members depend on each other in the order they are declared: the socket path comes from the
// sandbox, and server and client share it. The client is built before the server listens, so
// building it must not need a connection.
struct ClientFixture : public ::testing::Test
{
    kestro::test::Sandbox sandbox;
    juce::File socket = sandbox.root().getChildFile ("runtime/corvane.sock");
    ScriptedCorvaneServer server { socket };
    WindowsPrivilegedInstallerService client { socket };

    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a server
    // that is not listening.
    void SetUp() override { ASSERT_TRUE (server.start()); }

    // Returns the names in the order they were written, so comparing the lists also checks the
    // order. A payload that is empty or not a JSON object gives an empty list, which is what the
    // commands without parameters expect.
    static juce::StringArray keysOf (const juce::MemoryBlock& payload)
    {
        juce::StringArray keys;
        const auto parsed = juce::JSON::parse (payload.toString());

        if (auto* object = parsed.getDynamicObject())
            for (auto& p : object->getProperties())
                keys.add (p.name.toString());

        return keys;
    }

    // Compares through juce::String because comparing two char pointers would compare addresses.
    // An unknown name throws, since a reference has no null to return, and gtest reports the
    // exception as a failure.
    const kestro::test::FrameCase& frameNamed (const char* name)
    {
        for (auto& c : kestro::test::requestFrames())
            if (juce::String (c.name) == name)
                return c;

        throw std::runtime_error ("no such frame");
    }
};

juce::MemoryBlock bytes (const juce::String& hex)
{
    juce::MemoryBlock b;
    b.loadFromHexString (hex);
    return b;
}
} // namespace

// Sends the requests first and compares the recorded frames afterwards. The server has no script
// here, so it answers with success.
TEST_F (ClientFixture, writesEveryRequestAsTheProtocolSays)
{
    EXPECT_TRUE (client.ping());
    EXPECT_TRUE (client.beginNewTransaction().wasOk());
    EXPECT_TRUE (client.copyResource ("/a/src.bin", "/b").wasOk());
    EXPECT_TRUE (client.deleteResource ("/a/x").wasOk());
    EXPECT_TRUE (client.installPresetPack ("/p/src", "/p/dst").wasOk());
    EXPECT_TRUE (client.uninstallPresetPack ("/lib.kestro", "Coll", "/content").wasOk());
    EXPECT_TRUE (client.uninstallExpansionPack ("/x.zlq2", "/patches").wasOk());
    EXPECT_TRUE (client.executeInstaller ("/i.exe", "/VERYSILENT", 1234, nullptr).wasOk());
    EXPECT_TRUE (client.endTransaction().wasOk());
    // Differs from the earlier call by its run key. The key name appears in the payload only when
    // a run key is given, which the last two rows of the table compare.
    EXPECT_TRUE (client.executeInstaller ("/i.exe", "", 1, nullptr, "job-1.1").wasOk());

    struct Expected
    {
        juce::uint32 command;
        juce::StringArray keys;
    };

    // Rows follow the calls above, less endTransaction: ten calls, nine rows. A new call needs its
    // row at the same place, because the loop pairs them by index.
    const Expected expected[] {
        { 5, {} },
        { 7, {} },
        { 3, { "srcPath", "destPath" } },
        { 11, { "srcPath" } },
        { 6, { "presetPackSourceDirectory", "presetPackDestinationDirectory" } },
        { 9, { "mdlLibFile", "collectionName", "contentLocation" } },
        { 10, { "expansionPackSourceFile", "patchesLocation" } },
        { 1, { "exePath", "commandLine", "timeoutMs" } },
        { 1, { "exePath", "commandLine", "timeoutMs", "runKey" } },
    };

    const auto frames = server.getFrames();
    // Has to be an ASSERT, as the loop uses the frame index to read the table and would run past
    // its end if there were more frames than rows.
    ASSERT_EQ (frames.size(), std::size (expected)); // endTransaction sends nothing

    for (size_t i = 0; i < frames.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (frames[i].header.command, expected[i].command);
        // Ids start at 1 and rise by one per frame sent. Since endTransaction uses none, the last
        // executeInstaller is the tenth call but has id 9.
        EXPECT_EQ (frames[i].header.requestId, i + 1);
        EXPECT_EQ (frames[i].header.payloadSize, frames[i].payload.getSize());
        EXPECT_EQ (keysOf (frames[i].payload), expected[i].keys);
        // Ordinary requests share one connection, unlike the questions about a running installer
        // in the next test.
        EXPECT_EQ (frames[i].connection, 1);
    }

    // The first frame suits a comparison byte for byte, because its id is known to be 1 and ping
    // has no parameters.
    EXPECT_EQ (frames[0].headerBytes, kestro::test::bytesOf (frameNamed ("ping").bytes));
    EXPECT_EQ (juce::JSON::parse (frames[7].payload.toString())["timeoutMs"], juce::var (1234));
    // Needed besides the comparison above because juce::var compares across types: a timeout sent
    // as the text "1234" would equal the number 1234.
    EXPECT_TRUE (juce::JSON::parse (frames[7].payload.toString())["timeoutMs"].isInt());
}

// While executeInstaller waits for its reply, the same client must still be able to ask about the
// run and end it. The script withholds the installer's reply until the terminate request arrives,
// so a question queued behind that reply would hang the test.
TEST_F (ClientFixture, terminateAndRunQuestionsGoOutOnConnectionsOfTheirOwnWhileAnInstallerRuns)
{
    // Atomic because the terminate request sets it on one connection while the held reply on
    // another keeps reading it.
    std::atomic<bool> terminated { false };
    server.setScript ([&] (const ScriptedCorvaneServer::Frame& frame)
                      {
                          ScriptedCorvaneServer::Reply reply;

                          if (frame.header.command == 1)
                          {
                              reply.waitUntil = [&] { return terminated.load(); };
                              // Status 5 is what the client turns into "Installer cancelled" when
                              // the reply brings no text.
                              reply.status = 5;
                          }
                          else if (frame.header.command == 2)
                          {
                              terminated = true;
                          }
                          else if (frame.header.command == 12)
                          {
                              reply.text = R"({"state": "running"})";
                          }

                          return reply; });

    // Opens connection 1 and takes the first frame, which fixes the numbering for the checks
    // below: ping is frame 0 and the installer frame 1.
    ASSERT_TRUE (client.ping());
    juce::String error;
    auto running = std::async (std::launch::async, [&]
                               { return client.executeInstaller ("/i.exe", "", 60000, &error); });

    // Waits for ping and the installer request to be recorded. Otherwise a question could overtake
    // the installer, and frames 2 and 3 would not be the ones checked.
    while (server.getFrames().size() < 2)
        juce::Thread::sleep (5);

    EXPECT_EQ (client.queryInstallerRun ("job-1.1").state, WindowsPrivilegedInstallerService::InstallerRun::State::running);
    EXPECT_TRUE (client.terminateInstaller (0).wasOk());
    // Waiting for the result also ends the other thread's use of error, so reading it below is no
    // race.
    const auto result = running.get();

    EXPECT_EQ (result.getErrorMessage(), "Installer cancelled");
    EXPECT_EQ (error, "Installer cancelled");

    const auto frames = server.getFrames();
    ASSERT_EQ (frames.size(), 4u);
    // The query uses connection 2 and the terminate request connection 3, so neither waits behind
    // the installer on connection 1 and the second does not reuse the first one's.
    EXPECT_EQ (frames[2].connection, 2);
    EXPECT_EQ (frames[2].header.command, 12u);
    EXPECT_EQ (keysOf (frames[2].payload), juce::StringArray { "runKey" });
    EXPECT_EQ (frames[3].connection, 3);
    // Four bytes of command, four of payload size and eight of request id, low byte first: command
    // 2, 8 bytes, id 1. The id is 1 although this client has sent other requests before.
    EXPECT_EQ (frames[3].headerBytes, kestro::test::bytesOf ("02000000"
                                                             "08000000"
                                                             "0100000000000000"));
    // The argument 0 travels as eight raw bytes and not as JSON, which matches the size of 8 in
    // the header.
    EXPECT_EQ (frames[3].payload, kestro::test::bytesOf ("0000000000000000"));
}

TEST_F (ClientFixture, readsHowARunStandsFromTheReply)
{
    using State = WindowsPrivilegedInstallerService::InstallerRun::State;

    // The outer status tells whether the question itself was answered. How the installer ended is
    // in the status inside the reply text, which is a different number.
    struct Case
    {
        juce::uint32 status;
        const char* replyText;
        State expected;
        const char* detail;
    };

    // For an ended run, inner status 0 is completed, 5 is cancelled, and 3 and 4 are failed. An
    // empty text becomes the general failure text even for 4, which executeInstaller reports as a
    // timeout. A reply that cannot be read or was refused gives unknown, never failed, because it
    // says nothing about the installer.
    const Case cases[] {
        { 0, R"({"state": "running"})", State::running, "" },
        { 0, R"({"state": "ended", "status": 0, "text": ""})", State::completed, "" },
        { 0, R"({"state": "ended", "status": 3, "text": "Installer exited with error code: 2"})", State::failed, "Installer exited with error code: 2" },
        { 0, R"({"state": "ended", "status": 4, "text": ""})", State::failed, "Installer execution failed" },
        { 0, R"({"state": "ended", "status": 5, "text": "Installer cancelled"})", State::cancelled, "Installer cancelled" },
        { 0, R"({"state": "unknown"})", State::unknown, "" },
        { 0, "not JSON", State::unknown, "" },
        { 1, "", State::unknown, "Invalid command" }, // a service from before the question existed
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.replyText);
        server.setScript ([&c] (const ScriptedCorvaneServer::Frame&)
                          { return ScriptedCorvaneServer::Reply { c.status, c.replyText }; });

        const auto run = client.queryInstallerRun ("job-1.1");
        EXPECT_EQ (run.state, c.expected);
        EXPECT_EQ (run.detail, c.detail);
    }
}

// Checks which text wins when a request fails, by giving chosen operations a status and a reply
// text and comparing the message that comes out.
TEST_F (ClientFixture, failedRepliesGiveTheOperationsTexts)
{
    struct Case
    {
        const char* operation;
        juce::uint32 status;
        const char* replyText;
        const char* expected;
    };

    // A text from the service goes before the client's own, as in the first row. Without one, the
    // status picks a shared text or the operation's own: status 9 gives "Unknown error" for
    // execute but "Failed to copy resource" for copy. Begin and terminate keep their fixed text
    // whatever the service writes.
    const Case cases[] {
        { "execute", 3, "Installer exited with error code: 2", "Installer exited with error code: 2" },
        { "execute", 3, "", "Installer execution failed" },
        { "execute", 1, "", "Invalid command" },
        { "execute", 2, "", "Invalid parameters" },
        { "execute", 4, "", "Installer timed out" },
        { "execute", 5, "", "Installer cancelled" },
        { "execute", 6, "", "Access denied" },
        { "execute", 9, "", "Unknown error" },
        { "copy", 3, "", "Failed to copy resource" },
        { "copy", 9, "", "Failed to copy resource" },
        { "copy", 4, "", "Operation timed out" },
        { "copy", 5, "", "Operation cancelled" },
        { "copy", 6, "Failed. No write access to destination directory.", "Failed. No write access to destination directory." },
        { "delete", 3, "", "Failed to delete resource" },
        { "install", 3, "", "Failed to install preset pack" },
        { "uninstallPreset", 9, "", "Failed to uninstall preset pack" },
        { "uninstallExpansion", 2, "", "Invalid parameters" },
        { "uninstallExpansion", 3, "", "Failed to uninstall expansion pack" },
        { "begin", 2, "whatever the service says", "Failed to begin new installer transaction" },
        { "terminate", 2, "short", "Failed to terminate process" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.operation) + " " + juce::String (c.status) + " " + c.replyText);
        server.setScript ([&c] (const ScriptedCorvaneServer::Frame&)
                          { return ScriptedCorvaneServer::Reply { c.status, c.replyText }; });

        const juce::String op (c.operation);
        juce::String errorText = "unchanged";
        juce::Result result = juce::Result::ok();

        // An operation name that matches no branch leaves the result ok. Its empty message then
        // differs from the expected text, so a misspelt row fails and is not passed over.
        if (op == "execute")
            result = client.executeInstaller ("/i.exe", "", 100, &errorText);
        else if (op == "copy")
            result = client.copyResource ("/a", "/b");
        else if (op == "delete")
            result = client.deleteResource ("/a");
        else if (op == "install")
            result = client.installPresetPack ("/a", "/b");
        else if (op == "uninstallPreset")
            result = client.uninstallPresetPack ("/a", "b", "/c");
        else if (op == "uninstallExpansion")
            result = client.uninstallExpansionPack ("/a", "/b");
        else if (op == "begin")
            result = client.beginNewTransaction();
        else if (op == "terminate")
            result = client.terminateInstaller (3);

        EXPECT_EQ (result.getErrorMessage(), c.expected);

        // Only executeInstaller has an error output, and it must carry the same text as the
        // result.
        if (op == "execute")
            EXPECT_EQ (errorText, c.expected);
    }

    // Ping returns a plain bool, so a failed status can only show as false and needs a check
    // outside the table.
    server.setScript ([] (const ScriptedCorvaneServer::Frame&)
                      { return ScriptedCorvaneServer::Reply { 3 }; });
    EXPECT_FALSE (client.ping());
}

// Nothing listens on the socket path and the client has no way to start a service, so calls that
// need a connection must fail without waiting for one.
TEST (PrivilegedServiceClient, withoutAServiceEveryCallFailsAtOnce)
{
    kestro::test::Sandbox sandbox;
    WindowsPrivilegedInstallerService client (sandbox.root().getChildFile ("runtime/corvane.sock"));
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const juce::String longText = "Failed to connect to Corvane service. Please ensure the service is installed and running.";
    juce::String errorText = "unchanged";

    EXPECT_FALSE (client.ping());
    EXPECT_EQ (client.copyResource ("/a", "/b").getErrorMessage(), longText);
    EXPECT_EQ (client.deleteResource ("/a").getErrorMessage(), longText);
    EXPECT_EQ (client.installPresetPack ("/a", "/b").getErrorMessage(), longText);
    EXPECT_EQ (client.uninstallPresetPack ("/a", "b", "/c").getErrorMessage(), longText);
    EXPECT_EQ (client.uninstallExpansionPack ("/a", "/b").getErrorMessage(), longText);
    EXPECT_EQ (client.executeInstaller ("/a", "", 1, &errorText).getErrorMessage(), longText);
    // The output stays untouched when the request never reached the service. It is filled only
    // from a failed reply, as the table test above shows.
    EXPECT_EQ (errorText, "unchanged");
    EXPECT_EQ (client.beginNewTransaction().getErrorMessage(), "Failed to connect to Corvane service");
    EXPECT_EQ (client.terminateInstaller (0).getErrorMessage(), "Failed to connect to Corvane service");
    // Succeeds without a service because it sends nothing.
    EXPECT_TRUE (client.endTransaction().wasOk());
    EXPECT_EQ (client.getDefaultChoices().getErrorMessage(), "getDefaultChoices is not supported on Windows");
    EXPECT_EQ (client.applyChoices().getErrorMessage(), "applyChoices is not supported on Windows");

    // One second covers all the calls together, so even a short retry wait in each of them would
    // show up here.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
}

// The two pings use ids 1 and 2 on a connection that then goes away. The copy that follows must
// neither fail nor be sent twice.
TEST_F (ClientFixture, aConnectionTheServiceClosedIsReplacedBeforeTheNextRequest)
{
    ASSERT_TRUE (client.ping());
    ASSERT_TRUE (client.ping());

    // The old connection is gone (as when the service closes an idle one): the next call
    // goes out on a new one, without a failure and without dying of SIGPIPE.
    server.stop();
    ASSERT_TRUE (server.start());
    EXPECT_TRUE (client.copyResource ("/a", "/b").wasOk());
    EXPECT_TRUE (client.copyResource ("/a", "/b").wasOk());

    const auto frames = server.getFrames();
    // The server keeps its record across the restart, so two pings and two copies make four. Fewer
    // would mean a lost request, more would mean a repeated one.
    ASSERT_EQ (frames.size(), 4u) << "a request was lost";
    // Ids carry on across the new connection, so the first request after it has 3 and not 1.
    EXPECT_EQ (frames[2].header.requestId, 3u);
    EXPECT_EQ (frames[3].header.requestId, 4u);
}

// Gives the client a callback that starts the service, and counts how often it is used when the
// connection cannot be made.
TEST_F (ClientFixture, aServiceThatIsGoneIsStartedAgainOnce)
{
    server.stop();
    int starts = 0;
    juce::Result startResult = juce::Result::ok();
    // The callback holds the test's variables by reference, so changing startResult later changes
    // what the same client meets.
    WindowsPrivilegedInstallerService restarting (socket, [&]
                                                  {
                                                      ++starts;
                                                      // The condition is both parts joined by &&, and the
                                                      // server is started only if startResult is ok. A
                                                      // prepared failure therefore leaves the server down.
                                                      return startResult.wasOk() && server.start() ? startResult : juce::Result::fail ("no start"); });

    EXPECT_TRUE (restarting.beginNewTransaction().wasOk());
    EXPECT_TRUE (restarting.copyResource ("/a", "/b").wasOk());
    // The first request started the service and the second used the running one, so two requests
    // need one start.
    EXPECT_EQ (starts, 1);

    // A service that can't be started is the one failure left.
    server.stop();
    startResult = juce::Result::fail ("Corvane service is not installed");
    // The reason given by the callback does not reach the caller, who gets the general connection
    // text instead.
    EXPECT_EQ (restarting.copyResource ("/a", "/b").getErrorMessage(), "Failed to connect to Corvane service. Please ensure the service is installed and running.");
    // One more than before: a failed start is not tried again within the same request.
    EXPECT_EQ (starts, 2);
}

// After a reply that cannot be matched or read to its end, the client no longer knows where the
// next reply begins on that connection. It must report the failure, close the connection and use a
// new one for the next request.
TEST_F (ClientFixture, aBrokenReplyDropsTheConnection)
{
    struct Case
    {
        const char* name;
        ScriptedCorvaneServer::Reply reply;
        const char* expected;
    };

    ScriptedCorvaneServer::Reply wrongId;
    // Shifts the id in the reply by one, so the reply is well formed but answers a different
    // request.
    wrongId.idOffset = 1;
    ScriptedCorvaneServer::Reply closed;
    closed.close = true;
    ScriptedCorvaneServer::Reply shortHeader;
    // Eight bytes are half of the sixteen a header has, so the client cannot complete the header.
    shortHeader.rawHeader = bytes ("0000000000000000");
    ScriptedCorvaneServer::Reply oversize;
    // Low byte first, 01000100 is 0x00010001, which is 65536 + 1. The last eight bytes are the
    // request id, filled in by the script below.
    oversize.rawHeader = bytes ("03000000"
                                "01000100"
                                "0000000000000000"); // 65537 bytes announced
    oversize.rawPayload = bytes ("41");

    // Opens the connection that the first case breaks, so the count taken in the loop already
    // includes it.
    ASSERT_TRUE (client.ping());

    const Case cases[] {
        { "wrong id", wrongId, "Response request ID mismatch" },
        { "closed", closed, "Failed to read response" },
        { "short header", shortHeader, "Failed to read response" },
        { "oversize reply", oversize, "Failed to read response data" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto connectionsBefore = server.getNumConnections();
        // The script captures its own copy, and the lambda copies that again for each request
        // because the id it writes into the header differs from one request to the next.
        auto reply = c.reply;
        server.setScript ([reply] (const ScriptedCorvaneServer::Frame& frame)
                          {
                              auto answer = reply;

                              // Only a full raw header has room for the id, so the eight-byte one
                              // is left alone. Without the right id the oversize case would fail
                              // as a mismatch and never reach its size. Id 0x0102 puts 02 in byte
                              // 8 and 01 in byte 9.
                              if (answer.rawHeader.getSize() == 16) // answer this very request
                                  for (int i = 0; i < 8; ++i)
                                      answer.rawHeader[8 + i] = (char) (frame.header.requestId >> (8 * i));

                              return answer; });
        EXPECT_EQ (client.deleteResource ("/a").getErrorMessage(), c.expected);

        // An empty script brings back the default answer, so the next request can fail only if the
        // broken connection was kept.
        server.setScript ({});
        EXPECT_TRUE (client.deleteResource ("/a").wasOk());
        // Exactly one more connection: the broken one was given up and the following request
        // opened its replacement. That one then serves as the connection the next case breaks.
        EXPECT_EQ (server.getNumConnections(), connectionsBefore + 1);
    }
}
