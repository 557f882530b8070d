// The real service program in a sandbox, driven over its real socket.

#include "service/NamedPipeService.h"
#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "platform/LocalSocket.h"
#include "shared/PipeProtocol.h"
#include "support/CorvaneConsole.h"
#include "support/Peer.h"
#include "support/Pump.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <unistd.h>

using backend::installer::WindowsPrivilegedInstallerService;
using kestro::platform::LocalSocket;
using kestro::test::CorvaneConsole;

namespace
{
// Spells out records whose exact bytes matter, such as headers of the wrong length, which header()
// cannot produce.
juce::MemoryBlock hex (const juce::String& text)
{
    juce::MemoryBlock b;
    b.loadFromHexString (text);
    return b;
}

// The bytes carry no terminating zero, so the size of the record equals the length a header has to
// announce.
juce::MemoryBlock text (const juce::String& t) { return juce::MemoryBlock (t.toRawUTF8(), t.getNumBytesAsUTF8()); }

/** A raw connection that sends exactly the records a test gives it. */
struct RawConnection
{
    // A failed connection leaves the socket null. send() then returns false, but receive() uses
    // the pointer directly, so a test checks the connection or a send before it waits for a reply.
    explicit RawConnection (const juce::File& socket)
        : socket (LocalSocket::connectTo (socket, 5000).socket)
    {
    }

    // Each call makes one record. A request with a payload therefore takes two calls, header
    // first, and a test can leave out, shorten or swap either of them.
    bool send (const juce::MemoryBlock& record) { return socket != nullptr && socket->sendRecord (record.getData(), record.getSize()); }

    /** The next reply: status, id and text; status -1 when the connection ended. */
    struct Reply
    {
        // Wider than the 32-bit status on the wire, so -1 cannot be mistaken for a status the
        // service sent.
        juce::int64 status = -1;
        juce::uint64 requestId = 0;
        juce::String text;
    };

    // Reads the header record and, if it announces a size above zero, a second record with the
    // text. It blocks until the service answers or closes the connection, which is how tests wait
    // for a close.
    Reply receive()
    {
        Reply reply;
        // Twice the size of a reply header, so a somewhat longer record shows its real size and is
        // turned down below instead of passing as 16 bytes.
        juce::uint8 header[32];
        const auto r = socket->receiveRecord (header, sizeof (header));

        if (r.kind != LocalSocket::Received::Kind::record || r.size != 16)
            return reply;

        // The reply header is little-endian: status in bytes 0 to 3, text size in 4 to 7, request
        // id in 8 to 15.
        reply.status = juce::ByteOrder::littleEndianInt (header);
        reply.requestId = juce::ByteOrder::littleEndianInt64 (header + 8);
        const auto size = juce::ByteOrder::littleEndianInt (header + 4);

        if (size > 0)
        {
            // One byte more than announced and all zeroed, so the text is terminated whatever the
            // service sends.
            juce::HeapBlock<char> body (size + 1, true);
            socket->receiveRecord (body.get(), size);
            reply.text = juce::String::fromUTF8 (body.get(), (int) size);
        }

        return reply;
    }

    std::unique_ptr<LocalSocket> socket;
};

// Lays out the 16-byte request header byte by byte, little-endian on any machine: command, payload
// size, then the id in the last eight bytes. For header (99, 2, 46) byte 0 is 99, byte 4 is 2 and
// byte 8 is 46. The size is taken as given, so it may disagree with the payload on purpose.
juce::MemoryBlock header (juce::uint32 command, juce::uint32 size, juce::uint64 id)
{
    juce::MemoryBlock b (16, true);
    auto* d = static_cast<juce::uint8*> (b.getData());

    for (int i = 0; i < 4; ++i)
    {
        d[i] = (juce::uint8) (command >> (8 * i));
        d[4 + i] = (juce::uint8) (size >> (8 * i));
    }

    for (int i = 0; i < 8; ++i)
        d[8 + i] = (juce::uint8) (id >> (8 * i));

    return b;
}

/** Takes count slots as root, each answered a ping and then kept open. */
void holdSlots (std::vector<std::unique_ptr<RawConnection>>& held, int count)
{
    // Waiting for the answer to the ping proves that the slot has been assigned before the next
    // connection is made. A failed assertion leaves only this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    for (int i = 0; i < count; ++i)
    {
        held.push_back (std::make_unique<RawConnection> (CorvaneConsole::socketFile()));
        ASSERT_TRUE (held.back()->send (header (5, 0, (juce::uint64) i + 1)));
        ASSERT_EQ (held.back()->receive().status, 0);
    }
}

// Starts the service anew for each test. The sandbox is declared first, so it exists before the
// program starts and is destroyed after the console object.
struct ConsoleFixture : public ::testing::Test
{
    kestro::test::Sandbox sandbox;
    CorvaneConsole console;

    void SetUp() override
    {
        const auto started = console.start();
        ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
    }
};
} // namespace

