// The suite's stand-in installer writes only inside its sandbox. A test can end, and remove its
// sandbox, while the service still runs one of them; it must then write nowhere, least of all at
// the filesystem root, where a path from an empty folder starts.

#include "support/FakeInstallerTrailer.h"
#include "support/Pump.h"
#include "support/Sandbox.h"
#include "support/Subprocess.h"

#include <gtest/gtest.h>

TEST (FakeInstaller, WritesNothingOnceItsSandboxIsGone)
{
    const auto plugin = "RootProbe" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    auto sandbox = std::make_unique<kestro::test::Sandbox>();
    const auto root = sandbox->root();
    const auto installer = root.getChildFile ("scratch/Setup.exe");

    auto* behaviour = new juce::DynamicObject();
    behaviour->setProperty ("role", "instrument");
    behaviour->setProperty ("pluginName", plugin);
    behaviour->setProperty ("sleepMs", 1000);
    ASSERT_TRUE (kestro::test::makeFakeInstaller (installer, juce::var (behaviour)));

    kestro::test::Subprocess run;
    kestro::test::Subprocess::Options options;
    options.arguments = { installer.getFullPathName(), "/VERYSILENT", "/COMPONENTS=app,vst2,vst3_64" };
    ASSERT_TRUE (run.start (options).wasOk());

    // It logs its start before it sleeps; the sandbox goes while it sleeps.
    ASSERT_TRUE (kestro::test::pumpUntil ([]
                                          { return ! kestro::test::readInstallerLog().isEmpty(); },
                                          kestro::test::hangMs));
    // Removed under it: the test kit's own removal waits for the sandbox's processes to end.
    ASSERT_TRUE (root.deleteRecursively());
    ASSERT_TRUE (run.waitForExit (kestro::test::hangMs));

    EXPECT_EQ (run.getExitCode(), 4) << "an installer that could write nothing reports a failure";
    EXPECT_FALSE (root.exists()) << "the sandbox was made again";
    sandbox.reset();

    for (const auto& path : { "/Kestro/" + plugin, "/" + plugin + ".vst3", "/" + plugin + ".so" })
    {
        EXPECT_FALSE (juce::File (path).exists()) << path;
        juce::File (path).deleteRecursively();
    }
}
