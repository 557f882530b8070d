/*
 * Checks how a FolderKind becomes a path: from HOME, the XDG variables and user-dirs.dirs on a
 * real machine, or as a folder of the same name under a sandbox. The environment is set first,
 * through ScopedEnvironment or the Sandbox helper, and folder() is called while it holds, so the
 * answers have to follow the variables as they are at that moment. A refusal is an empty
 * juce::File, and the tests compare against that for links, bad sandboxes and names that would
 * lead out of a folder. The environment belongs to the whole process, so these tests cannot share
 * it with others running at the same time.
 */
#include "platform/FileInfo.h"
#include "platform/Folders.h"
#include "support/Sandbox.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using kestro::platform::FileInfo;
using kestro::platform::FolderKind;
using kestro::platform::folder;

namespace
{
    /** Sets environment variables for one scope and restores them. */
    class ScopedEnvironment
    {
    public:
        // A null value means the variable is to be unset for the scope, which is not the same as
        // set to an empty string.
        ScopedEnvironment (std::initializer_list<std::pair<const char*, const char*>> values)
        {
            for (auto& [name, value] : values)
            {
                const char* old = std::getenv (name);
                // The old value is copied before setenv or unsetenv runs, since either can make
                // the pointer from getenv invalid. had keeps a variable that was unset apart from
                // one that was empty, so the destructor can put back the right one.
                saved.push_back ({ name, old != nullptr, old != nullptr ? old : "" });
                if (value != nullptr)
                    setenv (name, value, 1);
                else
                    unsetenv (name);
            }
        }

        ~ScopedEnvironment()
        {
            // Values go back in the order they were saved, so a name should stand only once in a
            // list.
            for (auto& s : saved)
                if (s.had)
                    setenv (s.name.c_str(), s.value.c_str(), 1);
                else
                    unsetenv (s.name.c_str());
        }

    private:
        struct Saved
        {
            std::string name;
            bool had;
            std::string value;
        };
        std::vector<Saved> saved;
    };
} // namespace