// All cases run over one connection, so each also proves that the bad request before it was read
// to its end and left the stream in step. The last part checks that other clients are still
// served.
TEST_F (ConsoleFixture, answersMalformedRequestsAndStaysUp)
{
    struct Case
    {
        const char* name;
        std::vector<juce::MemoryBlock> records;
        juce::int64 status;
        juce::uint64 id;
        const char* text;
    };

    // The long payloads are built to stay within the 70000 of the oversize case: five characters
    // and 65000 brackets make 65005 bytes, and 16383 times four makes 65532. They are meant to
    // reach the JSON check and not to be turned down for their size.
    const juce::String oversize = juce::String::repeatedString ("x", 70000);
    const juce::String bracketsInAString = "{\"srcPath\": \"/x/[[[[[[[[[[[[[[[[[[[[\"}";
    // JUCE's parser takes anything after a '-' as a digit: the quote opened no string, and
    // every bracket after it recursed.
    const juce::String minusQuoteThenBrackets = "[-\"1," + juce::String::repeatedString ("[", 65000);
    const juce::String minusInBrackets = juce::String::repeatedString ("[-],", 16383);
    // Announces the exact UTF-8 length, so these cases fail for their content and not for a wrong
    // size.
    const auto request = [] (juce::uint32 command, juce::uint64 id, const juce::String& json)
    { return std::vector<juce::MemoryBlock> { header (command, (juce::uint32) json.getNumBytesAsUTF8(), id), text (json) }; };

    // A status of 1 answers a command number that is not served, 2 a payload that cannot be used,
    // and 6 a path that is not allowed. Each case has its own id, so a late or extra reply shows
    // up as a wrong id in the case after it. The nested objects take five characters a level, and
    // 13107 levels make 65535 bytes.
    const Case cases[] {
        { "ping", { header (5, 0, 41) }, 0, 41, "" },
        { "command 0", { header (0, 0, 42) }, 1, 42, "" },
        { "reserved 4", { header (4, 0, 43) }, 1, 43, "" },
        { "reserved 8", { header (8, 0, 44) }, 1, 44, "" },
        { "command 13", { header (13, 0, 45) }, 1, 45, "" },
        { "run state without a run key", { header (12, 0, 69) }, 2, 69, "" },
        { "command 99 with payload", { header (99, 2, 46), text ("{}") }, 1, 46, "" },
        { "bad JSON", { header (1, 1, 47), text ("{") }, 2, 47, "" },
        { "JSON not an object", { header (11, 3, 48), text ("[1]") }, 2, 48, "" },
        { "missing path", { header (11, 2, 49), text ("{}") }, 2, 49, "" },
        { "relative path", { header (11, 20, 50), text ("{\"srcPath\": \"etc/x\"}") }, 2, 50, "" },
        { "short terminate", { header (2, 4, 51), hex ("00000000") }, 2, 51, "" },
        { "payload shorter than announced", { header (3, 10, 52), text ("{}") }, 2, 52, "" },
        { "payload longer than announced", { header (3, 2, 53), text ("{\"a\": 1}") }, 2, 53, "" },
        { "payload over the cap", { header (3, 70000, 54), text (oversize) }, 2, 54, "" },
        { "garbage header, then ping", { hex ("0102030405"), header (5, 0, 55) }, 0, 55, "" },
        { "seventeen-byte header, then ping", { hex ("0500000000000000380000000000000000"), header (5, 0, 56) }, 0, 56, "" },
        { "begin", { header (7, 0, 57) }, 0, 57, "" },
        { "payload not UTF-8", { header (11, 3, 58), hex ("e0a9ff") }, 2, 58, "" },
        // The JSON parser recursed once per level: a frame of these overflowed the thread's stack.
        { "arrays nested 65535 deep", { header (3, 65535, 59), text (juce::String::repeatedString ("[", 65535)) }, 2, 59, "" },
        { "objects nested 13107 deep", { header (6, 65535, 60), text (juce::String::repeatedString ("{\"a\":", 13107)) }, 2, 60, "" },
        { "a number too long for the parser", { header (11, 35, 62), text ("{\"srcPath\": 1111111111111111111111}") }, 2, 62, "" },
        { "a quote after a minus, then 65,000 brackets", request (11, 63, minusQuoteThenBrackets), 2, 63, "" },
        { "[-], repeated", request (3, 64, minusInBrackets), 2, 64, "" },
        { "-z and 18 digits", request (1, 65, "{\"timeoutMs\": -z123456789012345678}"), 2, 65, "" },
        { "-\" and digits", request (1, 66, "{\"timeoutMs\": -\"123456789012345678}"), 2, 66, "" },
        { "1e and 10 digits", request (1, 67, "{\"timeoutMs\": 1e9999999999}"), 2, 67, "" },
        { "a key the command does not read", request (11, 68, "{\"srcPath\": \"/x/y\", \"destPath\": \"/x/z\"}"), 2, 68, "" },
        { "brackets inside a string are no nesting", { header (11, (juce::uint32) bracketsInAString.getNumBytesAsUTF8(), 61), text (bracketsInAString) }, 6, 61, "Access denied: path not allowed: /x/[[[[[[[[[[[[[[[[[[[[" },
    };

    // Shared by every case; opening a new one each time would hide bytes left over from a bad
    // request.
    RawConnection connection (CorvaneConsole::socketFile());
    ASSERT_NE (connection.socket, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (auto& record : c.records)
            ASSERT_TRUE (connection.send (record));

        // One reply is read per case, however many records went out. A malformed header gets no
        // answer of its own: if it did, that would arrive here in place of the ping's reply and
        // the id would not match.
        const auto reply = connection.receive();
        EXPECT_EQ (reply.status, c.status);
        EXPECT_EQ (reply.requestId, c.id);
        EXPECT_EQ (reply.text, c.text);
    }

    // A new connection through the real client, as the raw one shows merely that its own thread
    // has survived.
    WindowsPrivilegedInstallerService client (CorvaneConsole::socketFile());
    EXPECT_TRUE (client.ping());
    EXPECT_TRUE (console.isRunning());
    // Comes from the relative path case: the reply has no text, and the reason is written to the
    // log instead.
    EXPECT_TRUE (CorvaneConsole::logText().contains ("ERROR: Path is not absolute: etc/x"));
}

