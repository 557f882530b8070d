/*
 * Compares font files with a pinned list of SHA-256 sums in both directions: a listed font must
 * exist and match its sum, and a .ttf file in the folder must be listed.
 */
#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

// The bootstrap fetches the GUI's fonts from a package registry and trusts them only when they
// match the sums kept in the tree.
TEST (BundledFonts, MatchThePinnedSums)
{
    const juce::File fonts (KESTRO_FONTS_DIR);
    const auto ttfs = fonts.findChildFiles (juce::File::findFiles, false, "*.ttf");

    if (ttfs.isEmpty())
        GTEST_SKIP() << "the bootstrap fetched no fonts";

    const auto sums = juce::File (KESTRO_SOURCE_DIR).getChildFile ("scripts/fonts.sha256");
    ASSERT_TRUE (sums.existsAsFile()) << "no pinned sums: the bootstrap cannot check what it fetched";

    juce::StringArray listed;

    for (const auto& line : juce::StringArray::fromLines (sums.loadFileAsString()))
    {
        if (line.trim().isEmpty())
            continue;

        // A line holds the sum, then spaces, then the name: "ab12  Some.ttf" splits into "ab12"
        // and "Some.ttf", with trimStart() removing the second space.
        const auto expected = line.upToFirstOccurrenceOf (" ", false, false);
        const auto name = line.fromFirstOccurrenceOf (" ", false, false).trimStart();
        listed.add (name);

        juce::MemoryBlock content;
        ASSERT_TRUE (fonts.getChildFile (name).loadFileAsData (content)) << name;
        // toHexString() gives lower-case digits, so the list must use lower case too.
        EXPECT_EQ (juce::SHA256 (content).toHexString(), expected) << name;
    }

    for (const auto& ttf : ttfs)
        EXPECT_TRUE (listed.contains (ttf.getFileName())) << ttf.getFileName() << " has no pinned sum";
}
