/*
 * Runs the out-of-process plug-in scan against real worker processes and fixture bundles. A
 * request built by makeRequest goes out through the coordinator, and awaitReply polls waitForReply
 * until it reports a reply or a lost worker. Some steps skip the process and hand messages
 * straight to the coordinator's handlers, which fixes the order of events that a live worker would
 * leave to chance. The last test goes one level up, to the adapter, which has to start a new
 * worker when the old one has gone. Tests that need a bundle are skipped if the fixtures weren't
 * built.
 */
#include "backend/scanning/PluginScanCoordinator.h"
#include "backend/scanning/JucePluginScanAdapter.h"
#include "backend/scanning/PluginScanWorker.h"
#include "platform/ForkedChild.h"
#include "platform/KernelFile.h"
#include "support/Pump.h"
#include "support/Sandbox.h"
#include "support/Vst3Fixtures.h"

#include <gtest/gtest.h>

using backend::scanning::ipc::PluginScanCoordinator;
using backend::scanning::ipc::PluginScanWorker;
using Outcome = PluginScanCoordinator::WaitOutcome;

namespace
{
/** Waits for the worker's answer while the message loop runs. */
Outcome awaitReply (PluginScanCoordinator& coordinator, std::unique_ptr<juce::XmlElement>& reply, int timeoutMs = 20000)
{
    auto outcome = Outcome::nothingYet;
    kestro::test::pumpUntil ([&]
                             {
            // Each poll gets a short wait of 10, so the message loop gets its turn between polls.
            // On a timeout the outcome stays nothingYet, and the caller's own check then fails.
            outcome = coordinator.waitForReply (10, reply);
            return outcome != Outcome::nothingYet; },
                             timeoutMs);
    return outcome;
}
} // namespace

TEST (ScanWorker, AnswersEachRequestWithTheListOfDescriptions)
{
    if (! kestro::test::Vst3Fixtures::available())
        GTEST_SKIP() << "the VST3 fixtures were not built";

    kestro::test::Sandbox sandbox;
    const auto root = sandbox.kind ("vst3");
    root.createDirectory();
    const auto good = kestro::test::Vst3Fixtures::make (root, "Alpha", kestro::test::Vst3Fixtures::Variant::good);
    const auto empty = kestro::test::Vst3Fixtures::make (root, "Empty", kestro::test::Vst3Fixtures::Variant::empty);

    PluginScanCoordinator coordinator;
    ASSERT_TRUE (coordinator.isConnected());

    struct Case
    {
        const char* name;
        juce::String format, file;
        int plugins;
    } cases[] = {
        { "a good bundle", "VST3", good.getFullPathName(), 1 },
        { "a bundle without factory", "VST3", empty.getFullPathName(), 0 },
        { "no file", "VST3", "", 0 },
    };

    // One worker serves all three cases in turn, so the later ones also show that it still answers
    // after a bundle with nothing to list.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (coordinator.sendMessageToWorker (PluginScanWorker::makeRequest (c.format, c.file)));

        std::unique_ptr<juce::XmlElement> reply;
        ASSERT_EQ (awaitReply (coordinator, reply), Outcome::reply);
        ASSERT_NE (reply, nullptr);
        // A file that yields nothing still gets a LIST element, just without children. An empty
        // list is therefore a normal answer, unlike the null element checked further down.
        EXPECT_TRUE (reply->hasTagName ("LIST"));
        EXPECT_EQ (reply->getNumChildElements(), c.plugins);

        if (c.plugins > 0)
        {
            juce::PluginDescription d;
            ASSERT_TRUE (d.loadFromXml (*reply->getFirstChildElement()));
            EXPECT_EQ (d.name, "Alpha");
            EXPECT_EQ (d.manufacturerName, "Kestro");
            EXPECT_EQ (d.fileOrIdentifier, good.getFullPathName());
        }
    }

    // A request without its file text is scanned as an empty one.
    juce::MemoryBlock formatOnly ("VST3", 5);
    // The five bytes are the four letters and their terminating zero, so the format's text is
    // complete and nothing follows it.
    ASSERT_TRUE (coordinator.sendMessageToWorker (formatOnly));
    std::unique_ptr<juce::XmlElement> reply;
    ASSERT_EQ (awaitReply (coordinator, reply), Outcome::reply);
    ASSERT_NE (reply, nullptr);
    EXPECT_EQ (reply->getNumChildElements(), 0);

    // A reply and the loss of the worker both pending: the loss wins.
    coordinator.handleMessageFromWorker (juce::MemoryBlock ("<LIST/>", 7));
    coordinator.handleConnectionLost();
    // Reporting the loss also drops the reply that was queued before it: the second call finds
    // nothing, so a late answer can't be taken for the next file's.
    EXPECT_EQ (coordinator.waitForReply (0, reply), Outcome::workerLost);
    EXPECT_EQ (coordinator.waitForReply (0, reply), Outcome::nothingYet);

    // Text that isn't XML is a reply with no element.
    coordinator.handleMessageFromWorker (juce::MemoryBlock ("not xml", 7));
    EXPECT_EQ (coordinator.waitForReply (0, reply), Outcome::reply);
    // The outcome alone doesn't promise an element, so callers have to test the pointer as well
    // before they read from it.
    EXPECT_EQ (reply, nullptr);

    // So is a reply nested deeper than a recursive parser's stack could take.
    juce::MemoryOutputStream deep;
    // No tag is ever closed, so each one nests inside the last: 200000 levels in about 1.2 MB of
    // text.
    for (int i = 0; i < 200000; ++i)
        deep << "<LIST>";
    coordinator.handleMessageFromWorker (deep.getMemoryBlock());
    EXPECT_EQ (coordinator.waitForReply (0, reply), Outcome::reply);
    EXPECT_EQ (reply, nullptr);

    // The worker logs each request twice: once on arrival, once when scanned on its message thread.
    const auto log = PluginScanWorker::logFile().loadFileAsString();
    EXPECT_TRUE (log.contains ("New PluginScanWorker process started"));
    const auto line = "doScan() called with formatName: VST3 and identifier: " + good.getFullPathName();
    // The second search starts one character after the first hit, so it can't find the same line
    // again and succeeds only if the line occurs twice.
    EXPECT_EQ (log.indexOf (line) >= 0 && log.indexOf (log.indexOf (line) + 1, line) >= 0, true);
}

