/*
 * Checks JSON bytes in one pass and builds a juce::var from them only if they pass. check runs a
 * Tokeniser, which keeps its own stack of open containers and stops at the first error with a
 * reason and a byte position. parse runs the same check, then lets ValueBuilder walk the bytes
 * again from the start. The builder relies on what the checker refused, so it must get the same
 * unchanged bytes, and any syntax newly accepted by the one must be readable by the other. Both
 * keep views into the caller's buffer, which has to stay in place until the call returns.
 */
#include "shared/JsonChecker.h"

#include "shared/Utf8Text.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestro
{
namespace
{
    // Decides whether one text keeps to the rules, without decoding it. Open containers live in
    // frames and not in nested calls, so depth uses heap and not stack. A read method that returns
    // false has already put its reason in failure. An object serves one run, as nothing resets its
    // state.
    class Tokeniser
    {
    public:
        Tokeniser (const juce::uint8* d, size_t n, const JsonChecker::Rules& r)
            : data (d), size (n), rules (r)
        {
        }

        // The first value opens the outermost frame; each turn of the loop then closes the
        // innermost container or reads one item. For [1,[2]] the turns read 1, open the inner
        // array, read 2, close the inner one and close the outer one, which empties frames and
        // ends the loop.
        juce::Result run()
        {
            skipSpace();

            if (rules.requireObject && peek() != '{')
                return fail ("not a JSON object");

            // JUCE's parser gives back nothing for a plain value at the top.
            if (peek() != '{' && peek() != '[')
                return fail ("not a JSON object or array");

            if (! readValue())
                return failure;

            while (! frames.empty())
            {
                skipSpace();
                const auto c = peek();
                auto& frame = frames.back();

                // Tested before the comma, so that an empty container and the end of a filled one
                // take the same path.
                if (c == (frame.isObject ? '}' : ']'))
                {
                    ++pos;
                    frames.pop_back();
                    continue;
                }

                if (frame.hasItems)
                {
                    if (c != ',')
                        return fail (frame.isObject ? "expected ',' or '}'" : "expected ',' or ']'");

                    // Once a comma is passed an item must follow: in [1,] readValue meets the
                    // bracket and fails, and in {"a":1,} readKey does.
                    ++pos;
                    skipSpace();
                }

                // Set before readValue, which may push a frame and so move the vector's elements.
                // The frame reference must not be used after that call.
                frame.hasItems = true;

                if (frame.isObject && ! readKey (frame))
                    return failure;

                if (! readValue())
                    return failure;
            }

            skipSpace();
            // Only space may follow the outermost container, so {} {} is refused.
            return pos == size ? juce::Result::ok() : fail ("text after the value");
        }

    private:
        // State of one open container. keyCount counts keys as they come, repeats included;
        // keysSeen holds indices into knownKeys and stays empty when the rules list none.
        struct Frame
        {
            bool isObject = false;
            bool hasItems = false;
            int keyCount = 0;
            std::vector<int> keysSeen;
        };

        const juce::uint8* data;
        const size_t size;
        const JsonChecker::Rules& rules;
        // Must not pass size: the tests that compute size - pos are unsigned and would wrap to a
        // huge number.
        size_t pos = 0;
        std::vector<Frame> frames;
        // Spellings met in the whole text, not per object, as views into the input. Used only when
        // the rules list no known keys.
        std::unordered_set<std::string_view> names;
        juce::Result failure = juce::Result::ok();

        // The end gives -1, which no byte equals, so callers can compare the result without a
        // bounds test of their own.
        int peek() const { return pos < size ? data[pos] : -1; }

        // The message takes the current pos. The key checks therefore set pos back to the opening
        // quote first, to report where the key starts and not where it ends.
        juce::Result fail (const char* why)
        {
            failure = juce::Result::fail (juce::String (why) + " at byte " + juce::String ((juce::int64) pos));
            return failure;
        }

        void skipSpace()
        {
            while (pos < size && (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\n' || data[pos] == '\r'))
                ++pos;
        }

        bool open (bool isObject)
        {
            // Compared before the push, so maxDepth containers may be open at once: with a limit
            // of 2, [[ is accepted and the third bracket fails.
            if ((int) frames.size() >= rules.maxDepth)
            {
                fail ("nested too deeply");
                return false;
            }

            ++pos;
            frames.push_back ({ isObject, false, 0, {} });
            return true;
        }

        bool readKey (Frame& frame)
        {
            if (peek() != '"')
            {
                fail ("expected a key in double quotes");
                return false;
            }

            // For "ab" with its opening quote at byte 10, readString leaves pos at 14; the view
            // then starts at 11 and is 14 - 10 - 2 = 2 bytes long.
            const auto keyStart = pos;

            if (! readString())
                return false;

            // The raw bytes between the quotes: a known key never needs an escape, and two
            // spellings of one name only count it twice against the bound.
            const std::string_view raw (reinterpret_cast<const char*> (data + keyStart + 1), pos - keyStart - 2);

            // The parser refuses a whole document holding an empty name.
            if (raw.empty())
            {
                pos = keyStart;
                fail ("empty key");
                return false;
            }

            if (++frame.keyCount > rules.maxKeysPerObject)
            {
                pos = keyStart;
                fail ("too many keys in an object");
                return false;
            }

            if (rules.knownKeys.isEmpty())
            {
                // insert reports whether the spelling is new, so a repeated key adds nothing to
                // this count. The limit spans all objects because the names end up in one
                // process-wide identifier pool.
                if (names.insert (raw).second && (int) names.size() > rules.maxDistinctKeys)
                {
                    pos = keyStart;
                    fail ("too many distinct keys");
                    return false;
                }
            }
            else
            {
                const auto index = rules.knownKeys.indexOf (juce::String::fromUTF8 (raw.data(), (int) raw.size()));

                if (index < 0)
                {
                    pos = keyStart;
                    fail ("unknown key");
                    return false;
                }

                // Repeats are refused only when known keys are given. Otherwise they pass, and the
                // builder lets the last value win. The list searched here holds at most one entry
                // per known key.
                if (std::find (frame.keysSeen.begin(), frame.keysSeen.end(), index) != frame.keysSeen.end())
                {
                    pos = keyStart;
                    fail ("key given twice");
                    return false;
                }

                frame.keysSeen.push_back (index);
            }

            skipSpace();

            if (peek() != ':')
            {
                fail ("expected ':'");
                return false;
            }

            ++pos;
            skipSpace();
            return true;
        }

        // Plain values are read whole, but for a container just the opening bracket is taken and a
        // frame pushed; the loop in run reads its content.
        bool readValue()
        {
            switch (peek())
            {
                case '{':
                    return open (true);
                case '[':
                    return open (false);
                case '"':
                    return readString();
                case 't':
                    return readWord ("true");
                case 'f':
                    return readWord ("false");
                case 'n':
                    return readWord ("null");
                default:
                    break;
            }

            const auto c = peek();

            if (c == '-' || (c >= '0' && c <= '9'))
                return readNumber();

            fail ("expected a value");
            return false;
        }

        bool readWord (const char* word)
        {
            const auto length = std::strlen (word);

            // The length test comes first to keep memcmp inside the buffer. A longer word such as
            // truex passes here and fails in run, which needs a comma or a closing bracket next.
            if (size - pos < length || std::memcmp (data + pos, word, length) != 0)
            {
                fail ("expected a value");
                return false;
            }

            pos += length;
            return true;
        }

        /** Digits from pos; false when there are none or more than allowed. */
        bool readDigits (int maxCount, const char* tooMany)
        {
            int count = 0;

            while (pos < size && data[pos] >= '0' && data[pos] <= '9')
            {
                ++pos;

                if (++count > maxCount)
                {
                    fail (tooMany);
                    return false;
                }
            }

            // This is what refuses "-", "1." and "1e", where a digit has to follow.
            if (count == 0)
            {
                fail ("expected a digit");
                return false;
            }

            return true;
        }

        // Follows the JSON grammar: -0.5e+3 passes, while 01 stops after the 0 and leaves the 1
        // for run to refuse. The digit limit applies to the whole part and to the fraction
        // separately.
        bool readNumber()
        {
            if (peek() == '-')
                ++pos;

            if (peek() == '0')
                ++pos; // no digit may follow a leading zero; the caller refuses one
            else if (! readDigits (JsonChecker::maxDigits, "number has too many digits"))
                return false;

            if (peek() == '.')
            {
                ++pos;

                if (! readDigits (JsonChecker::maxDigits, "number has too many digits"))
                    return false;
            }

            if (peek() == 'e' || peek() == 'E')
            {
                ++pos;

                if (peek() == '+' || peek() == '-')
                    ++pos;

                if (! readDigits (JsonChecker::maxExponentDigits, "exponent has too many digits"))
                    return false;
            }

            return true;
        }

        // Gives 0 to 0xffff and moves past the digits, or -1 with pos left where it was. As -1
        // also lies outside the low surrogate range, the caller's range test covers a failed
        // second half too.
        int readHex4()
        {
            if (size - pos < 4)
                return -1;

            int value = 0;

            for (int i = 0; i < 4; ++i)
            {
                const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) data[pos + (size_t) i]);

                if (digit < 0)
                    return -1;

                value = (value << 4) | digit;
            }

            pos += 4;
            return value;
        }

        bool readEscape()
        {
            ++pos; // the backslash

            switch (peek())
            {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    ++pos;
                    return true;
                case 'u':
                    break;
                default:
                    fail ("unknown escape");
                    return false;
            }

            ++pos;
            const auto unit = readHex4();

            // The parser ends its text at a NUL: a string can't hold one.
            if (unit <= 0)
            {
                fail (unit == 0 ? "escaped NUL" : "bad \\u escape");
                return false;
            }

            // A low half is valid only as the second part of a pair, and that part is read further
            // down together with its high half. One met here stands alone.
            if (unit >= 0xdc00 && unit <= 0xdfff)
            {
                fail ("unpaired surrogate");
                return false;
            }

            if (unit >= 0xd800 && unit <= 0xdbff)
            {
                if (size - pos < 2 || data[pos] != '\\' || data[pos + 1] != 'u')
                {
                    fail ("unpaired surrogate");
                    return false;
                }

                // Skips the backslash and the u, so that readHex4 starts at the digits of the
                // second half.
                pos += 2;
                const auto low = readHex4();

                if (low < 0xdc00 || low > 0xdfff)
                {
                    fail ("unpaired surrogate");
                    return false;
                }
            }

            return true;
        }

        // Serves keys and values alike. On success pos is just past the closing quote, which the
        // length computed in readKey depends on.
        bool readString()
        {
            ++pos; // the opening quote

            for (;;)
            {
                const auto c = peek();

                // Has to come before the control character test: -1 is below 0x20 too and would be
                // reported with the wrong reason.
                if (c < 0)
                {
                    fail ("unterminated string");
                    return false;
                }

                if (c == '"')
                {
                    ++pos;
                    return true;
                }

                if (c < 0x20)
                {
                    fail ("control character in a string");
                    return false;
                }

                if (c == '\\')
                {
                    if (! readEscape())
                        return false;
                }
                else if (c >= 0x80)
                {
                    const auto length = kestro::Utf8Text::sequenceLength (data + pos, size - pos);

                    if (length == 0)
                    {
                        fail ("not UTF-8");
                        return false;
                    }

                    // Steps over the whole sequence, so its continuation bytes aren't examined as
                    // starts of new characters.
                    pos += length;
                }
                else
                {
                    ++pos;
                }
            }
        }
    };

    /** Makes what JUCE's parser makes of a text the tokeniser passed, without its costs: a
        key's Identifier is looked up in the process-wide pool once per text, not once per
        object, and a string without escapes is made from its bytes in one go. Only ever run
        on checked text, so it never meets a syntax error, and its depth is the rules' bound. */
    class ValueBuilder
    {
    public:
        ValueBuilder (const char* d, size_t n) : data (d), end (d + n) {}

        juce::var build()
        {
            skipSpace();
            return readValue();
        }

    private:
        const char* data;
        const char* const end;
        // Keyed by the undecoded bytes of each name, as views into the input, so a lookup makes no
        // juce::String.
        std::unordered_map<std::string_view, juce::Identifier> keys;

        // The one place that compares with end. The other loops stop at a quote, a bracket or a
        // non-digit, which a checked text is sure to contain.
        void skipSpace()
        {
            while (data < end && (*data == ' ' || *data == '\t' || *data == '\n' || *data == '\r'))
                ++data;
        }

        /** The space and the comma after an item, and the space after that. */
        void skipSeparator()
        {
            skipSpace();

            // Without a comma the closing bracket comes next, and the caller's loop condition sees
            // it.
            if (*data == ',')
            {
                ++data;
                skipSpace();
            }
        }

        // The first character alone decides the type. Words are skipped by their length, as the
        // checker has already compared their letters.
        juce::var readValue()
        {
            switch (*data)
            {
                case '{':
                    return readObject();
                case '[':
                    return readArray();
                case '"':
                    return readString();
                case 't':
                    data += 4;
                    return true;
                case 'f':
                    data += 5;
                    return false;
                case 'n':
                    data += 4;
                    // null becomes a void var, which is still stored as a property or an element,
                    // so array positions don't shift.
                    return {};
                default:
                    return readNumber();
            }
        }

        juce::var readObject()
        {
            auto* object = new juce::DynamicObject();
            // Takes ownership at once; the reference to the properties below stays valid as long
            // as result holds the object.
            juce::var result (object);
            auto& properties = object->getProperties();
            ++data;
            skipSpace();

            while (*data != '}')
            {
                // Read in a statement of its own because C++ doesn't fix the order in which a
                // call's arguments are evaluated, and the key has to be consumed before the value.
                const auto name = readKey();
                skipSpace();
                ++data; // ':'
                skipSpace();
                // A name given twice keeps its first place and its last value, as the parser's set does.
                properties.set (name, readValue());
                skipSeparator();
            }

            ++data;
            return result;
        }

        juce::var readArray()
        {
            juce::var result { juce::Array<juce::var>() };
            // Points into the array held by result, so result must not be reassigned while items
            // are added. Nested arrays are built in vars of their own.
            auto* items = result.getArray();
            ++data;
            skipSpace();

            while (*data != ']')
            {
                items->add (readValue());
                skipSeparator();
            }

            ++data;
            return result;
        }

        /** The bytes between the quotes, the closing quote passed; whether they hold an escape. */
        std::string_view readRaw (bool& escaped)
        {
            const auto* start = ++data;
            escaped = false;

            while (*data != '"')
            {
                if (*data == '\\')
                {
                    escaped = true;
                    ++data;
                }

                ++data;
            }

            // data++ gives the address of the closing quote for the length, then leaves data
            // behind it. The quotes themselves are not in the view.
            return { start, (size_t) (data++ - start) };
        }

        juce::Identifier readKey()
        {
            bool escaped = false;
            const auto raw = readRaw (escaped);

            // A name spelled with an escape bypasses the map and is decoded and looked up in the
            // pool each time it occurs.
            if (escaped)
                return juce::Identifier (unescape (raw));

            if (const auto known = keys.find (raw); known != keys.end())
                return known->second;

            return keys.emplace (raw, juce::Identifier (juce::String::fromUTF8 (raw.data(), (int) raw.size()))).first->second;
        }

        juce::var readString()
        {
            bool escaped = false;
            const auto raw = readRaw (escaped);
            return escaped ? unescape (raw) : juce::String::fromUTF8 (raw.data(), (int) raw.size());
        }

        // Has no error result: it may only be given four digits the checker has passed. "00e9"
        // gives 0xe9.
        static int hex4 (const char* p)
        {
            int value = 0;

            for (int i = 0; i < 4; ++i)
                value = (value << 4) | juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) p[i]);

            return value;
        }

        static juce::String unescape (std::string_view raw)
        {
            juce::MemoryOutputStream out (raw.size());

            for (size_t i = 0; i < raw.size(); ++i)
            {
                auto c = (char) raw[i];

                // Copying byte by byte keeps multi-byte characters intact, since no byte of a
                // UTF-8 sequence equals a backslash.
                if (c != '\\')
                {
                    out.writeByte (c);
                    continue;
                }

                switch (raw[++i])
                {
                    case 'b':
                        c = '\b';
                        break;
                    case 'f':
                        c = '\f';
                        break;
                    case 'n':
                        c = '\n';
                        break;
                    case 'r':
                        c = '\r';
                        break;
                    case 't':
                        c = '\t';
                        break;
                    case 'u':
                    {
                        // Here i is on the u and the digits are at i + 1 to i + 4. Adding 4 leaves
                        // i on the last digit, and the loop's own increment moves past it.
                        auto unit = (juce::juce_wchar) hex4 (raw.data() + i + 1);
                        i += 4;

                        // The checker let through only a high surrogate followed by its low one.
                        if (unit >= 0xd800 && unit <= 0xdbff)
                        {
                            // From the last digit of the first half, the next backslash and u are
                            // at i + 1 and i + 2, so the second half's digits start at i + 3 and
                            // end at i + 6.
                            const auto low = (juce::juce_wchar) hex4 (raw.data() + i + 3);
                            unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                            i += 6;
                        }

                        out.appendUTF8Char (unit);
                        continue;
                    }
                    default:
                        c = raw[i]; // '"', '\\' or '/'
                        break;
                }

                out.writeByte (c);
            }

            return out.toUTF8();
        }

        juce::var readNumber()
        {
            // As the parser reads it: the magnitude's digits added up, made a double from the
            // magnitude's text when a fraction or an exponent follows, an int while it fits 31 bits.
            const bool negative = *data == '-';
            // The sign is set aside and applied at the end, so both paths below work on the
            // magnitude.
            data += negative ? 1 : 0;
            const auto* magnitude = data;
            juce::int64 value = 0;

            while (*data >= '0' && *data <= '9')
                value = value * 10 + (*data++ - '0');

            if (*data == '.' || *data == 'e' || *data == 'E')
            {
                // Starts over at the first digit: for 12.5 the loop above has read just 12.
                // readDoubleValue moves text along, and data continues from where it stopped.
                juce::CharPointer_UTF8 text (magnitude);
                const auto asDouble = juce::CharacterFunctions::readDoubleValue (text);
                data = text.getAddress();
                return negative ? -asDouble : asDouble;
            }

            const auto corrected = negative ? -value : value;
            // The test is on the magnitude: 2147483647 >> 31 is 0 and gives an int, 2147483648 >>
            // 31 is 1 and gives an int64. So -2147483648 becomes an int64 as well, although an int
            // could hold it.
            return (value >> 31) != 0 ? juce::var (corrected) : juce::var ((int) corrected);
        }
    };
} // namespace

juce::Result JsonChecker::check (const void* data, size_t numBytes, const Rules& rules)
{
    if (data == nullptr || numBytes == 0)
        return juce::Result::fail ("empty");

    return Tokeniser (static_cast<const juce::uint8*> (data), numBytes, rules).run();
}

// A void var means the text was refused: an accepted one has an object or an array at the top, so
// success gives one of those. The reason is dropped here; a caller who needs it calls check.
juce::var JsonChecker::parse (const void* data, size_t numBytes, const Rules& rules)
{
    if (check (data, numBytes, rules).failed())
        return {};

    return ValueBuilder (static_cast<const char*> (data), numBytes).build();
}
} // namespace kestro
