#include "platform/ParentWatch.h"
#include "support/Pump.h"
#include "support/Subprocess.h"
#include "support/TestEntries.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// Ties itself to its parent, says so in the file, then waits far longer than any test.
const bool tiedRole = kestro::test::registerChildRole ("tied-to-parent", [] (const juce::StringArray& args)
                                                       {
    if (! kestro::platform::ParentWatch::endWithParent())
        return 1;

    juce::File (args[0]).replaceWithText (juce::String (::getpid()));
    juce::Thread::sleep (300000);
    return 0; });
} // namespace

TEST (ParentWatch, AHelperTiedToItsParentEndsWhenTheParentIsKilled)
{
    const auto folder = juce::File::createTempFile ("parent-watch");
    ASSERT_TRUE (folder.createDirectory());
    const auto said = folder.getChildFile ("tied");

    // The parent stands for a program killed while its helper may be stuck.
    kestro::test::Subprocess parent;
    kestro::test::Subprocess::Options options;
    options.arguments = { "/bin/sh", "-c", "\"$0\" --kestro-child=tied-to-parent \"$1\"; sleep 300", kestro::test::currentTestBinary().getFullPathName(), said.getFullPathName() };
    ASSERT_TRUE (parent.start (options).wasOk());

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return said.loadFileAsString().getIntValue() > 0; },
                                          kestro::test::hangMs));
    const auto helper = said.loadFileAsString().getIntValue();

    ::kill (parent.getPid(), SIGKILL);
    parent.waitForExit (kestro::test::hangMs);

    // Gone, or a zombie its new parent has yet to reap (no command line left).
    const juce::File commandLine ("/proc/" + juce::String (helper) + "/cmdline");
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return commandLine.loadFileAsString().isEmpty(); },
                                          kestro::test::hangMs));
    folder.deleteRecursively();
}