namespace
{
/** The service with one of its times shortened. */
struct CorvaneConnections : public ::testing::Test
{
    kestro::test::Sandbox sandbox;
    CorvaneConsole console;

    // The variable has to be in the environment when the program starts, so these tests launch it
    // themselves instead of in SetUp.
    void start (const char* variable, const char* value)
    {
        juce::StringPairArray environment;
        environment.set (variable, value);
        const auto started = console.start (environment);
        ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
    }
};
} // namespace

// Ten ordinary connections fill the regular slots. The eleventh goes to the kept slot, which
// serves a terminate and nothing else.
TEST_F (CorvaneConnections, idleOnesAreClosedAndTerminateAlwaysGetsThrough)
{
    ASSERT_NO_FATAL_FAILURE (start ("KESTRO_IDLE_CLOSE_MS", "1500"));

    // One peer takes every slot and then says nothing.
    std::vector<std::unique_ptr<RawConnection>> hogs;
    ASSERT_NO_FATAL_FAILURE (holdSlots (hogs, 10));

    // The connection used to cancel still gets through; nothing else does.
    RawConnection cancel (CorvaneConsole::socketFile());
    // Command 2 announces eight bytes, and the sixteen hex digits of the next record are exactly
    // those eight.
    ASSERT_TRUE (cancel.send (header (2, 8, 100)));
    ASSERT_TRUE (cancel.send (hex ("0000000000000000")));
    const auto cancelled = cancel.receive();
    EXPECT_EQ (cancelled.status, 0);
    EXPECT_EQ (cancelled.requestId, 100u);
    // Sending still works, since the record merely enters the socket; the refusal shows as a
    // closed connection at the next read.
    ASSERT_TRUE (cancel.send (header (5, 0, 101))); // not even a ping
    EXPECT_EQ (cancel.receive().status, -1);

    // Idle connections are closed, after which anyone may connect again.
    for (auto& hog : hogs)
        EXPECT_EQ (hog->receive().status, -1);

    // Made after every idle connection has been seen to close, so this ping needs a regular slot
    // that was given back.
    WindowsPrivilegedInstallerService client (CorvaneConsole::socketFile());
    EXPECT_TRUE (client.ping());
    EXPECT_TRUE (CorvaneConsole::logText().contains ("Closing a connection idle for"));
}

TEST_F (CorvaneConnections, clientsThatNeverReadTheirRepliesAreClosed)
{
    ASSERT_NO_FATAL_FAILURE (start ("KESTRO_SEND_TIMEOUT_MS", "1000"));

    // Every slot, the kept one too, taken by a client that sends pings and reads nothing,
    // until the service's replies no longer fit and its own sends stall.
    std::vector<std::unique_ptr<RawConnection>> stuffers;

    // Eleven is the ten regular slots and the kept one, so the ping at the end cannot succeed
    // until the service has closed at least one of them.
    for (int i = 0; i < 11; ++i)
    {
        stuffers.push_back (std::make_unique<RawConnection> (CorvaneConsole::socketFile()));
        ASSERT_NE (stuffers.back()->socket, nullptr);
        // Limits how long this side waits once the buffers are full. Without it the loop below
        // could hang in a send.
        stuffers.back()->socket->setSendTimeout (300);

        // The sends themselves do the work, so the body is empty. The loop ends at the first send
        // that fails; the upper bound is there in case the connection never stalls.
        for (int sent = 0; sent < 100000 && stuffers.back()->send (header (5, 0, 1)); ++sent)
        {
        }
    }

    WindowsPrivilegedInstallerService client (CorvaneConsole::socketFile());
    bool pinged = false;

    // Tries up to fifty times with a tenth of a second between, which leaves the service several
    // times its shortened limit of one second to notice the stalled replies and free a slot.
    for (int i = 0; i < 50 && ! pinged; ++i, juce::Thread::sleep (100))
        pinged = client.ping();

    EXPECT_TRUE (pinged);
    EXPECT_TRUE (CorvaneConsole::logText().contains ("Closing a connection that does not take its replies"));
}

namespace
{
/** The service in a sandbox of uid 65534, so that user is admitted. */
struct CorvaneUsers : public ::testing::Test
{
    kestro::test::Sandbox sandbox;
    CorvaneConsole console;

    void SetUp() override
    {
        // Changing the owner of a folder and running a peer under another uid both need root, so
        // the tests are skipped for other users instead of failing.
        if (! kestro::test::isRoot())
            GTEST_SKIP() << "needs root to run a peer as uid 65534";

        // Done before the start, so the service finds the sandbox owned by that user from the
        // beginning. In the fixture without this step the same uid is refused.
        ASSERT_EQ (::chown (sandbox.root().getFullPathName().toRawUTF8(), 65534, 65534), 0);
        const auto started = console.start();
        ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
    }
};
} // namespace