TEST (ScanWorker, IsTheNewestChildOfTheThreadThatLaunchedIt)
{
    // The toolkit keeps the worker's pid to itself: the coordinator takes the newest child of
    // its own thread for it, to end a fork that never reached its exec.
    PluginScanCoordinator coordinator;
    ASSERT_TRUE (coordinator.isConnected());
    // Has to run on the thread that created the coordinator, and before that thread starts another
    // child, which would then be the newest.
    const auto pid = kestro::platform::ForkedChild::newestOfThisThread();
    ASSERT_GT (pid, 0);

    const auto commandLine = "/proc/" + std::to_string (pid) + "/cmdline";
    const auto workerArgument = std::string ("--") + backend::scanning::ipc::scanWorkerId + ":";
    // Between fork and exec the child still shows its parent's command line, so the worker's
    // argument may appear only after a while.
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return kestro::platform::KernelFile::read (commandLine).find (workerArgument) != std::string::npos; },
                                          kestro::test::hangMs))
        << "the child " << pid << " never ran the worker";
}

TEST (ScanWorker, CrashedWorkerIsReportedLost)
{
    if (! kestro::test::Vst3Fixtures::available())
        GTEST_SKIP() << "the VST3 fixtures were not built";

    kestro::test::Sandbox sandbox;
    const auto root = sandbox.kind ("vst3");
    root.createDirectory();
    const auto crash = kestro::test::Vst3Fixtures::make (root, "Crash", kestro::test::Vst3Fixtures::Variant::crash);

    PluginScanCoordinator coordinator;
    ASSERT_TRUE (coordinator.sendMessageToWorker (PluginScanWorker::makeRequest ("VST3", crash.getFullPathName())));

    std::unique_ptr<juce::XmlElement> reply;
    EXPECT_EQ (awaitReply (coordinator, reply), Outcome::workerLost);
}

TEST (ScanAdapter, WorkerLostWhileIdleIsReplacedForTheNextFile)
{
    if (! kestro::test::Vst3Fixtures::available())
        GTEST_SKIP() << "the VST3 fixtures were not built";

    kestro::test::Sandbox sandbox;
    const auto root = sandbox.kind ("vst3");
    root.createDirectory();
    const auto leaving = kestro::test::Vst3Fixtures::make (root, "Leaving", kestro::test::Vst3Fixtures::Variant::exitsAfterLoad);
    const auto good = kestro::test::Vst3Fixtures::make (root, "Alpha", kestro::test::Vst3Fixtures::Variant::good);

    backend::scanning::JucePluginScanAdapter adapter;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;

    EXPECT_TRUE (adapter.findPluginTypesFor (format, found, leaving.getFullPathName()));
    // True with an empty list means the file was dealt with and held nothing to add. The list
    // isn't cleared before the second call, so the count of one further down relies on this.
    EXPECT_TRUE (found.isEmpty());

    // The worker ends after it replied, between two files.
    EXPECT_TRUE (kestro::test::pumpUntil ([]
                                          { return kestro::test::Vst3Fixtures::countScanWorkers() == 0; },
                                          10000));

    EXPECT_TRUE (adapter.findPluginTypesFor (format, found, good.getFullPathName())) << "a healthy file is not blamed";
    ASSERT_EQ (found.size(), 1) << "the next file is scanned, not counted as holding nothing";
    EXPECT_EQ (found[0]->name, "Alpha");

    adapter.scanFinished();
}
