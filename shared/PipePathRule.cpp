/*
 * Decides whether a path text from a request is acceptable and makes refused text fit for a log
 * line. The checks run on the trimmed text and stop at the first failure, whose message quotes the
 * text escaped.
 */
#include "shared/PipePathRule.h"

#include <string>

namespace backend::installer
{
namespace
{
    // C0 controls, DEL and the C1 range 0x80 to 0x9f; none exceeds 0xff, so two hex digits can
    // show each.
    bool isControl (juce::juce_wchar c) noexcept { return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0); }
} // namespace

bool PipePathRule::check (const juce::String& text, juce::String& validated, juce::String& error)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
    {
        error = "ERROR: Empty path provided";
        return false;
    }

    // This looks for the characters anywhere, not for whole path components, so a name such as
    // "/a..b" is refused too.
    if (trimmed.contains ("..") || trimmed.contains ("//") || trimmed.containsChar ('\\'))
    {
        error = "ERROR: Path contains directory traversal: " + escapeControlCharacters (trimmed);
        return false;
    }

    for (auto p = trimmed.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (isControl (*p))
        {
            error = "ERROR: Invalid characters in path: " + escapeControlCharacters (trimmed);
            return false;
        }
    }

    if (trimmed.startsWithChar ('/') && trimmed.length() >= 2)
    {
        validated = trimmed;
        return true;
    }

    error = "ERROR: Path is not absolute: " + escapeControlCharacters (trimmed);
    return false;
}

juce::String PipePathRule::escapeControlCharacters (const juce::String& text)
{
    // Built in a growing buffer: appending to a String reallocates per piece, which made
    // a 64 KiB payload of control bytes cost seconds.
    std::string result;
    result.reserve (text.getNumBytesAsUTF8() + 16);
    static constexpr char digits[] = "0123456789abcdef";

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // Kept from before the advance, so that an ordinary character's UTF-8 bytes, one or
        // several, can be copied unchanged.
        const auto start = p;
        const auto c = p.getAndAdvance();

        // CR and LF come first because isControl matches them too; ESC (0x1b), for example,
        // becomes \x1b.
        if (c == '\r')
            result += "\\r";
        else if (c == '\n')
            result += "\\n";
        else if (isControl (c))
            result.append ({ '\\', 'x', digits[(c >> 4) & 0xf], digits[c & 0xf] });
        else
            result.append (start.getAddress(), static_cast<size_t> (p.getAddress() - start.getAddress()));
    }

    return juce::String::fromUTF8 (result.data(), static_cast<int> (result.size()));
}
} // namespace backend::installer
