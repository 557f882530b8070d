/*
 * Walks the text once with a single cursor, input, and builds the value tree on the way by
 * recursion: readNextElement reads a tag and its attributes, and readChildElements calls it again
 * for each element inside. Three flags carry the outcome. outOfData stops the loops at the end of
 * the text, errorOccurred makes read() drop the tree, and unsupported tells the caller to use
 * JUCE's parser. Errors don't unwind the recursion: each method ends its own element and the
 * parent reads on from wherever input stands.
 */
#include "XmlTreeReader.h"

namespace kestro
{

// Both arguments are kept by reference, so the text and the cache must outlive the reader; a
// temporary string must not be passed.
XmlTreeReader::XmlTreeReader (const juce::String& t, IdentifierCache& n)
    : text (t),
      names (n),
      input (t.getCharPointer())
{
}

bool XmlTreeReader::isIdentifierChar (juce::juce_wchar c) noexcept
{
    // A bitmap of 32 characters per word: c >> 5 picks the word and c & 31 the bit. 'A' is 65, so
    // word 2, bit 1, which 0x87fffffe has set. '/' is 47, so word 1, bit 15, which 0x7ff6000 has
    // clear, and that ends the name in "<a/>". NUL is clear too, so findEndOfToken stops at the
    // end of the text.
    static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

    if ((int) c < (int) juce::numElementsInArray (legalChars) * 32)
        return (legalChars[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0;

    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

XmlTreeReader::CharPointer XmlTreeReader::findEndOfToken (CharPointer p) const noexcept
{
    while (isIdentifierChar (*p))
        ++p;

    return p;
}

juce::juce_wchar XmlTreeReader::readNextChar() noexcept
{
    const auto c = input.getAndAdvance();

    if (c == 0)
    {
        // Steps back onto the terminator, so a further read finds the end again and doesn't run
        // past it.
        outOfData = true;
        --input;
    }

    return c;
}

juce::ValueTree XmlTreeReader::read()
{
    // Call this once per reader: the cursor is set back here, but the three flags are not.
    input = text.getCharPointer();

    if (input.isEmpty())
        return {};

    // The header: one that is never closed gives no document.
    skipNextWhiteSpace();

    if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<?xml"), 5) == 0)
    {
        const auto headerEnd = juce::CharacterFunctions::find (input, juce::CharPointer_ASCII ("?>"));

        if (headerEnd.isEmpty())
            return {};

        input = headerEnd + 2;
        skipNextWhiteSpace();
    }

    // Entities a DTD defines are not followed here (BoundedXml refuses such texts).
    if (juce::CharacterFunctions::compareUpTo (input, juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
    {
        // This sets an empty result apart from that of a text with no element: needsJucesParser()
        // now answers true.
        unsupported = true;
        return {};
    }

    auto result = readNextElement();
    // The flag holds the latest report only, so an error that carries on clears an earlier one
    // that would drop the document. In <r><a><b x></b>&foo;</a></r> the missing '=' sets it, the
    // unknown entity after it clears it, and the tree is kept.
    return errorOccurred ? juce::ValueTree() : result;
}

void XmlTreeReader::skipNextWhiteSpace()
{
    // White space, comments and processing instructions can follow each other in any order, so the
    // loop starts again after each until something else comes up.
    for (;;)
    {
        input.incrementToEndOfWhitespace();

        if (input.isEmpty())
        {
            outOfData = true;
            break;
        }

        if (*input == '<')
        {
            if (input[1] == '!' && input[2] == '-' && input[3] == '-')
            {
                // Stepping over "<!--" first keeps its own dashes from closing the comment, as
                // they would in "<!-->". indexOf counts characters and += steps by characters, so
                // the jump below is also right in text with multi-byte characters.
                input += 4;
                const auto closeComment = input.indexOf (juce::CharPointer_ASCII ("-->"));

                if (closeComment < 0)
                {
                    outOfData = true;
                    break;
                }

                input += closeComment + 3;
                continue;
            }

            if (input[1] == '?')
            {
                input += 2;
                const auto closeBracket = input.indexOf (juce::CharPointer_ASCII ("?>"));

                if (closeBracket < 0)
                {
                    outOfData = true;
                    break;
                }

                input += closeBracket + 2;
                continue;
            }
        }

        break;
    }
}

void XmlTreeReader::readQuotedString (juce::String& result)
{
    // The opening quote decides which character closes the value, so "it's" keeps its apostrophe.
    const auto quote = readNextChar();

    while (! outOfData)
    {
        const auto c = readNextChar();

        if (c == quote)
            break;

        // The character was read only to look at it. Stepping back makes it the first of the run
        // copied below, or puts input on the '&' that readEntity expects to skip.
        --input;

        if (c == '&')
        {
            readEntity (result);
            continue;
        }

        const auto start = input;

        for (;;)
        {
            const auto character = *input;

            if (character == quote)
            {
                result.appendCharPointer (start, input);
                ++input;
                return;
            }

            if (character == '&')
            {
                // Stores the run before the entity and leaves only the inner loop; the outer one
                // then decodes the entity and starts a new run after it.
                result.appendCharPointer (start, input);
                break;
            }

            if (character == 0)
            {
                setLastError (false); // unmatched quotes
                outOfData = true;
                break;
            }

            ++input;
        }
    }
}

void XmlTreeReader::readAttribute (juce::ValueTree& element, CharPointer nameStart, CharPointer nameEnd)
{
    juce::String value;
    readQuotedString (value);

    auto name = names.get (nameStart, nameEnd);
    juce::var property (value);

    // As fromXml reads binary values that createXml wrote.
    if (name.toString().startsWith ("base64:"))
    {
        juce::MemoryBlock block;

        // "base64:icon" becomes a binary property named "icon". When the value doesn't decode, the
        // attribute stays text under its full name.
        if (block.fromBase64Encoding (value))
        {
            const auto rest = name.toString().substring (7);

            // An Identifier can't be empty, so a bare "base64:" is left to JUCE's parser.
            if (rest.isEmpty())
            {
                unsupported = true;
                return;
            }

            name = names.get (rest.getCharPointer(), rest.getCharPointer().findTerminatingNull());
            property = juce::var (block);
        }
    }

    // fromXml keeps both of a name given twice; a value tree's setters keep one.
    const auto before = element.getNumProperties();
    element.setProperty (name, property, nullptr);

    // A count that didn't grow means setProperty replaced a value. This also catches "icon" beside
    // "base64:icon", which share a name once the prefix is gone.
    if (element.getNumProperties() == before)
        unsupported = true;
}

// Returns an invalid tree when no element starts here, which ends the caller's loop. Once the name
// is read it returns the node even after an error, with the attributes read so far, and leaves it
// to errorOccurred whether the document survives.
juce::ValueTree XmlTreeReader::readNextElement()
{
    skipNextWhiteSpace();

    if (outOfData || *input != '<')
        return {};

    ++input;
    auto endOfToken = findEndOfToken (input);

    if (endOfToken == input)
    {
        // A gap after the '<' is allowed before the name.
        skipNextWhiteSpace();
        endOfToken = findEndOfToken (input);

        if (endOfToken == input)
        {
            setLastError (false); // tag name missing
            return {};
        }
    }

    juce::ValueTree node (names.get (input, endOfToken));
    input = endOfToken;

    for (;;)
    {
        skipNextWhiteSpace();
        const auto c = *input;

        if (c == '/' && input[1] == '>')
        {
            input += 2;
            break;
        }

        if (c == '>')
        {
            ++input;
            // Returns with input behind the close tag, so this element is finished too.
            readChildElements (node);
            break;
        }

        if (isIdentifierChar (c))
        {
            const auto attNameStart = input;
            const auto attNameEnd = findEndOfToken (input);
            input = attNameEnd;
            skipNextWhiteSpace();

            if (readNextChar() != '=')
            {
                setLastError (false); // expected '=' after the attribute
                return node;
            }

            skipNextWhiteSpace();

            // A value without quotes ends the element but reports no error. From <a b=1/> the node
            // comes back without b, and a parent reads on at "1/>" as text.
            if (*input == '"' || *input == '\'')
            {
                readAttribute (node, attNameStart, attNameEnd);
                continue;
            }
        }
        else if (! outOfData)
        {
            setLastError (false); // illegal character
        }

        break;
    }

    return node;
}

void XmlTreeReader::readChildElements (juce::ValueTree& parent)
{
    for (;;)
    {
        // Kept so that a character block can be read again from its first blank.
        const auto preWhitespaceInput = input;
        skipNextWhiteSpace();

        if (outOfData)
        {
            setLastError (false); // unmatched tags
            break;
        }

        if (*input == '<')
        {
            const auto c1 = input[1];

            if (c1 == '/')
            {
                // The close tag, whatever it names.
                const auto closeTag = input.indexOf ((juce::juce_wchar) '>');

                // The offset is that of the '>' itself, so one more steps behind it. Names aren't
                // compared: </b> closes <a> as well.
                if (closeTag >= 0)
                    input += closeTag + 1;

                break;
            }

            // Tested before readNextElement, which would take the '!' for a missing tag name.
            // Markup inside the section adds nothing: <b/> in it makes no child.
            if (c1 == '!' && juce::CharacterFunctions::compareUpTo (input + 2, juce::CharPointer_ASCII ("[CDATA["), 7) == 0)
            {
                // Text, which a value tree does not keep.
                input += 9;

                for (;;)
                {
                    const auto c0 = *input;

                    if (c0 == 0)
                    {
                        setLastError (false); // unterminated CDATA section
                        outOfData = true;
                        break;
                    }

                    if (c0 == ']' && input[1] == ']' && input[2] == '>')
                    {
                        input += 3;
                        break;
                    }

                    ++input;
                }

                continue;
            }

            auto child = readNextElement();

            // Ends this element only; the caller carries on in the parent.
            if (! child.isValid())
                break;

            parent.appendChild (child, nullptr);
            continue;
        }

        // A character block, from before the white space: its text is not kept, but an
        // entity standing for markup adds the elements it holds.
        input = preWhitespaceInput;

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
                    {
                        setLastError (false); // unterminated comment
                        outOfData = true;
                        return;
                    }

                    input += closeComment + 3;
                    continue;
                }

                // The outer loop decides what this '<' starts: a close tag, CDATA or a child.
                break;
            }

            if (c == 0)
            {
                setLastError (false); // unmatched tags
                outOfData = true;
                return;
            }

            if (c == '&')
            {
                juce::String entity;
                readEntity (entity);

                // A plain &lt; gives "<" alone and is text, hence the test for a second character.
                // An unknown entity reads as its own name, so &<b/>; gives "<b/>" and adds a child
                // b.
                if (entity.startsWithChar ('<') && entity[1] != 0)
                {
                    // The cursor moves into the entity's own string, and reading that to its end
                    // sets outOfData. Both have to be put back before entity goes out of scope, or
                    // the document would seem finished.
                    const auto oldInput = input;
                    const auto oldOutOfData = outOfData;
                    input = entity.getCharPointer();
                    outOfData = false;

                    for (auto n = readNextElement(); n.isValid(); n = readNextElement())
                        parent.appendChild (n, nullptr);

                    input = oldInput;
                    outOfData = oldOutOfData;
                }

                continue;
            }

            for (;; ++input)
            {
                auto nextChar = *input;

                if (nextChar == '\r')
                {
                    nextChar = '\n';

                    if (input[1] == '\n')
                        continue;
                }

                if (nextChar == '<' || nextChar == '&')
                    break;

                if (nextChar == 0)
                {
                    setLastError (false); // unmatched tags
                    outOfData = true;
                    return;
                }
            }
        }
    }
}

// Expects input on the '&', appends the decoded text to result and moves input on behind what it
// used.
void XmlTreeReader::readEntity (juce::String& result)
{
    ++input; // the ampersand

    struct NamedEntity
    {
        const char* name;
        int length;
        char value;
    };
    static constexpr NamedEntity namedEntities[] = { { "amp;", 4, '&' }, { "quot;", 5, '"' }, { "apos;", 5, '\'' }, { "lt;", 3, '<' }, { "gt;", 3, '>' } };

    for (const auto& entity : namedEntities)
    {
        // The semicolon is part of the compared name and length, so "&ltx;" doesn't pass for
        // "&lt;". Case is ignored: "&LT;" also gives '<'.
        if (input.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (entity.name), entity.length) == 0)
        {
            input += entity.length;
            result += entity.value;
            return;
        }
    }

    if (*input == '#')
    {
        int64_t charCode = 0;
        ++input;

        if (*input == 'x' || *input == 'X')
        {
            ++input;
            int numChars = 0;

            while (input[0] != ';')
            {
                const auto hexValue = juce::CharacterFunctions::getHexDigitValue (input[0]);

                // Eight hex digits fill 32 bits. &#x41; goes 4, then 4 * 16 + 1 = 65, which is
                // 'A'.
                if (hexValue < 0 || ++numChars > 8)
                {
                    setLastError (true); // illegal escape sequence
                    break;
                }

                charCode = (charCode << 4) | hexValue;
                ++input;
            }

            ++input;
        }
        else if (input[0] >= '0' && input[0] <= '9')
        {
            int numChars = 0;

            for (;;)
            {
                const auto firstChar = input[0];

                // Returns at once, because the ++input after the loop would step over the
                // terminator.
                if (firstChar == 0)
                {
                    setLastError (true); // unexpected end of input
                    return;
                }

                if (firstChar == ';')
                    break;

                // Twelve decimal digits can pass what 32 bits hold, which is why charCode has 64.
                if (++numChars > 12)
                {
                    setLastError (true); // illegal escape sequence
                    break;
                }

                charCode = charCode * 10 + ((int) firstChar - '0');
                ++input;
            }

            ++input;
        }
        else
        {
            setLastError (true); // illegal escape sequence
            // The '#' has already been passed, so "&#z" reads as "&z".
            result += '&';
            return;
        }

        result << (juce::juce_wchar) charCode;
    }
    else
    {
        const auto entityNameStart = input;
        const auto closingSemiColon = input.indexOf ((juce::juce_wchar) ';');

        if (closingSemiColon < 0)
        {
            // With no semicolon left in the text there is nothing to resume at, so the callers'
            // loops are made to stop.
            outOfData = true;
            result += '&';
        }
        else
        {
            // Without a DTD every other entity is unknown, which JUCE reports, carries on
            // from and reads as its own name.
            input += closingSemiColon + 1;
            setLastError (true);
            result += juce::String (entityNameStart, (size_t) closingSemiColon);
        }
    }
}

} // namespace kestro
