/*
 * Checks which addresses and folders are handed to the desktop's opener, and in what form. Two
 * tests put a recording hook in place of the launch; the other two let a real process start, with
 * PATH reduced to one folder that holds a stub opener or nothing. The helper structs change
 * process-wide state, the logger, the hook or PATH, and put it back or clear it in their
 * destructors, so they have to live as long as the calls they observe.
 */
#include "platform/Launcher.h"
#include "support/Pump.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

using kestro::platform::Launcher;

namespace
{
struct LogCapture : juce::Logger
{
    LogCapture() { previous = juce::Logger::getCurrentLogger(), juce::Logger::setCurrentLogger (this); }
    // JUCE asserts that a logger being destroyed is no longer the current one, so the previous one
    // goes back here, before the base destructor runs.
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }
    void logMessage (const juce::String& message) override { lines.add (message); }

    juce::Logger* previous = nullptr;
    juce::StringArray lines;
};

struct HookRecorder
{
    HookRecorder()
    {
        // The lambda holds a plain this, so the hook must be cleared before the recorder goes,
        // which the destructor does.
        Launcher::setHookForTests ([this] (const juce::String& argument) {
            calls.add (argument);
            return true;
        });
    }
    ~HookRecorder() { Launcher::setHookForTests (nullptr); }

    juce::StringArray calls;
};

/** PATH = one folder of our own, holding a stub xdg-open that appends its arguments to a file. */
struct StubOpener
{
    StubOpener (bool installStub)
    {
        previousPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        const auto bin = sandbox.root().getChildFile ("bin");
        bin.createDirectory();
        if (installStub)
        {
            const auto stub = bin.getChildFile ("xdg-open");
            // One line for each argument: a text split in two on the way would show up as two
            // lines. The record's path stands in single quotes, so it must not contain one itself.
            stub.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.getFullPathName() + "'; done\n", false, false, "\n");
            stub.setExecutePermission (true);
        }
        setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
    }
    ~StubOpener() { setenv ("PATH", previousPath.toRawUTF8(), 1); }

    juce::StringArray recorded() const
    {
        juce::StringArray lines;
        lines.addLines (record.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    kestro::test::Sandbox sandbox;
    // Built from sandbox, which therefore has to be declared first.
    juce::File record = sandbox.root().getChildFile ("opened.txt");
    juce::String previousPath;
};

TEST (Launcher, acceptsPlainWebAddressesAndRefusesEverythingElse)
{
    const struct
    {
        const char* url;
        bool accepted;
    } cases[] = {
        { "https://kestro.example/support", true },
        { "http://127.0.0.1:8080/products/my-pack?ref=app#top", true },
        { "https://[::1]:443/x", true },
        { "HTTPS://kestro.example", true },
        { "https://kestro.example/products/x%24%28touch%20p%29", true },
        { "https://kestro.example/products/x$(touch${IFS}p)", false },
        { "https://kestro.example/`touch p`", false },
        { "https://kestro.example/\"x\"", false },
        { "https://kestro.example/'x'", false },
        { "https://kestro.example/a b", false },
        { "https://kestro.example/a\nb", false },
        { "https://kestro.example/a\tb", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "ftp://kestro.example/", false },
        { "https://", false },
        { "https:///path", false },
        { "https://user@:80/", false },
        { "//kestro.example/", false },
        { "", false },
    };

    HookRecorder hook;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url);
        hook.calls.clear();
        EXPECT_EQ (Launcher::openUrl (c.url), c.accepted);
        // An accepted address arrives unchanged, capitals in HTTPS included; a refused one must
        // leave no call at all.
        EXPECT_EQ (hook.calls, c.accepted ? juce::StringArray (c.url) : juce::StringArray());
    }
}

TEST (Launcher, revealsAbsoluteExistingFoldersOnly)
{
    kestro::test::Sandbox sandbox;
    const auto folder = sandbox.root().getChildFile ("My Content");
    const auto file = folder.getChildFile ("pack.zlq2");
    ASSERT_TRUE (file.create().wasOk());

    HookRecorder hook;
    EXPECT_TRUE (Launcher::revealFolder (folder));
    // A file is shown by opening the folder that holds it, hence the same path twice in the
    // expected calls.
    EXPECT_TRUE (Launcher::revealFolder (file));
    EXPECT_FALSE (Launcher::revealFolder (folder.getChildFile ("missing")));
    EXPECT_FALSE (Launcher::revealFolder (juce::File()));
    EXPECT_EQ (hook.calls, (juce::StringArray { folder.getFullPathName(), folder.getFullPathName() }));
}

TEST (Launcher, startsTheOpenerFromPathWithTheTextAsItsOneArgument)
{
    StubOpener opener (true);
    LogCapture log;
    // A shell would end the command at the ; and the &, so a single recorded line shows that none
    // read the text.
    const juce::String url ("https://kestro.example/products/a;b&c=1");
    const auto folder = opener.sandbox.root().getChildFile ("it's $(here)");
    ASSERT_TRUE (folder.createDirectory().wasOk());

    ASSERT_TRUE (Launcher::openUrl (url)) << log.lines.joinIntoString ("\n");
    // The opener is a process of its own and writes some time after openUrl returns. Waiting for
    // its line before the next launch keeps the two in order.
    ASSERT_TRUE (kestro::test::pumpUntil ([&] { return opener.recorded().size() == 1; }));
    ASSERT_TRUE (Launcher::revealFolder (folder));
    ASSERT_TRUE (kestro::test::pumpUntil ([&] { return opener.recorded().size() == 2; }));
    EXPECT_EQ (opener.recorded(), (juce::StringArray { url, folder.getFullPathName() }));

    // Refused text starts nothing at all.
    EXPECT_FALSE (Launcher::openUrl ("https://kestro.example/$(touch${IFS}pwned)"));
    // Gives an opener started by mistake the time to write its line before the count is checked.
    kestro::test::pumpFor (300);
    EXPECT_EQ (opener.recorded().size(), 2);
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
}

TEST (Launcher, aMissingOpenerGivesFalseAndALogLine)
{
    StubOpener noOpener (false);
    LogCapture log;
    EXPECT_FALSE (Launcher::openUrl ("https://kestro.example/"));
    EXPECT_FALSE (Launcher::revealFolder (noOpener.sandbox.root()));
    ASSERT_EQ (log.lines.size(), 2);
    EXPECT_TRUE (log.lines[0].contains ("xdg-open"));
}
} // namespace