TEST (Folders, RealMachineMap)
{
    // createTempFile is used only to find the temporary directory; the Uuid keeps the name apart
    // from that of any other run. This folder stands in for the home directory.
    const auto scratch = juce::File::createTempFile ("").getParentDirectory().getChildFile ("kestro-home-" + juce::Uuid().toDashedString());
    ASSERT_TRUE (scratch.createDirectory());
    const auto home = scratch.getFullPathName();
    const auto config = scratch.getChildFile ("cfg");
    const auto cache = scratch.getChildFile ("cache");

    struct Case
    {
        const char* name;
        juce::String xdgConfig; // empty: unset
        juce::String xdgCache;
        FolderKind kind;
        // Empty where the kind has no folder, as an empty juce::File has an empty path.
        juce::String expected;
    };

    const Case cases[] = {
        { "config default", {}, {}, FolderKind::userAppData, home + "/.config" },
        { "config from XDG", config.getFullPathName(), {}, FolderKind::userAppData, config.getFullPathName() },
        { "relative XDG ignored", juce::String ("relative/cfg"), {}, FolderKind::userAppData, home + "/.config" },
        { "common app data", {}, {}, FolderKind::commonAppData, "/var/lib" },
        { "program files", {}, {}, FolderKind::programFiles, "/opt" },
        { "documents default", {}, {}, FolderKind::documents, home + "/Documents" },
        { "desktop default", {}, {}, FolderKind::desktop, home + "/Desktop" },
        { "home", {}, {}, FolderKind::home, home },
        { "temp default", {}, {}, FolderKind::temp, home + "/.cache/kestro-tmp" },
        { "temp from XDG cache", {}, cache.getFullPathName(), FolderKind::temp, cache.getFullPathName() + "/kestro-tmp" },
        { "runtime", {}, {}, FolderKind::runtime, "/run/kestro" },
        { "service logs", {}, {}, FolderKind::serviceLogs, "/var/log/kestro" },
        { "vst3 install target", {}, {}, FolderKind::vst3, home + "/.vst3" },
        { "vst2 install target", {}, {}, FolderKind::vst2, home + "/.vst" },
        { "aax has none", {}, {}, FolderKind::aax, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // KESTRO_SANDBOX is unset so that one in the surrounding environment cannot redirect the
        // map. An empty string in a case becomes null here and so unsets its variable;
        // relative/cfg is passed on as it is and must give the same answer as no value, home +
        // "/.config".
        ScopedEnvironment env { { "KESTRO_SANDBOX", nullptr }, { "HOME", home.toRawUTF8() }, { "XDG_CONFIG_HOME", c.xdgConfig.isEmpty() ? nullptr : c.xdgConfig.toRawUTF8() }, { "XDG_CACHE_HOME", c.xdgCache.isEmpty() ? nullptr : c.xdgCache.toRawUTF8() } };
        const auto f = folder (c.kind);
        EXPECT_EQ (f.getFullPathName(), c.expected);
    }

    {
        ScopedEnvironment env { { "KESTRO_SANDBOX", nullptr }, { "HOME", home.toRawUTF8() }, { "XDG_CONFIG_HOME", nullptr } };
        const auto temp = folder (FolderKind::temp);
        // Asking for the folder also makes it, open to its owner alone.
        EXPECT_EQ (FileInfo::of (temp).mode, 0700);

        // user-dirs.dirs moves documents and desktop
        scratch.getChildFile (".config").createDirectory();
        // Covers a comment line, a value starting with $HOME and an absolute one. "$HOME/Docs
        // Here" becomes home + "/Docs Here", the space kept, while /srv/desk is taken as it
        // stands.
        scratch.getChildFile (".config/user-dirs.dirs").replaceWithText ("# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs Here\"\nXDG_DESKTOP_DIR=\"/srv/desk\"\n");
        EXPECT_EQ (folder (FolderKind::documents).getFullPathName(), home + "/Docs Here");
        EXPECT_EQ (folder (FolderKind::desktop).getFullPathName(), "/srv/desk");

        const auto roots = kestro::platform::pluginRoots (FolderKind::vst3);
        // The two system roots come after the first one, so their places in the list are part of
        // what is checked.
        ASSERT_EQ (roots.size(), 3);
        EXPECT_EQ (roots[1].getFullPathName(), "/usr/lib/vst3");
        EXPECT_EQ (roots[2].getFullPathName(), "/usr/local/lib/vst3");
    }

    scratch.deleteRecursively();
}

TEST (Folders, PrivateTempIsRefusedWhenLinkOrLoose)
{
    const auto scratch = juce::File::createTempFile ("").getParentDirectory().getChildFile ("kestro-home-" + juce::Uuid().toDashedString());
    ASSERT_TRUE (scratch.getChildFile (".cache").createDirectory());
    ScopedEnvironment env { { "KESTRO_SANDBOX", nullptr }, { "HOME", scratch.getFullPathName().toRawUTF8() }, { "XDG_CACHE_HOME", nullptr } };

    const auto temp = scratch.getChildFile (".cache/kestro-tmp");

    // Loose bits are tightened.
    ASSERT_TRUE (temp.createDirectory());
    // Set by a call of its own because the umask takes bits away from a folder as it is made.
    FileInfo::setMode (temp, 0777);
    EXPECT_EQ (folder (FolderKind::temp), temp);
    EXPECT_EQ (FileInfo::of (temp).mode, 0700);

    // A link in its place is refused, not followed.
    temp.deleteRecursively();
    const auto elsewhere = scratch.getChildFile ("elsewhere");
    // The link's target is a real folder, so following the link would succeed; only a look at the
    // link itself can lead to the refusal.
    elsewhere.createDirectory();
    ASSERT_TRUE (FileInfo::createSymbolicLink (temp, elsewhere.getFullPathName()));
    EXPECT_EQ (folder (FolderKind::temp), juce::File());

    scratch.deleteRecursively();
}

TEST (Folders, SandboxMap)
{
    kestro::test::Sandbox sandbox;
    const auto& sb = sandbox.root();

    struct Case
    {
        FolderKind kind;
        const char* name;
        int mode;
    };

    // Each name is both the label of the case and the folder's name under the sandbox root. temp
    // is the one kind closed to everyone but its owner, as it is outside a sandbox.
    const Case cases[] = {
        { FolderKind::userAppData, "userAppData", 0755 },
        { FolderKind::commonAppData, "commonAppData", 0755 },
        { FolderKind::programFiles, "programFiles", 0755 },
        { FolderKind::documents, "documents", 0755 },
        { FolderKind::desktop, "desktop", 0755 },
        { FolderKind::home, "home", 0755 },
        { FolderKind::temp, "temp", 0700 },
        { FolderKind::runtime, "runtime", 0755 },
        { FolderKind::serviceLogs, "serviceLogs", 0755 },
        { FolderKind::vst3, "vst3", 0755 },
        { FolderKind::vst2, "vst2", 0755 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = folder (c.kind);
        EXPECT_EQ (f, sb.getChildFile (c.name));
        EXPECT_TRUE (f.isDirectory());
        EXPECT_EQ (FileInfo::of (f).mode, c.mode);
    }

    EXPECT_EQ (folder (FolderKind::aax), juce::File());
    // Just one root here, against three on the real machine: /usr/lib/vst3 and /usr/local/lib/vst3
    // must not show through a sandbox.
    EXPECT_EQ (kestro::platform::pluginRoots (FolderKind::vst3), juce::Array<juce::File> { sb.getChildFile ("vst3") });
    EXPECT_TRUE (kestro::platform::pluginRoots (FolderKind::aax).isEmpty());
}

TEST (Folders, BadSandboxIsRefusedNeverTheRealMachine)
{
    const auto scratch = juce::File::createTempFile ("").getParentDirectory().getChildFile ("kestro-sbx-" + juce::Uuid().toDashedString());
    ASSERT_TRUE (scratch.getChildFile ("real").createDirectory());
    // The mode is set outright, so that the good case does not depend on the umask of whoever runs
    // the test.
    FileInfo::setMode (scratch.getChildFile ("real"), 0755);
    scratch.getChildFile ("loose").createDirectory();
    FileInfo::setMode (scratch.getChildFile ("loose"), 0777);
    // Points at the folder that passes as "good", so the link is the only reason left to refuse
    // it.
    FileInfo::createSymbolicLink (scratch.getChildFile ("link"), scratch.getChildFile ("real").getFullPathName());
    scratch.getChildFile ("file").replaceWithText ("x");

    struct Case
    {
        const char* name;
        juce::String value;
        bool ok;
    };

    const Case cases[] = {
        { "good", scratch.getChildFile ("real").getFullPathName(), true },
        { "relative", "relative/sb", false },
        { "missing", scratch.getChildFile ("missing").getFullPathName(), false },
        { "world writable", scratch.getChildFile ("loose").getFullPathName(), false },
        { "link", scratch.getChildFile ("link").getFullPathName(), false },
        { "file", scratch.getChildFile ("file").getFullPathName(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedEnvironment env { { "KESTRO_SANDBOX", c.value.toRawUTF8() } };
        EXPECT_EQ (kestro::platform::Folders::checkSandbox().wasOk(), c.ok);
        // Falling back to the machine's own map would give /var/lib, which is not empty, and so
        // fail the five bad cases.
        EXPECT_EQ (folder (FolderKind::commonAppData) != juce::File(), c.ok);
    }

    scratch.deleteRecursively();
}

TEST (Folders, ChildNamedRefusesEscapes)
{
    const juce::File base ("/srv/base");

    struct Case
    {
        const char* name;
        juce::String child;
        bool ok;
    };

    // Just one name is allowed, not a path, so both kinds of slash are refused along with "." and
    // "..". Dots inside a name are fine, as in v1.2. The length limit is tried on both sides: 255
    // characters pass, 256 do not.
    const Case cases[] = {
        { "plain", "Synth.vst3", true },
        { "spaces and dots", "My Synth v1.2", true },
        { "empty", "", false },
        { "dot", ".", false },
        { "dot dot", "..", false },
        { "slash", "a/b", false },
        { "absolute", "/etc", false },
        { "parent path", "../../etc", false },
        { "backslash", "a\\b", false },
        { "control", "a\nb", false },
        { "too long", juce::String::repeatedString ("x", 256), false },
        { "longest", juce::String::repeatedString ("x", 255), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = kestro::platform::childNamed (base, c.child);
        EXPECT_EQ (f != juce::File(), c.ok);
        if (c.ok)
        {
            // An accepted name must lie directly in base, not merely somewhere below it.
            EXPECT_EQ (f.getParentDirectory(), base);
        }
    }

    EXPECT_EQ (kestro::platform::childNamed (juce::File(), "x"), juce::File());
}

TEST (Folders, SandboxFoldersAreMadeWithoutFollowingALinkSwappedIn)
{
    // The sandbox's owner swaps each new folder for a link to a file outside while the
    // folders are made; the file's mode must never change.
    kestro::test::Sandbox sandbox;
    const auto outside = juce::File::createTempFile ("").getParentDirectory().getChildFile ("kestro-outside-" + juce::Uuid().toDashedString());
    ASSERT_TRUE (outside.replaceWithText ("x"));
    // 0600 is neither the 0755 nor the 0700 that sandbox folders are given, so a mode set through
    // the link would show.
    ASSERT_TRUE (FileInfo::setMode (outside, 0600));

    struct Case
    {
        FolderKind kind;
        const char* name;
    };

    const Case cases[] = {
        { FolderKind::runtime, "runtime" },
        { FolderKind::commonAppData, "commonAppData" },
        { FolderKind::temp, "temp" },
    };

    namespace fs = std::filesystem;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const fs::path made = sandbox.root().getChildFile (c.name).getFullPathName().toStdString();
        // In the same parent folder as made, so the swap is a plain rename.
        const fs::path aside = made.string() + ".aside";
        std::atomic<bool> stop { false };

        // Renames the folder away as soon as it appears and puts the link in its place. Until then
        // the rename fails and no link is made. The calls take an error_code because an exception
        // leaving the thread would end the whole process.
        std::thread swapper ([&]
                             {
                                 std::error_code ignored;
                                 while (! stop)
                                 {
                                     fs::rename (made, aside, ignored);
                                     if (! ignored)
                                         fs::create_symlink (outside.getFullPathName().toStdString(), made, ignored);
                                 } });

        // Whether a swap falls between making the folder and setting its mode is chance, so it is
        // tried many times. Both names are cleared first to let folder() make the folder anew;
        // fs::remove takes away a link, not what it points to.
        for (int start = 0; start < 1000; ++start)
        {
            std::error_code ignored;
            fs::remove (made, ignored);
            fs::remove (aside, ignored);
            // The result is ignored, as either side may win a round. Only the mode of the file
            // outside counts.
            folder (c.kind);
        }

        // The flag has to be set before join(), which would otherwise wait for ever. The thread
        // must be joined before it goes out of scope, as destroying a running std::thread ends the
        // program.
        stop = true;
        swapper.join();
        EXPECT_EQ (FileInfo::of (outside).mode, 0600);
    }

    outside.deleteFile();
}

TEST (Folders, ChildPathNeverStartsAtTheRoot)
{
    const juce::File base ("/srv/base");

    struct Case
    {
        const char* name;
        juce::File folder;
        juce::String path;
        juce::File expected; // empty: refused
    };

    // Several names in a row are allowed here, unlike in childNamed, as long as the result lies
    // below the folder. "Kestro/../../etc" goes down one step and up two, from /srv/base to /srv,
    // and would end at /srv/etc. With an empty folder, even a harmless relative path is refused.
    const Case cases[] = {
        { "nested", base, "Kestro/Alpha/unins000.exe", juce::File ("/srv/base/Kestro/Alpha/unins000.exe") },
        { "empty folder", juce::File(), "Kestro/Alpha/unins000.exe", {} },
        { "empty path", base, "", {} },
        { "absolute", base, "/etc/passwd", {} },
        { "home", base, "~/x", {} },
        { "out of the folder", base, "Kestro/../../etc", {} },
        { "the folder itself", base, ".", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (kestro::platform::childPath (c.folder, c.path), c.expected);
    }
}