namespace
{
/** Waits until the peer holds its connections (it writes the file then), or has ended. */
template <typename Peer>
void waitForHold (const juce::File& holding, Peer& peer)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) kestro::test::hangMs;

    // The short wait on the future also paces the loop. It ends when the file appears, when the
    // peer is over, or at the time limit, and the assertion after it tells the first from the
    // other two.
    while (! holding.existsAsFile() && peer.wait_for (std::chrono::milliseconds (10)) != std::future_status::ready
           && juce::Time::getMillisecondCounter() < until)
    {
    }

    ASSERT_TRUE (holding.existsAsFile()) << "the peer never held its connections";
}
} // namespace

TEST_F (CorvaneUsers, oneUserCannotTakeEverySlot)
{
    const auto holding = sandbox.root().getChildFile ("holding");
    // The peer runs in its own thread so that this one can connect while the slots are held. The
    // future's destructor waits for that thread, so a failed assertion further down still does not
    // leave it behind.
    auto peer = std::async (std::launch::async, [holding]
                            { return kestro::test::runAsUser65534 ({ "hold", CorvaneConsole::socketFile().getFullPathName(), "10", "20000", "0", holding.getFullPathName() }, 30000); });

    // While that user holds what it was given, root still gets in; so would another user.
    ASSERT_NO_FATAL_FAILURE (waitForHold (holding, peer));
    WindowsPrivilegedInstallerService client (CorvaneConsole::socketFile());
    EXPECT_TRUE (client.ping());

    holding.deleteFile();
    const auto result = peer.get();
    // Ten connections were attempted and five answered, which is the limit for one user who is not
    // root.
    EXPECT_EQ ((int) result.json["answered"], 5) << result.output;
}

// Checks the choice of slot as plain arithmetic, without a running service: ten regular slots, one
// kept slot and a limit of five for each uid except 0.
TEST (ConnectionSlots, theKeptSlotIsForAUidBelowItsCap)
{
    using backend::installer::NamedPipeService;
    using Slot = NamedPipeService::Slot;

    struct Case
    {
        const char* name;
        int uid, regularInUse, keptInUse, heldByUid;
        Slot expected;
    };

    // The limit comes first: with 7 of 10 in use and 5 held, uid 1000 gets nothing although slots
    // are free. Below the limit a regular slot is taken if there is one, otherwise the kept one if
    // it is empty. With 4 held and 10 in use the result is therefore kept. Root skips the first
    // step but still gets nothing when both kinds are full.
    const Case cases[] = {
        { "a free slot", 1000, 3, 0, 0, Slot::regular },
        { "every slot taken by others", 1000, 10, 0, 0, Slot::kept },
        { "the kept slot taken too", 1000, 10, 1, 0, Slot::none },
        { "a member at its cap, slots free", 1000, 7, 0, 5, Slot::none },
        { "a member at its cap, every slot taken", 1000, 10, 0, 5, Slot::none },
        { "a member one below its cap", 1000, 10, 0, 4, Slot::kept },
        { "root has no cap", 0, 10, 0, 10, Slot::kept },
        { "root beyond every slot", 0, 10, 1, 11, Slot::none },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (NamedPipeService::slotFor (c.uid, c.regularInUse, c.keptInUse, c.heldByUid), c.expected);
    }
}

TEST_F (CorvaneUsers, aMemberAtItsCapLeavesTheKeptSlotToOthers)
{
    // Root holds five slots; the member holds its five and opens one more that waits.
    std::vector<std::unique_ptr<RawConnection>> held;
    // Five of root's and five of the member's make ten, so the regular slots are full and only the
    // kept one is open.
    ASSERT_NO_FATAL_FAILURE (holdSlots (held, 5));

    const auto holding = sandbox.root().getChildFile ("holding");
    // The peer asks for one connection more than its limit. That one must wait and not slip into
    // the kept slot, or the terminate below would find no place.
    auto peer = std::async (std::launch::async, [holding]
                            { return kestro::test::runAsUser65534 ({ "hold", CorvaneConsole::socketFile().getFullPathName(), "5", "20000", "1", holding.getFullPathName() }, 30000); });
    ASSERT_NO_FATAL_FAILURE (waitForHold (holding, peer));

    // Every regular slot is taken, yet another user can still cancel.
    WindowsPrivilegedInstallerService client (CorvaneConsole::socketFile());
    const auto terminated = client.terminateInstaller (1);
    EXPECT_TRUE (terminated.wasOk()) << terminated.getErrorMessage();

    holding.deleteFile();
    const auto result = peer.get();
    // Still five: the extra connection was never answered while the others were held.
    EXPECT_EQ ((int) result.json["answered"], 5) << result.output;
}

