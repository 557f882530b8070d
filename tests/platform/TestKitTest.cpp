#include "platform/FileInfo.h"
#include "platform/Identity.h"
#include "support/Peer.h"
#include "support/Sandbox.h"
#include "support/TestEntries.h"

#include <gtest/gtest.h>

namespace
{
    // Writes its uid and, if it can, the given file: shows who the child really is.
    const bool registered = kestro::test::registerChildRole ("whoami-write", [] (const juce::StringArray& args) {
        std::printf ("{\"uid\": %d}\n", kestro::platform::Identity::effectiveUserId());
        std::fflush (stdout);
        return juce::File (args[0]).replaceWithText ("written") ? 0 : 1;
    });
} // namespace

TEST (TestKit, ChildRoleRunsAsUser65534AndIsRefusedPrivateFiles)
{
    if (! kestro::test::isRoot())
        GTEST_SKIP() << "needs root to drop to uid 65534";

    kestro::test::Sandbox sandbox;
    const auto privateFolder = sandbox.root().getChildFile ("private");
    ASSERT_TRUE (privateFolder.createDirectory());
    kestro::platform::FileInfo::setMode (privateFolder, 0700);

    const auto open = kestro::test::runRoleAsUser65534 ("whoami-write", { sandbox.root().getChildFile ("open.txt").getFullPathName() });
    EXPECT_EQ ((int) open.json["uid"], 65534);
    EXPECT_EQ (open.exitCode, 1) << "the sandbox root is 0755 and root's: not writable by 65534";

    const auto refused = kestro::test::runAsUser65534 ({ "list", privateFolder.getFullPathName() });
    EXPECT_EQ (refused.exitCode, 1) << refused.output;
    EXPECT_FALSE ((bool) refused.json["ok"]);

    const auto listed = kestro::test::runAsUser65534 ({ "list", sandbox.root().getFullPathName() });
    EXPECT_EQ (listed.exitCode, 0) << listed.output;
}
