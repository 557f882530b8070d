/*
 * Splits one text into arguments in a single left-to-right pass, where the quote state decides
 * whether a blank ends an argument and every branch moves the index past what it consumed.
 */
#include "shared/CommandLine.h"

#include <vector>

namespace kestro
{
juce::StringArray splitWindowsCommandLine (const juce::String& text)
{
    juce::StringArray args;
    juce::String current;
    bool inQuotes = false;
    // Tells an empty argument from none: a pair of quotes alone adds an empty string, while a run
    // of blanks adds nothing.
    bool haveArgument = false;

    // Copied out because the loop looks ahead by index, and indexing a juce::String walks it from
    // the start.
    std::vector<juce::juce_wchar> chars;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        chars.push_back (*p);

    const auto length = chars.size();
    size_t i = 0;

    auto append = [&current] (juce::juce_wchar c, size_t count = 1)
    {
        for (size_t n = 0; n < count; ++n)
            current += juce::String::charToString (c);
    };

    while (i < length)
    {
        const auto c = chars[i];

        if ((c == ' ' || c == '\t') && ! inQuotes)
        {
            if (haveArgument)
                args.add (current);

            current.clear();
            haveArgument = false;
            ++i;
            continue;
        }

        haveArgument = true;

        if (c == '\\')
        {
            auto end = i;
            while (end < length && chars[end] == '\\')
                ++end;

            const auto count = end - i;

            if (end < length && chars[end] == '"')
            {
                // Three backslashes and a quote give one backslash and a literal quote; two give
                // one backslash, and the quote toggles.
                append ('\\', count / 2);

                if (count % 2 == 1)
                {
                    append ('"');
                    i = end + 1;
                }
                else
                {
                    i = end; // the quote toggles on the next turn
                }
            }
            else
            {
                append ('\\', count);
                i = end;
            }

            continue;
        }

        if (c == '"')
        {
            if (inQuotes && i + 1 < length && chars[i + 1] == '"')
            {
                // The quoted section stays open here, so "a""b" gives a"b.
                append ('"');
                i += 2;
                continue;
            }

            inQuotes = ! inQuotes;
            ++i;
            continue;
        }

        append (c);
        ++i;
    }

    // The last argument has no blank after it; an unclosed quote simply runs to the end.
    if (haveArgument)
        args.add (current);

    return args;
}
} // namespace kestro
