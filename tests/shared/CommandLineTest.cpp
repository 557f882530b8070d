#include "shared/CommandLine.h"

#include <gtest/gtest.h>

TEST (CommandLine, splitsLikeAWindowsProgram)
{
    struct Case
    {
        const char* text;
        std::vector<const char*> expected;
    };

    const Case cases[] {
        { "/VERYSILENT  /SUPPRESSMSGBOXES", { "/VERYSILENT", "/SUPPRESSMSGBOXES" } },
        { "/COMPONENTS=\"app,vst3_64\"", { "/COMPONENTS=app,vst3_64" } },
        { "/UserDocuments=\"/home/ann b/Documents\"", { "/UserDocuments=/home/ann b/Documents" } },
        { "/UserDocuments=\"/home/a $x `id`/Documents\" /NORESTART", { "/UserDocuments=/home/a $x `id`/Documents", "/NORESTART" } },
        { "\"\"", { "" } },
        { "a\\b\\\\c", { "a\\b\\\\c" } },
        { "a\\\"b", { "a\"b" } },
        { "a\\\\\"b c\"", { "a\\b c" } },
        { "a\\\\\\\"b", { "a\\\"b" } },
        { "\"a\"\"b\"", { "a\"b" } },
        { "\"open end", { "open end" } },
        { "$(id) ; rm *", { "$(id)", ";", "rm", "*" } },
        { "\ta\t\tb ", { "a", "b" } },
        { "", {} },
        { "   \t ", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto args = kestro::splitWindowsCommandLine (juce::String::fromUTF8 (c.text));
        ASSERT_EQ (args.size(), (int) c.expected.size());

        for (int i = 0; i < args.size(); ++i)
            EXPECT_EQ (args[i], juce::String::fromUTF8 (c.expected[(size_t) i]));
    }
}
