#include "shared/JsonChecker.h"

#include "shared/Utf8Text.h"

#include <string_view>
#include <unordered_set>
#include <vector>

namespace kestro
{
namespace
{
    class Tokeniser
    {
    public:
        Tokeniser (const juce::uint8* d, size_t n, const JsonChecker::Rules& r)
            : data (d), size (n), rules (r)
        {
        }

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

                    ++pos;
                    skipSpace();
                }

                frame.hasItems = true;

                if (frame.isObject && ! readKey (frame))
                    return failure;

                if (! readValue())
                    return failure;
            }

            skipSpace();
            return pos == size ? juce::Result::ok() : fail ("text after the value");
        }

    private:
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
        size_t pos = 0;
        std::vector<Frame> frames;
        std::unordered_set<std::string_view> names;
        juce::Result failure = juce::Result::ok();

        int peek() const { return pos < size ? data[pos] : -1; }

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

            if (count == 0)
            {
                fail ("expected a digit");
                return false;
            }

            return true;
        }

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

        bool readString()
        {
            ++pos; // the opening quote

            for (;;)
            {
                const auto c = peek();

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

                    pos += length;
                }
                else
                {
                    ++pos;
                }
            }
        }
    };
} // namespace

juce::Result JsonChecker::check (const void* data, size_t numBytes, const Rules& rules)
{
    if (data == nullptr || numBytes == 0)
        return juce::Result::fail ("empty");

    return Tokeniser (static_cast<const juce::uint8*> (data), numBytes, rules).run();
}

juce::var JsonChecker::parse (const void* data, size_t numBytes, const Rules& rules)
{
    if (check (data, numBytes, rules).failed())
        return {};

    return juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (data), (int) numBytes));
}
} // namespace kestro
