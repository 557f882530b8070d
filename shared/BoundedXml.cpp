#include "BoundedXml.h"

#include "CompressedValueTree.h"

#include "Utf8Text.h"
#include "XmlTreeReader.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace kestro
{

namespace
{
    using CharPointer = juce::String::CharPointerType;

    /** Runs JUCE's XML parser over the text without building anything, as a loop with a
        stack of its own, to learn whether the real parser can take it: how deep its
        recursion goes, how many attributes one element gets (each is a linear insertion
        later) and how much its searches cost (a search that finds nothing is repeated per
        character by some hostile texts). Every step below copies the parser's: where it
        stops, where it only ends the current element and carries on in the parent, and
        which flags it leaves set. Documents with a DTD are refused before this runs, so an
        entity only ever stands for its own name. */
    class ParserShadow
    {
    public:
        ParserShadow (const juce::String& text, const BoundedXml::ShouldStop& stopCheck)
            : input (text.getCharPointer()),
              shouldStop (stopCheck),
              budget (8 * (juce::int64) text.length() + 65536),
              nextStopCheck (budget - stopCheckSteps)
        {
        }

        bool accepts()
        {
            if (input.isEmpty())
                return true;

            // The header: a terminated "<?...?>" is skipped as white space; an unterminated
            // "<?xml" makes the parser give up at once.
            skipNextWhiteSpace();

            if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<?xml"), 5) == 0)
                return ! refused;

            if (readElementStart() == Start::opened)
                walkChildren();

            return ! refused;
        }

    private:
        enum class Start
        {
            none, // the parser returns no element
            element, // an element without children (or one it stopped reading)
            opened // its children follow
        };

        /** One active call of the parser: an element's child loop, or the loop over the
            elements of an entity whose text is markup. */
        struct Frame
        {
            bool isEntity = false;
            bool inText = false; // the child loop was inside a character block
            CharPointer savedInput { nullptr };
            bool savedOutOfData = false;
            juce::String entity;
        };

        CharPointer input;
        bool outOfData = false;
        bool refused = false;
        static constexpr int maxDepth = BoundedXml::maxDepth;
        static constexpr int maxAttributes = BoundedXml::maxAttributesPerElement;
        const BoundedXml::ShouldStop& shouldStop;
        juce::int64 budget;
        juce::int64 nextStopCheck;
        static constexpr juce::int64 stopCheckSteps = 65536;
        int depth = 0;
        std::vector<Frame> frames;
        std::unordered_set<std::string> names;

        bool spend (juce::int64 steps)
        {
            budget -= steps;

            if (budget < 0)
                refused = true;

            // A stop is looked for every so many steps, not only between files.
            if (shouldStop != nullptr && ! refused && budget < nextStopCheck)
            {
                nextStopCheck = budget - stopCheckSteps;

                if (shouldStop())
                    refused = true;
            }

            return ! refused;
        }

        /** Every tag and attribute name becomes an entry in JUCE's process-wide pool of
            identifiers, which costs O(n) per new name: the names of one file are counted. */
        void countName (CharPointer start, CharPointer end)
        {
            if (names.size() > (size_t) BoundedXml::maxDistinctNames)
                return;

            names.emplace (start.getAddress(), (size_t) (end.getAddress() - start.getAddress()));

            if (names.size() > (size_t) BoundedXml::maxDistinctNames)
                refused = true;
        }

        /** CharPointer::indexOf, charged per character looked at. */
        int indexOf (CharPointer p, juce::juce_wchar c)
        {
            for (int i = 0;; ++i, ++p)
            {
                if (! spend (1))
                    return -1;

                const auto here = *p;

                if (here == c)
                    return i;

                if (here == 0)
                    return -1;
            }
        }

        int indexOf (CharPointer p, const char* text)
        {
            const auto length = (int) std::strlen (text);

            for (int i = 0;; ++i, ++p)
            {
                if (! spend (length))
                    return -1;

                if (juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII (text), length) == 0)
                    return i;

                if (*p == 0)
                    return -1;
            }
        }

        void walkChildren()
        {
            frames.push_back ({});
            ++depth;

            if (depth > maxDepth)
            {
                refused = true;
                return;
            }

            while (! frames.empty() && ! refused)
            {
                if (frames.back().isEntity)
                    stepEntity();
                else
                    stepChildren();
            }
        }

        void endChildren()
        {
            frames.pop_back();
            --depth;
        }

        void open()
        {
            frames.push_back ({});

            if (++depth > maxDepth)
                refused = true;
        }

        /** One round of the entity loop: `while (auto* n = readNextElement (true))`. */
        void stepEntity()
        {
            const auto start = readElementStart();

            if (start == Start::opened)
                return open();

            if (start == Start::none)
            {
                auto& frame = frames.back();
                input = frame.savedInput;
                outOfData = frame.savedOutOfData;
                frames.pop_back(); // back in the character block that met the entity
            }
        }

        /** One round of readChildElements' loop (or the rest of a character block). */
        void stepChildren()
        {
            if (frames.back().inText)
                return continueText();

            const auto preWhiteSpace = input;
            skipNextWhiteSpace();

            if (outOfData)
                return endChildren();

            if (*input == '<')
            {
                const auto c1 = input[1];

                if (c1 == '/')
                {
                    const auto closeTag = indexOf (input, (juce::juce_wchar) '>');

                    if (closeTag >= 0)
                        input += closeTag + 1;

                    return endChildren();
                }

                if (c1 == '!' && juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
                {
                    input += 9;
                    const auto end = indexOf (input, "]]>");

                    if (end < 0)
                    {
                        input = input.findTerminatingNull();
                        outOfData = true;
                    }
                    else
                    {
                        input += end + 3;
                    }

                    return;
                }

                const auto start = readElementStart();

                if (start == Start::none)
                    return endChildren(); // only this element ends; its parent reads on

                if (start == Start::opened)
                    open();

                return;
            }

            input = preWhiteSpace;
            frames.back().inText = true;
            continueText();
        }

        /** The character block: text, comments and entities up to the next tag. */
        void continueText()
        {
            for (;;)
            {
                if (! spend (1))
                    return;

                const auto c = *input;

                if (c == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        input += 4;
                        const auto closeComment = indexOf (input, "-->");

                        if (closeComment < 0)
                        {
                            outOfData = true;
                            return endChildren();
                        }

                        input += closeComment + 3;
                        continue;
                    }

                    frames.back().inText = false;
                    return;
                }

                if (c == 0)
                {
                    outOfData = true;
                    return endChildren();
                }

                if (c == '&')
                {
                    juce::String entity;
                    readEntity (&entity);

                    if (entity.startsWithChar ('<') && entity[1] != 0)
                    {
                        // The parser reads the entity's own text, which has no line end after
                        // it: a "&#x" reference running into its end is read past it.
                        if (entity.containsIgnoreCase ("&#x"))
                        {
                            refused = true;
                            return;
                        }

                        Frame frame;
                        frame.isEntity = true;
                        frame.savedInput = input;
                        frame.savedOutOfData = outOfData;
                        frame.entity = entity;
                        frames.push_back (frame);
                        input = frames.back().entity.getCharPointer();
                        outOfData = false;
                        return;
                    }

                    continue;
                }

                while (*input != '<' && *input != '&' && *input != 0)
                {
                    if (! spend (1))
                        return;

                    ++input;
                }
            }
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

        void skipNextWhiteSpace()
        {
            for (;;)
            {
                const auto before = input;
                input.incrementToEndOfWhitespace();
                spend ((juce::int64) (input.getAddress() - before.getAddress()) + 1);

                if (input.isEmpty())
                {
                    outOfData = true;
                    return;
                }

                if (*input == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        input += 4;
                        const auto closeComment = indexOf (input, "-->");

                        if (closeComment < 0)
                        {
                            outOfData = true;
                            return;
                        }

                        input += closeComment + 3;
                        continue;
                    }

                    if (input[1] == '?')
                    {
                        input += 2;
                        const auto closeBracket = indexOf (input, "?>");

                        if (closeBracket < 0)
                        {
                            outOfData = true;
                            return;
                        }

                        input += closeBracket + 2;
                        continue;
                    }
                }

                return;
            }
        }

        static bool isIdentifierChar (juce::juce_wchar c) noexcept { return XmlTreeReader::isIdentifierChar (c); }

        CharPointer endOfToken (CharPointer p)
        {
            while (isIdentifierChar (*p))
                ++p;

            spend ((juce::int64) (p.getAddress() - input.getAddress()) + 1);
            return p;
        }

        /** readNextElement up to the point where it would read the children. */
        Start readElementStart()
        {
            skipNextWhiteSpace();

            if (outOfData || *input != '<')
                return Start::none;

            ++input;
            auto nameEnd = endOfToken (input);

            if (nameEnd == input)
            {
                skipNextWhiteSpace();
                nameEnd = endOfToken (input);

                if (nameEnd == input)
                    return Start::none; // "tag name missing"
            }

            countName (input, nameEnd);
            input = nameEnd;
            int attributes = 0;

            for (;;)
            {
                if (refused)
                    return Start::none;

                skipNextWhiteSpace();
                const auto c = *input;

                if (c == '/' && input[1] == '>')
                {
                    input += 2;
                    return Start::element;
                }

                if (c == '>')
                {
                    ++input;
                    return Start::opened;
                }

                if (! isIdentifierChar (c))
                    return Start::element;

                const auto nameStart = input;
                input = endOfToken (input);
                countName (nameStart, input);
                skipNextWhiteSpace();

                if (readNextChar() != '=')
                    return Start::element;

                skipNextWhiteSpace();

                if (*input != '"' && *input != '\'')
                    return Start::element;

                if (++attributes > maxAttributes)
                {
                    refused = true;
                    return Start::none;
                }

                readQuotedString();
            }
        }

        void readQuotedString()
        {
            const auto quote = readNextChar();

            while (! outOfData && ! refused)
            {
                const auto c = readNextChar();

                if (c == quote)
                    return;

                --input;

                if (c == '&')
                {
                    readEntity (nullptr);
                    continue;
                }

                for (;;)
                {
                    if (! spend (1))
                        return;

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

        /** readEntity; the text it stands for goes to result when asked for (only its
            first two characters matter: markup or not). */
        void readEntity (juce::String* result)
        {
            ++input;

            if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("amp;"), 4) == 0)
            {
                input += 4;
            }
            else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("quot;"), 5) == 0
                     || input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("apos;"), 5) == 0)
            {
                input += 5;
            }
            else if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("lt;"), 3) == 0
                     || input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII ("gt;"), 3) == 0)
            {
                input += 3;
            }
            else if (*input == '#')
            {
                readCharacterReference();
            }
            else
            {
                const auto nameStart = input;
                const auto semicolon = indexOf (input, (juce::juce_wchar) ';');

                if (semicolon < 0)
                {
                    if (! refused)
                        outOfData = true;
                }
                else
                {
                    input += semicolon + 1;

                    if (result != nullptr)
                        *result = juce::String (nameStart, (size_t) semicolon);
                }
            }
        }

        void readCharacterReference()
        {
            ++input;

            if (*input == 'x' || *input == 'X')
            {
                ++input;

                for (int numChars = 0; input[0] != ';'; ++input)
                    if (juce::CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++numChars > 8)
                        break;

                ++input;
            }
            else if (input[0] >= '0' && input[0] <= '9')
            {
                for (int numChars = 0;; ++input)
                {
                    if (input[0] == 0)
                        return;

                    if (input[0] == ';' || ++numChars > 12)
                        break;
                }

                ++input;
            }
        }
    };
} // namespace

