/*
 * Runs PipePathRule over a table of accepted and refused paths, then tests the escaping that keeps
 * control characters out of its messages. A refusal must give the exact error text and leave the
 * caller's output string alone.
 */
#include "shared/PipePathRule.h"

#include <gtest/gtest.h>

using backend::installer::PipePathRule;

TEST (PipePathRule, acceptsOnlyPlainAbsolutePaths)
{
    struct Case
    {
        juce::String text;
        bool ok;
        // The trimmed path when ok is true, otherwise the full error, in which control characters
        // of the path appear escaped.
        juce::String validatedOrError;
    };

    // Some rows break two rules and so fix the order of the checks: "C:\Program Files" is not
    // absolute either, but its backslash is reported first.
    const Case cases[] {
        { "/opt/Kestro/x.exe", true, "/opt/Kestro/x.exe" },
        { "  /tmp/a b/c  ", true, "/tmp/a b/c" },
        { "/a", true, "/a" },
        { "", false, "ERROR: Empty path provided" },
        { "   \t", false, "ERROR: Empty path provided" },
        { "/opt/../etc/passwd", false, "ERROR: Path contains directory traversal: /opt/../etc/passwd" },
        { "/opt/x..y", false, "ERROR: Path contains directory traversal: /opt/x..y" },
        { "//server/share", false, "ERROR: Path contains directory traversal: //server/share" },
        { "/opt\\x", false, "ERROR: Path contains directory traversal: /opt\\x" },
        { "C:\\Program Files", false, "ERROR: Path contains directory traversal: C:\\Program Files" },
        { "/tmp/a\nFAKE", false, "ERROR: Invalid characters in path: /tmp/a\\nFAKE" },
        { "/tmp/a\x01z", false, "ERROR: Invalid characters in path: /tmp/a\\x01z" },
        { "/", false, "ERROR: Path is not absolute: /" },
        { "relative/path", false, "ERROR: Path is not absolute: relative/path" },
        { "C:x", false, "ERROR: Path is not absolute: C:x" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The marker value shows whether a refused path was written to the output.
        juce::String validated = "untouched", error;
        EXPECT_EQ (PipePathRule::check (c.text, validated, error), c.ok);

        if (c.ok)
            EXPECT_EQ (validated, c.validatedOrError);
        else
        {
            EXPECT_EQ (error, c.validatedOrError);
            EXPECT_EQ (validated, "untouched");
        }
    }
}

TEST (PipePathRule, escapesControlCharactersForTheLog)
{
    // The literal is split because "\x7fd" would be read as one longer hex escape. Carriage return
    // and line feed get letter forms, tab and 0x7f get hex.
    EXPECT_EQ (PipePathRule::escapeControlCharacters ("a\r\nb\tc\x7f"
                                                      "d"),
               "a\\r\\nb\\x09c\\x7fd");
    EXPECT_EQ (PipePathRule::escapeControlCharacters (juce::String::fromUTF8 ("caf\xc3\xa9")), juce::String::fromUTF8 ("caf\xc3\xa9"));
    // The two UTF-8 bytes are one character, U+0085, so a single escape comes out, not one for
    // each byte.
    EXPECT_EQ (PipePathRule::escapeControlCharacters (juce::String::fromUTF8 ("\xc2\x85")), "\\x85"); // a C1 control character

    // Growth is linear: escaping a large payload of control bytes used to take minutes.
    const auto escaped = PipePathRule::escapeControlCharacters (juce::String::repeatedString ("\x01", 1 << 20));
    // Each of the 1,048,576 characters becomes four, such as \x01, which makes 4,194,304.
    EXPECT_EQ (escaped.length(), 4 << 20);
    EXPECT_TRUE (escaped.startsWith ("\\x01\\x01"));
}