namespace
{
// Counts how often the phrase occurs, moving on one character after each hit. That equals the
// number of lines as long as a line holds the phrase once, as the log messages looked for here do.
int linesWith (const juce::String& text, const juce::String& what)
{
    int count = 0;

    for (int at = text.indexOf (what); at >= 0; at = text.indexOf (at + 1, what))
        ++count;

    return count;
}

// The JSON writer puts the quotes round the path and escapes it. Joining the bare path into the
// text would break on a quote or a backslash.
juce::MemoryBlock requestFor (const juce::File& installer)
{
    const auto json = "{\"exePath\": " + juce::JSON::toString (installer.getFullPathName()) + ", \"commandLine\": \"\", \"timeoutMs\": 120000}";
    return text (json);
}
} // namespace

// An installer can go on running after the client that asked for it has hung up. Such a request
// must still count against its user, or one user could start any number of installers by
// connecting and leaving.
TEST_F (CorvaneUsers, requestsOfPeersThatHungUpStillCountAgainstTheirUser)
{
    // Sixty different installers of the member's (the service runs an installer once at a
    // time), each noting how many run at once, then marking itself started and holding until
    // released.
    const auto folder = sandbox.root().getChildFile ("leave");
    const auto running = sandbox.root().getChildFile ("running");
    const auto atOnce = sandbox.root().getChildFile ("at-once");
    const auto release = sandbox.root().getChildFile ("release");
    ASSERT_TRUE (folder.createDirectory() && running.createDirectory());
    ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), 65534, 65534), 0);
    // The scripts loop until the release file exists. The guard creates it on every way out, so an
    // assertion that fails half way does not leave shells running.
    const juce::ScopeGuard releaseAtTheLatest { [&]
                                                { release.create(); } };
    // The order of the commands matters. Each script adds its own file before it counts, so its
    // number includes itself and five at once give a highest count of 5. The started marker comes
    // after the count is written, and the file in the running folder goes last.
    const juce::String scriptText = "#!/bin/sh\n"
                                    "touch '{running}/{n}'\n"
                                    "ls '{running}' | wc -l >> '{atOnce}'\n"
                                    "touch '{sandbox}/started-{n}'\n"
                                    "while [ ! -e '{release}' ]; do sleep 0.05; done\n"
                                    "rm '{running}/{n}'\n";
    juce::StringArray payloads;

    for (int i = 0; i < 60; ++i)
    {
        const auto script = folder.getChildFile ("setup-" + juce::String (i) + ".sh");
        // Line feeds are asked for explicitly. The default of this call is CR LF, and a carriage
        // return after /bin/sh would become part of the interpreter's name.
        ASSERT_TRUE (script.replaceWithText (scriptText.replace ("{running}", running.getFullPathName())
                                                 .replace ("{atOnce}", atOnce.getFullPathName())
                                                 .replace ("{sandbox}", sandbox.root().getFullPathName())
                                                 .replace ("{release}", release.getFullPathName())
                                                 .replace ("{n}", juce::String (i)),
                                             false,
                                             false,
                                             "\n"));
        ASSERT_EQ (::chown (script.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        const auto request = requestFor (script);
        // Hex without spaces between the bytes, so each request travels to the peer as one command
        // line argument.
        payloads.add (juce::String::toHexString (request.getData(), (int) request.getSize(), 0));
    }

    struct Case
    {
        const char* what;
        juce::String marker; // what the peer waits for before it hangs up; "-": nothing
    };

    const Case cases[] = {
        { "hangs up right after sending", "-" },
        { "hangs up once its installer runs", sandbox.root().getChildFile ("started-{}").getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The log keeps growing over both cases; counting starts here, so the connections of the
        // first case do not enter the sums of the second.
        const auto logBefore = CorvaneConsole::logText().length();
        juce::StringArray arguments { "leave", CorvaneConsole::socketFile().getFullPathName(), "1", c.marker };
        arguments.addArray (payloads);
        const auto peer = kestro::test::runAsUser65534 (arguments, kestro::test::hangMs);
        ASSERT_EQ ((int) peer.json["connections"], 60) << peer.output;

        // Once root's own connection is through, every one of the sixty was taken or turned
        // away; then wait until each taken one has ended or has its installer running.
        {
            // This connection closes with its block. Once both its log lines are written they
            // cancel out in the difference taken below.
            RawConnection root (CorvaneConsole::socketFile());
            ASSERT_TRUE (root.send (header (5, 0, 1)));
            ASSERT_EQ (root.receive().status, 0);
        }

        auto numRunning = [&]
        { return running.findChildFiles (juce::File::findFiles, false).size(); };
        auto settled = [&]
        {
            const auto log = CorvaneConsole::logText().substring (logBefore);
            // Connections opened minus connections closed gives those still being served. When
            // that equals the number of files in the running folder, no request is left between
            // being taken and starting its installer: five open with five files is settled, six
            // open with five files is not.
            return linesWith (log, "Client connected") - linesWith (log, "Client connection closed") == numRunning();
        };

        ASSERT_TRUE (kestro::test::pumpUntil (settled, kestro::test::hangMs));

        juce::StringArray counts;
        counts.addLines (atOnce.loadFileAsString());
        int most = 0;

        // Every script has written one number, and wc may pad it with blanks. The highest one
        // tells how many installers ever overlapped.
        for (auto& count : counts)
            most = std::max (most, count.trim().getIntValue());

        // An upper bound and no exact number, as a peer that leaves straight after sending may be
        // gone before its installer starts.
        EXPECT_LE (most, 5) << "at once: " << counts.joinIntoString (" ");

        if (c.marker != "-")
        {
            // Here the peer stays until its installers run, so the numbers are exact: five started
            // and fifty-five turned away make up the sixty connections.
            EXPECT_EQ ((int) peer.json["started"], 5) << peer.output;
            EXPECT_EQ ((int) peer.json["endedByService"], 55) << peer.output;
        }

        // Every installer released and ended before the next case.
        ASSERT_TRUE (release.create());
        // With no file left in the running folder, settled() asks for as many closed connections
        // as opened ones, so no request of this case is still under way.
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return numRunning() == 0 && settled(); },
                                              kestro::test::hangMs));
        // Removed after the wait, not before: a script that was asleep would miss the release file
        // and loop on. It also has to be gone before the next case, whose scripts would otherwise
        // finish at once.
        ASSERT_TRUE (release.deleteFile() && atOnce.deleteFile());

        // The second case waits for these markers, and those of the first would make it hang up
        // too early.
        for (auto& marker : sandbox.root().findChildFiles (juce::File::findFiles, false, "started-*"))
            ASSERT_TRUE (marker.deleteFile());
    }
}