namespace
{
    /** Text saved on Windows in its Western code page, as JUCE's own reader takes what is
        not UTF-8; every byte is one character. Empty when a NUL is inside. */
    juce::String fromWindows1252 (const juce::uint8* bytes, size_t numBytes)
    {
        std::vector<juce::juce_wchar> characters (numBytes + 1, 0);

        for (size_t i = 0; i < numBytes; ++i)
        {
            if (bytes[i] == 0)
                return {};

            characters[i] = juce::CharacterFunctions::getUnicodeCharFromWindows1252Codepage (bytes[i]);
        }

        return juce::String (juce::CharPointer_UTF32 (characters.data()));
    }

    /** The document's text: UTF-16 after its byte order mark, otherwise UTF-8 (its byte
        order mark skipped) when the bytes are well-formed UTF-8, else Windows-1252. Empty
        when the UTF-16 is not well formed or the text holds a NUL: JUCE would take the text
        as cut short or step over a sequence's end. */
    juce::String decodeText (const juce::uint8* bytes, size_t numBytes)
    {
        // Both byte order mark tests read two bytes.
        if (numBytes >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes) || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)))
        {
            if (numBytes % 2 != 0)
                return {};

            for (size_t i = 2; i < numBytes; i += 2)
                if (bytes[i] == 0 && bytes[i + 1] == 0)
                    return {};

            // JUCE writes each UTF-16 unit as a code point of its own, surrogates included.
            auto text = juce::String::createStringFromData (bytes, (int) numBytes);
            const bool wellFormed = Utf8Text::isWellFormed (text.toRawUTF8(), text.getNumBytesAsUTF8(), Utf8Text::Surrogates::allowed);
            return wellFormed ? text : juce::String();
        }

        if (numBytes >= 3 && juce::CharPointer_UTF8::isByteOrderMark (bytes))
        {
            bytes += 3;
            numBytes -= 3;
        }

        if (Utf8Text::isWellFormed (bytes, numBytes))
            return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) numBytes);

        return fromWindows1252 (bytes, numBytes);
    }
} // namespace

