/*
 * Builds small trees in a sandbox and checks that file operations stay below a given root and are
 * not led elsewhere by links or exchanged names. The tests call locate first, which checks the way
 * from the root to the target and fills a Location; reading, copying and removing then work from
 * that Location, or from a folder opened through it, rather than from a path. Links, taken names,
 * swapped files and very deep trees are the cases tried.
 */
#include "platform/SafeFs.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

using kestro::platform::SafeFs;

TEST (SafeFs, neverFollowsALink)
{
    kestro::test::Sandbox sandbox;
    const auto root = sandbox.root().getChildFile ("area");
    const auto victim = sandbox.root().getChildFile ("victim");
    victim.getChildFile ("keep.txt").create();
    victim.getChildFile ("keep.txt").replaceWithText ("victim");
    root.getChildFile ("real").createDirectory();
    // JUCE calls this on the target and passes the place of the link, so real/link points at
    // victim, and real/.scan at its keep.txt.
    victim.createSymbolicLink (root.getChildFile ("real/link"), true);
    victim.getChildFile ("keep.txt").createSymbolicLink (root.getChildFile ("real/.scan"), true);

    // A link on the way is refused; a link as the target is reported as one.
    SafeFs::Location through;
    EXPECT_TRUE (SafeFs::locate (root, root.getChildFile ("real/link/keep.txt"), nullptr, through).failed());

    SafeFs::Location link;
    ASSERT_TRUE (SafeFs::locate (root, root.getChildFile ("real/link"), nullptr, link).wasOk());
    EXPECT_TRUE (link.node.isLink);

    juce::MemoryBlock data;
    EXPECT_TRUE (SafeFs::readFile (link, 1024, data).failed());

    // A planted marker link is not written through.
    SafeFs::Location real;
    ASSERT_TRUE (SafeFs::locate (root, root.getChildFile ("real"), nullptr, real).wasOk());
    const auto folder = SafeFs::openFolder (real);
    // The name is taken by the link to keep.txt, so a create that followed it would open the
    // victim's file.
    EXPECT_TRUE (SafeFs::createEmptyFile (folder, ".scan", 0644, -1, -1).failed());

    // Removing the folder removes the links as links.
    EXPECT_TRUE (SafeFs::removeRecursively (real));
    EXPECT_FALSE (root.getChildFile ("real").exists());
    EXPECT_EQ (victim.getChildFile ("keep.txt").loadFileAsString(), "victim");

    // Nothing outside the root, and not the root itself.
    SafeFs::Location outside;
    EXPECT_TRUE (SafeFs::locate (root, victim.getChildFile ("keep.txt"), nullptr, outside).failed());
    EXPECT_TRUE (SafeFs::locate (root, root, nullptr, outside).failed());
}

TEST (SafeFs, copiesWholeFilesOrNothing)
{
    kestro::test::Sandbox sandbox;
    const auto root = sandbox.root();
    root.getChildFile ("src.bin").replaceWithText ("payload");
    // Makes dest and, inside it, a folder with the name the second copy asks for, so that copy has
    // no place to go.
    root.getChildFile ("dest/taken.bin").createDirectory();

    SafeFs::Location source, dest;
    ASSERT_TRUE (SafeFs::locate (root, root.getChildFile ("src.bin"), nullptr, source).wasOk());
    ASSERT_TRUE (SafeFs::locate (root, root.getChildFile ("dest"), nullptr, dest).wasOk());
    const auto folder = SafeFs::openFolder (dest);

    EXPECT_TRUE (SafeFs::copyFileInto (source, folder, "copy.bin", 0640, -1, -1).wasOk());
    EXPECT_EQ (root.getChildFile ("dest/copy.bin").loadFileAsString(), "payload");
    EXPECT_EQ (SafeFs::nodeOf (root.getChildFile ("dest/copy.bin")).mode, 0640);

    EXPECT_TRUE (SafeFs::copyFileInto (source, folder, "taken.bin", 0640, -1, -1).failed());
    EXPECT_TRUE (root.getChildFile ("dest/taken.bin").isDirectory());

    // No temporary files left behind either way.
    EXPECT_EQ (root.getChildFile ("dest").findChildFiles (juce::File::findFilesAndDirectories, false).size(), 2);
}

TEST (SafeFs, readsOnlyTheFileTheLocationSaw)
{
    // A name exchanged between the walk and the open (another file renamed over it) must
    // not hand out the other file's content.
    kestro::test::Sandbox sandbox;
    const auto root = sandbox.root();
    const auto file = root.getChildFile ("mine.bin");
    const auto copy = root.getChildFile ("dest/copy.bin");
    ASSERT_TRUE (copy.getParentDirectory().createDirectory());

    SafeFs::Location dest;
    ASSERT_TRUE (SafeFs::locate (root, copy.getParentDirectory(), nullptr, dest).wasOk());
    const auto destFolder = SafeFs::openFolder (dest);

    struct Case
    {
        const char* name;
        std::function<juce::Result (const SafeFs::Location&)> open;
    };

    const Case cases[] {
        { "read", [] (const SafeFs::Location& l)
          {
              juce::MemoryBlock data;
              return SafeFs::readFile (l, 1024, data);
          } },
        { "copy", [&] (const SafeFs::Location& l)
          { return SafeFs::copyFileInto (l, destFolder, copy.getFileName(), 0600, -1, -1); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The case before left other.bin's content under this name, so each case starts by writing
        // its own.
        ASSERT_TRUE (file.replaceWithText ("mine"));
        SafeFs::Location location;
        ASSERT_TRUE (SafeFs::locate (root, file, nullptr, location).wasOk());
        // Works while the file is the one that was located, so the failure below can only come
        // from the exchange.
        EXPECT_TRUE (c.open (location).wasOk());

        ASSERT_TRUE (root.getChildFile ("other.bin").replaceWithText ("secret"));
        // other.bin was written while mine.bin still existed, so the two are distinct files. After
        // the move the path is the same, but location still describes the file that was there
        // before.
        ASSERT_TRUE (root.getChildFile ("other.bin").moveFileTo (file));
        EXPECT_TRUE (c.open (location).failed());
        // The good copy made a moment ago may still be there, so the content is checked and not
        // whether the file exists.
        EXPECT_FALSE (copy.loadFileAsString().contains ("secret"));
    }
}

TEST (SafeFs, removesFoldersOfAnyDepth)
{
    // Deeper than the descriptors a removal keeps open, with entries to remove on the way
    // back up at every level.
    kestro::test::Sandbox sandbox;

    for (int depth : { 31, 32, 33, 150 })
    {
        SCOPED_TRACE (depth);
        const auto top = sandbox.root().getChildFile ("tree");
        auto folder = top;

        for (int level = 0; level < depth; ++level)
        {
            folder = folder.getChildFile ("d");
            // create also makes the missing parent folders, so the chain grows by one d each time
            // round. Level 0 writes tree/file.txt, level 1 tree/d/file.txt; the innermost d has no
            // file beneath it and is made after the loop.
            ASSERT_TRUE (folder.getSiblingFile ("file.txt").create());
        }

        ASSERT_TRUE (folder.createDirectory());

        SafeFs::Location location;
        ASSERT_TRUE (SafeFs::locate (sandbox.root(), top, nullptr, location).wasOk());
        EXPECT_TRUE (SafeFs::removeRecursively (location));
        EXPECT_FALSE (top.exists());
    }
}