TEST_F (ConsoleFixture, theKeptSlotIsFreeAgainOnceItsTerminateIsAnswered)
{
    std::vector<std::unique_ptr<RawConnection>> held;
    ASSERT_NO_FATAL_FAILURE (holdSlots (held, 10));

    // Each cancel comes the moment the one before it was answered and closed.
    int answered = 0;

    // Repeated because the failure would be a race: a slot given back slightly after the reply
    // would turn away just some of these attempts.
    for (int i = 0; i < 50; ++i)
    {
        RawConnection cancel (CorvaneConsole::socketFile());

        // The checks stop at the first failure and leave the count unchanged. The test so reports
        // how many of the fifty got through instead of ending at the first miss.
        if (cancel.send (header (2, 8, 100 + (juce::uint64) i)) && cancel.send (hex ("0000000000000000")) && cancel.receive().status == 0)
            ++answered;
    }

    EXPECT_EQ (answered, 50);
}

// The slot must come free when the service is done with its user, not when that user closes its
// end. Two of the three cases therefore keep the first connection open during the next cancel.
TEST_F (ConsoleFixture, theKeptSlotIsFreeTheMomentItsLastUserIsDone)
{
    std::vector<std::unique_ptr<RawConnection>> held;
    ASSERT_NO_FATAL_FAILURE (holdSlots (held, 10));

    struct Case
    {
        const char* what;
        // The returned pointer keeps the client's end open. A null one means that the connection
        // is already closed.
        std::function<std::unique_ptr<RawConnection>()> use; // what stays of the first user
    };

    const Case cases[] = {
        { "its terminate answered, the connection kept",
          []
          {
              auto first = std::make_unique<RawConnection> (CorvaneConsole::socketFile());
              // The fatal checks return without a value and cannot be used in a function that
              // returns a pointer, so the lambdas use the non-fatal ones.
              EXPECT_TRUE (first->send (header (2, 8, 7)) && first->send (hex ("0000000000000000")));
              EXPECT_EQ (first->receive().status, 0);
              return first;
          } },
        { "refused anything but a terminate, the connection kept",
          []
          {
              auto first = std::make_unique<RawConnection> (CorvaneConsole::socketFile());
              EXPECT_TRUE (first->send (header (5, 0, 7)));
              // Waiting for the end of the connection is the signal that the service has refused
              // it; from then on the slot has to be free.
              EXPECT_EQ (first->receive().status, -1);
              return first;
          } },
        { "closed without a word",
          []
          {
              {
                  // Closed at the inner brace, before the function returns, so the next cancel
                  // follows a connection that sent nothing at all.
                  const RawConnection closed (CorvaneConsole::socketFile());
              }
              return std::unique_ptr<RawConnection>();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        int answered = 0;

        // The next cancel comes the moment the one before it sees that user done.
        for (int i = 0; i < 50; ++i)
        {
            // Has to stay in scope until the cancel is answered. Dropping the result would close
            // the first connection and make the first two cases the same as the third.
            const auto first = c.use();
            RawConnection cancel (CorvaneConsole::socketFile());

            if (cancel.send (header (2, 8, 100 + (juce::uint64) i)) && cancel.send (hex ("0000000000000000")) && cancel.receive().status == 0)
                ++answered;
        }

        EXPECT_EQ (answered, 50);
    }
}

TEST_F (ConsoleFixture, servesASecondConnectionWhileTheFirstIsBusy)
{
    RawConnection busy (CorvaneConsole::socketFile());
    ASSERT_TRUE (busy.send (header (11, 10, 1))); // its thread now waits for the payload

    WindowsPrivilegedInstallerService client (CorvaneConsole::socketFile());
    EXPECT_TRUE (client.ping());

    // Exactly the ten bytes announced. They are no JSON object, so the reply is status 2, which
    // shows that the first connection carried on normally after its wait.
    ASSERT_TRUE (busy.send (text ("0123456789")));
    EXPECT_EQ (busy.receive().status, 2);
}

// In this fixture the sandbox does not belong to uid 65534, so that user is an outsider.
TEST_F (ConsoleFixture, refusesAnOutsiderAndLogsIt)
{
    if (! kestro::test::isRoot())
        GTEST_SKIP() << "needs root to run a peer as uid 65534";

    // Counts the commands that reached processing. Comparing the number before and after shows
    // that the peer was turned away ahead of any request.
    auto processed = []
    {
        const auto log = CorvaneConsole::logText();
        int count = 0;

        for (int i = log.indexOf ("Processing command"); i >= 0; i = log.indexOf (i + 1, "Processing command"))
            ++count;

        return count;
    };
    const auto processedBefore = processed();
    const auto peer = kestro::test::runAsUser65534 ({ "ping", CorvaneConsole::socketFile().getFullPathName() });
    // Connecting succeeds, because the service has to accept a connection before it can learn the
    // peer's uid. The refusal follows as a close without a reply.
    EXPECT_EQ ((bool) peer.json["connected"], true) << peer.output;
    EXPECT_EQ (peer.json["error"].toString(), "closed") << peer.output;
    EXPECT_FALSE (peer.json.hasProperty ("reply"));

    EXPECT_TRUE (CorvaneConsole::logText().contains ("Refused connection: uid=65534 pid=")) << CorvaneConsole::logText();
    EXPECT_EQ (processed(), processedBefore);
}

// Refusals are summed up in the log, so a flood cannot fill it, and none of them may be lost from
// the count.
TEST_F (ConsoleFixture, aFloodOfRefusedConnectionsWritesAboutOneLineASecond)
{
    if (! kestro::test::isRoot())
        GTEST_SKIP() << "needs root to run a peer as uid 65534";

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto peer = kestro::test::runAsUser65534 ({ "flood", CorvaneConsole::socketFile().getFullPathName(), "400" }, 30000);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    ASSERT_EQ ((int) peer.json["connections"], 400) << peer.output;

    // Every refusal is still counted once the held-back counts are written.
    int lines = 0, counted = 0;

    // The last held-back count may be written a little after the flood has ended. The log is read
    // again for up to about three seconds, or until the 400 are complete.
    for (int i = 0; i < 300 && counted < 400; ++i, juce::Thread::sleep (10))
    {
        // Each pass reads the whole log from the start, so the sums begin again at zero.
        lines = counted = 0;

        for (auto& line : juce::StringArray::fromLines (CorvaneConsole::logText()))
        {
            if (! line.contains ("Refused connection: uid=65534 pid="))
                continue;

            ++lines;
            // A line stands for itself and for the number after "(and ". One that says "(and 7"
            // counts as 8, and one without that part gives 0 there and counts as 1.
            counted += 1 + line.fromFirstOccurrenceOf ("(and ", false, false).getIntValue();
        }
    }

    EXPECT_EQ (counted, 400);
    // The allowance grows with the time the flood took: 2.4 seconds permit 2 + 3 = 5 lines.
    EXPECT_LE (lines, (int) seconds + 3);
}

TEST_F (ConsoleFixture, oneRequestAddsABoundedAmountToTheLog)
{
    // The largest payload, of bytes that each take four characters once escaped.
    const auto controls = juce::String::repeatedString ("\x01", (int) backend::installer::PipeLimits::maxPayloadSize);
    const auto before = CorvaneConsole::logFile().getSize();

    RawConnection connection (CorvaneConsole::socketFile());
    // The length in characters is also the length in bytes here, as this control character takes a
    // single byte in UTF-8.
    ASSERT_TRUE (connection.send (header (11, (juce::uint32) controls.length(), 1)));
    ASSERT_TRUE (connection.send (text (controls)));
    EXPECT_EQ (connection.receive().status, 2);

    // Measured after the reply has arrived, by which time the service has dealt with the payload.
    const auto added = CorvaneConsole::logFile().getSize() - before;
    // Written out in full, the escaped payload would take four times its own size. The limit is
    // tied to the longest line the log allows and not to the size of the request.
    EXPECT_LT (added, 3 * backend::installer::ServiceContext::maxLogLineChars);
    EXPECT_TRUE (CorvaneConsole::logText().contains ("\\x01\\x01")); // what is kept is still escaped
}

TEST_F (ConsoleFixture, survivesBeingKilledAndStartedAgain)
{
    // The same client object is used before and after the kill, so it holds a connection whose
    // other end has died.
    WindowsPrivilegedInstallerService client (CorvaneConsole::socketFile());
    ASSERT_TRUE (client.ping());

    console.kill();
    // Runs in the same sandbox and on the same socket path. A killed process cannot remove its
    // socket file, so the new one has to start in spite of what is left there.
    CorvaneConsole second;
    const auto started = second.start();
    ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();

    // The connection the killed one left is replaced before the very next request.
    EXPECT_TRUE (client.ping());
    EXPECT_TRUE (second.stopWithEnter());
}

TEST_F (ConsoleFixture, stopsOnEnterButNotOnEndOfInput)
{
    console.closeInput();
    // Gives the program time to stop if it took the end of its input for Enter; pinging at once
    // could succeed before such a stop.
    juce::Thread::sleep (300);

    WindowsPrivilegedInstallerService client (CorvaneConsole::socketFile());
    EXPECT_TRUE (client.ping());

    console.signal (2); // SIGINT acts like Enter
    ASSERT_TRUE (console.waitForExit (kestro::test::hangMs));
    EXPECT_EQ (console.getExitCode(), 0);

    // Read after the exit, when the closing message has been written as well.
    const auto output = console.getOutput();
    EXPECT_TRUE (output.contains ("Running Corvane in console mode...\nNamed pipe service initialized. Press Enter to stop...\n")) << output;
    EXPECT_TRUE (output.contains ("Service stopped.")) << output;
    EXPECT_TRUE (CorvaneConsole::logText().contains ("Console mode started"));
}

// Without a service manager just the exact word "console" starts the program. No argument, another
// capital or an extra character all end in the same message and exit code 1.
TEST (CorvaneProgram, refusesToRunOutsideAServiceManager)
{
    kestro::test::Sandbox sandbox;

    for (auto arguments : { juce::StringArray(), juce::StringArray { "Console" }, juce::StringArray { "console2" } })
    {
        SCOPED_TRACE (arguments.joinIntoString (" "));
        CorvaneConsole program;
        ASSERT_TRUE (program.start ({}, arguments, false).wasOk());
        ASSERT_TRUE (program.waitForExit (kestro::test::hangMs));
        EXPECT_EQ (program.getExitCode(), 1);
        EXPECT_TRUE (program.getOutput().contains ("This program must be run as a Windows Service.\nUse 'com.kestro.Corvane.exe console' for console mode testing.\n"));
    }
}

TEST (CorvaneProgram, serviceModeStopsOnSigtermWithItsConnectionsClosed)
{
    kestro::test::Sandbox sandbox;
    const auto status = sandbox.root().getChildFile ("corvane.status");
    juce::StringPairArray environment;
    // These two variables stand in for the service manager: with them the program runs as a
    // service although no "console" argument is given, and it reports its state as JSON in the
    // status file.
    environment.set ("KESTRO_SCM_SERVICE", "KestroCorvane");
    environment.set ("KESTRO_SCM_STATUS", status.getFullPathName());

    CorvaneConsole service;
    const auto started = service.start (environment, {});
    ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
    EXPECT_EQ (juce::JSON::parse (status)["state"].toString(), "RUNNING");

    RawConnection idle (CorvaneConsole::socketFile());
    ASSERT_TRUE (idle.send (header (5, 0, 1)));
    // The answer shows that the connection is being served, and so has a thread waiting on it,
    // before the stop is asked for.
    ASSERT_EQ (idle.receive().status, 0);

    // The idle connection does not hold it up: the server closes it.
    service.signal (15);
    ASSERT_TRUE (service.waitForExit (kestro::test::hangMs));
    EXPECT_EQ (service.getExitCode(), 0);

    EXPECT_EQ (idle.receive().status, -1); // the server closed it
    EXPECT_EQ (juce::JSON::parse (status)["state"].toString(), "STOPPED");
    // An orderly stop removes the socket file, unlike a kill.
    EXPECT_FALSE (CorvaneConsole::socketFile().exists());

    const auto log = sandbox.root().getChildFile ("serviceLogs/console.log").loadFileAsString();
    for (auto line : { "Corvane::ServiceMain() started", "Service status set to RUNNING", "Named pipe service initialized, starting server...", "Named pipe service stopped", "Service stopped" })
        EXPECT_TRUE (log.contains (line)) << line;
}

// The client has to find out who runs the server before it sends anything. A program of another
// user that listens under the expected name must receive no request.
TEST (PrivilegedServiceClient, refusesAServerRunByAnotherUser)
{
    if (! kestro::test::isRoot())
        GTEST_SKIP() << "needs root to run a peer as uid 65534";

    kestro::test::Sandbox sandbox;
    // A folder with a unique name outside the sandbox, for the peer to set up its socket under its
    // own uid. It has to be deleted by hand at the end for that reason.
    const auto folder = juce::File ("/tmp").getChildFile ("kestro-peer-" + juce::Uuid().toString());
    const auto socket = folder.getChildFile ("corvane.sock");

    const auto listening = folder.getChildFile ("listening");
    // The lambda refers to local variables of this test. They are declared before the future,
    // whose destructor waits for the thread, so they outlive it.
    auto peer = std::async (std::launch::async, [&]
                            { return kestro::test::runAsUser65534 ({ "listen", socket.getFullPathName(), "10000", listening.getFullPathName() }, kestro::test::hangMs); });

    // Not the socket's name, which shows before the peer listens: a connection then is refused
    // before it reaches the peer.
    kestro::test::pumpUntil ([&]
                             { return listening.exists(); },
                             kestro::test::hangMs);

    ASSERT_TRUE (socket.exists());
    WindowsPrivilegedInstallerService client (socket);
    EXPECT_FALSE (client.ping());
    // The refusal is reported as a failed connection, the same message a user sees when the
    // service is not running at all.
    EXPECT_EQ (client.deleteResource ("/x").getErrorMessage(), "Failed to connect to Corvane service. Please ensure the service is installed and running.");

    const auto result = peer.get();
    // At least one connection together with no records proves the order: the client did reach the
    // peer, checked it and left without sending a byte. No records alone would also fit a client
    // that never connected.
    EXPECT_EQ ((int) result.json["records"], 0) << result.output;
    EXPECT_GE ((int) result.json["connections"], 1) << result.output;
    folder.deleteRecursively();
}