namespace
{
    /** The document's text when it may be parsed: decoded, no DTD, within the bounds. */
    juce::String checkedText (const void* data, size_t numBytes, const BoundedXml::ShouldStop& shouldStop)
    {
        if (data == nullptr || numBytes == 0 || numBytes > BoundedXml::maxFileBytes)
            return {};

        auto text = decodeText (static_cast<const juce::uint8*> (data), numBytes);

        // A DTD could define entities that expand into markup; no preset has one.
        if (text.isEmpty() || text.contains ("<!DOCTYPE"))
            return {};

        // JUCE's parser steps one character past a "&#x" reference that runs into the end of
        // the text; a trailing line end keeps that step inside the string.
        text << "\n";

        if (! ParserShadow (text, shouldStop).accepts())
            return {};

        return text;
    }
} // namespace

std::unique_ptr<juce::XmlElement> BoundedXml::parseData (const void* data, size_t numBytes, const ShouldStop& shouldStop)
{
    const auto text = checkedText (data, numBytes, shouldStop);
    return text.isEmpty() ? nullptr : juce::parseXML (text);
}

juce::ValueTree BoundedXml::parseTree (const void* data, size_t numBytes, IdentifierCache& names, const ShouldStop& shouldStop)
{
    const auto text = checkedText (data, numBytes, shouldStop);

    if (text.isEmpty())
        return {};

    XmlTreeReader reader (text, names);
    auto tree = reader.read();

    if (reader.needsJucesParser())
    {
        const auto xml = juce::parseXML (text);
        return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
    }

    return tree;
}

std::unique_ptr<juce::XmlElement> BoundedXml::parseFile (const juce::File& file, const ShouldStop& shouldStop)
{
    juce::MemoryBlock bytes;

    if (! CompressedValueTree::loadFileBounded (file, maxFileBytes, bytes))
        return {};

    return parseData (bytes.getData(), bytes.getSize(), shouldStop);
}

} // namespace kestro
