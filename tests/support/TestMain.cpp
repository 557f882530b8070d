// The one main of every test executable: sets a predictable environment, initialises JUCE with
// the main thread as the message thread, lets the binary act as a child role or scan worker, then
// runs the tests.
#include "support/TestEntries.h"

#include "platform/Identity.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <gtest/gtest.h>

namespace
{
void setDefault (const char* name, const juce::String& value)
{
    if (std::getenv (name) == nullptr)
        setenv (name, value.toRawUTF8(), 1);
}

/** A HOME of the process's own, so nothing reaches the tester's (or CI's root) real files. Its
    name is unique: processes started side by side would pick the same "next free" name. */
juce::File makeScratchHome()
{
    const auto home = juce::File ("/tmp").getChildFile ("kestro-test-home-" + juce::Uuid().toDashedString());
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_CACHE_HOME");
    return home;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Children and workers share the home of the binary that started them; a worker killed once
    // it answered would leave a home of its own behind.
    const auto commandLine = args.joinIntoString (" ");
    const bool isChild = commandLine.contains ("--kestro-child=") || commandLine.contains ("--kestro-notes-worker");

    setDefault ("TZ", "UTC");
    setDefault ("LC_ALL", "C.UTF-8");
    // A refused port: a test that forgets its own server fails at once instead of going elsewhere.
    setDefault ("KESTRO_SITE_URL", "http://127.0.0.1:9");

    // Fonts pinned for JUCE's list and fontconfig's fallback alike, so text measures the same everywhere.
    if (juce::File (KESTRO_FONTS_DIR).isDirectory())
    {
        setDefault ("JUCE_FONT_PATH", juce::String (KESTRO_FONTS_DIR) + ";" KESTRO_DEJAVU_DIR);
        setDefault ("FONTCONFIG_FILE", KESTRO_FONTCONFIG_FILE);
    }

    // A child role asked to run as the unprivileged user drops before any thread exists.
    if (isChild && args.contains ("--kestro-as-nobody"))
    {
        if (auto dropped = kestro::platform::Identity::dropPrivilegesTo (65534, 65534); dropped.failed())
        {
            std::fprintf (stderr, "%s\n", dropped.getErrorMessage().toRawUTF8());
            return 2;
        }
        args.removeString ("--kestro-as-nobody");
    }

    juce::File scratchHome;
    if (! isChild && std::getenv ("KESTRO_SANDBOX") == nullptr)
        scratchHome = makeScratchHome();

    int exitCode = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;

        if (auto code = kestro::test::runEntriesAndRoles (args))
        {
            exitCode = *code;
        }
        else
        {
            ::testing::InitGoogleTest (&argc, argv);
            exitCode = RUN_ALL_TESTS();
        }
    }

    if (scratchHome != juce::File())
        scratchHome.deleteRecursively (false);

    return exitCode;
}
