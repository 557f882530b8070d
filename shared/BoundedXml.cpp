#include "BoundedXml.h"

#include "CompressedValueTree.h"

namespace kestro
{

namespace
{
    /** Follows JUCE's XML parser step by step without building anything, to learn how deep
        its recursion would go. JUCE's parser recurses once per open element, so a few hundred
        KiB of "<a>" overflow the stack; this walk is a loop. It mirrors the parser's own
        tokenising (comments, processing instructions, CDATA, quoted attribute values and
        entity skipping), so text it skips is text the parser skips too. Documents with a
        DTD are refused before this runs, so no entity can expand into markup. */
    class XmlDepthWalker
    {
    public:
        XmlDepthWalker (const juce::String& text, int maxDepthToAllow)
            : input (text.getCharPointer()), maxDepth (maxDepthToAllow)
        {
        }

        /** False when the parser would nest deeper than the limit. */
        bool staysWithinLimit()
        {
            skipWhiteSpace(); // the header is a processing instruction
            return walkElements (0, false);
        }

    private:
        /** Elements from the current position: the document element, or (for an entity
            whose text is markup, which the parser reads as elements) every element in turn.
            Depths count from baseDepth. */
        bool walkElements (int baseDepth, bool sequence)
        {
            depth = baseDepth;
            bool expectElement = true;
            auto lastPosition = input;
            int stalledRounds = 0;

            for (;;)
            {
                // A round that consumes nothing can't end; refuse the document rather than spin.
                if (input == lastPosition)
                {
                    if (++stalledRounds > 3)
                        return false;
                }
                else
                {
                    stalledRounds = 0;
                    lastPosition = input;
                }

                if (expectElement)
                {
                    const auto outcome = readElementStart();

                    if (outcome == ElementStart::none)
                        return true; // the parser stops here

                    if (outcome == ElementStart::opened && ++depth > maxDepth)
                        return false;

                    if (depth == baseDepth && ! sequence)
                        return true; // an empty document element

                    expectElement = depth == baseDepth;
                    continue;
                }

                const auto beforeWhiteSpace = input;
                skipWhiteSpace();

                if (outOfData)
                    return true;

                if (*input == '<')
                {
                    if (input[1] == '/')
                    {
                        const auto closeTag = input.indexOf ((juce::juce_wchar) '>');

                        if (closeTag >= 0)
                            input += closeTag + 1;

                        if (--depth == baseDepth)
                        {
                            if (! sequence)
                                return true;

                            expectElement = true;
                        }

                        continue;
                    }

                    if (input[1] == '!' && juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                    {
                        input += 9;
                        const auto end = input.indexOf (juce::CharPointer_ASCII ("]]>"));

                        if (end < 0)
                            return true;

                        input += end + 3;
                        continue;
                    }

                    expectElement = true;
                    continue;
                }

                input = beforeWhiteSpace;

                if (! skipText (tooDeep))
                    return ! tooDeep;
            }
        }

        juce::String::CharPointerType input;
        const int maxDepth;
        int depth = 0;
        bool outOfData = false;
        bool tooDeep = false;

        enum class ElementStart
        {
            none,
            closed,
            opened
        };

        static bool isIdentifierChar (juce::juce_wchar c) noexcept
        {
            static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

            if ((int) c < (int) juce::numElementsInArray (legalChars) * 32)
                return (legalChars[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0;

            return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
        }

        static juce::String::CharPointerType endOfToken (juce::String::CharPointerType p) noexcept
        {
            while (isIdentifierChar (*p))
                ++p;

            return p;
        }

        juce::juce_wchar readNextChar() noexcept
        {
            const auto c = input.getAndAdvance();

            if (c == 0)
            {
                outOfData = true;
                --input;
            }

            return c;
        }

        void skipWhiteSpace()
        {
            for (;;)
            {
                input.incrementToEndOfWhitespace();

                if (input.isEmpty())
                {
                    outOfData = true;
                    return;
                }

                if (*input == '<' && input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    input += 4;
                    const auto closeComment = input.indexOf (juce::CharPointer_ASCII ("-->"));

                    if (closeComment < 0)
                    {
                        outOfData = true;
                        return;
                    }

                    input += closeComment + 3;
                    continue;
                }

                if (*input == '<' && input[1] == '?')
                {
                    input += 2;
                    const auto closeBracket = input.indexOf (juce::CharPointer_ASCII ("?>"));

                    if (closeBracket < 0)
                    {
                        outOfData = true;
                        return;
                    }

                    input += closeBracket + 2;
                    continue;
                }

                return;
            }
        }

        /** A start tag and its attributes; "opened" when the element's children follow. */
        ElementStart readElementStart()
        {
            skipWhiteSpace();

            if (outOfData || *input != '<')
                return ElementStart::none;

            ++input;
            auto nameEnd = endOfToken (input);

            if (nameEnd == input)
            {
                skipWhiteSpace();
                nameEnd = endOfToken (input);

                if (nameEnd == input)
                    return ElementStart::none;
            }

            input = nameEnd;

            for (;;)
            {
                skipWhiteSpace();
                const auto c = *input;

                if (c == '/' && input[1] == '>')
                {
                    input += 2;
                    return ElementStart::closed;
                }

                if (c == '>')
                {
                    ++input;
                    return ElementStart::opened;
                }

                if (! isIdentifierChar (c))
                    return ElementStart::closed;

                input = endOfToken (input);
                skipWhiteSpace();

                if (readNextChar() != '=')
                    return ElementStart::closed;

                skipWhiteSpace();

                if (*input != '"' && *input != '\'')
                    return ElementStart::closed;

                skipQuotedString();
            }
        }

        void skipQuotedString()
        {
            const auto quote = readNextChar();

            while (! outOfData)
            {
                const auto c = readNextChar();

                if (c == quote || outOfData)
                    return; // at the end readNextChar already stays on the terminator

                --input;

                if (c == '&')
                {
                    skipEntity();
                    continue;
                }

                for (;;)
                {
                    const auto character = *input;

                    if (character == quote)
                    {
                        ++input;
                        return;
                    }

                    if (character == '&')
                        break;

                    if (character == 0)
                    {
                        outOfData = true;
                        break;
                    }

                    ++input;
                }
            }
        }

        void skipEntity()
        {
            ++input;

            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("amp;"), 4) == 0)
                input += 4;
            else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("quot;"), 5) == 0
                     || input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("apos;"), 5) == 0)
                input += 5;
            else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("lt;"), 3) == 0
                     || input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("gt;"), 3) == 0)
                input += 3;
            else if (*input == '#')
                skipCharacterReference();
            else if (const auto semicolon = input.indexOf ((juce::juce_wchar) ';'); semicolon >= 0)
                input += semicolon + 1;
            else
                outOfData = true;
        }

        void skipCharacterReference()
        {
            ++input;

            if (*input == 'x' || *input == 'X')
            {
                ++input;

                for (int numChars = 0; input[0] != ';'; ++input)
                    if (juce::CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++numChars > 8)
                        break;
            }
            else if (input[0] >= '0' && input[0] <= '9')
            {
                for (int numChars = 0; input[0] != ';'; ++input)
                {
                    if (input[0] == 0)
                        return;

                    if (++numChars > 12)
                        break;
                }
            }
            else
            {
                return;
            }

            if (! input.isEmpty())
                ++input;
        }

        /** A run of character data; false at the end of the input, or when an entity
            holding markup nests too deep (then `deeper` is set). */
        bool skipText (bool& deeper)
        {
            for (;;)
            {
                const auto c = *input;

                if (c == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        input += 4;
                        const auto closeComment = input.indexOf (juce::CharPointer_ASCII ("-->"));

                        if (closeComment < 0)
                            return false;

                        input += closeComment + 3;
                        continue;
                    }

                    return true;
                }

                if (c == 0)
                    return false;

                if (c == '&')
                {
                    // Without a DTD an unknown entity stands for its own name, and a name
                    // that starts with "<" is parsed as elements at this depth.
                    const auto nameStart = input + 1;
                    skipEntity();

                    if (outOfData)
                        return false;

                    if (*nameStart == '<' && nameStart[1] != ';')
                    {
                        const auto semicolon = nameStart.indexOf ((juce::juce_wchar) ';');
                        const juce::String entity (nameStart, (size_t) juce::jmax (0, semicolon));

                        if (semicolon > 1 && ! XmlDepthWalker (entity, maxDepth).walkElements (depth, true))
                        {
                            deeper = true;
                            return false;
                        }
                    }

                    continue;
                }

                while (*input != '<' && *input != '&' && *input != 0)
                    ++input;
            }
        }
    };
} // namespace

std::unique_ptr<juce::XmlElement> BoundedXml::parseData (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes > maxFileBytes)
        return {};

    juce::MemoryInputStream in (data, numBytes, false);
    auto text = in.readEntireStreamAsString();

    // A DTD could define entities that expand into markup; no preset has one.
    if (text.isEmpty() || text.contains ("<!DOCTYPE"))
        return {};

    // JUCE's parser steps one character past a "&#x" reference that runs into the end of
    // the text; a trailing line end keeps that step inside the string.
    text << "\n";

    if (! XmlDepthWalker (text, maxDepth).staysWithinLimit())
        return {};

    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> BoundedXml::parseFile (const juce::File& file)
{
    juce::MemoryBlock bytes;

    if (! CompressedValueTree::loadFileBounded (file, maxFileBytes, bytes))
        return {};

    return parseData (bytes.getData(), bytes.getSize());
}

} // namespace kestro
