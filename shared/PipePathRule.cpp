#include "shared/PipePathRule.h"

namespace backend::installer
{
namespace
{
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
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c == '\r')
            result << "\\r";
        else if (c == '\n')
            result << "\\n";
        else if (isControl (c))
            result << "\\x" << juce::String::toHexString ((int) c).paddedLeft ('0', 2);
        else
            result += juce::String::charToString (c);
    }

    return result;
}
} // namespace backend::installer
