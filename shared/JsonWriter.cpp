#include "JsonWriter.h"

#include <charconv>
#include <cmath>
#include <typeinfo>

namespace kestro
{

namespace
{
    constexpr int indentStep = 2;
    constexpr int maxDecimalPlaces = 15;
    constexpr const char* lineEnd = "\r\n";

    void appendSpaces (std::string& out, int count)
    {
        out.append ((size_t) count, ' ');
    }

    void appendEscapedUnit (std::string& out, juce::uint32 value)
    {
        static const char* const hex = "0123456789abcdef";
        const char text[] = { '\\', 'u', '0', '0', hex[(value >> 4) & 0xf], hex[value & 0xf] };
        out.append (text, sizeof (text));
    }

    /** One character as JUCE's string writer handles it; false for the terminating zero. */
    bool appendCharacter (std::string& out, juce::juce_wchar c)
    {
        switch (c)
        {
            case 0:
                return false;
            case '"':
                out += "\\\"";
                return true;
            case '\\':
                out += "\\\\";
                return true;
            case '\b':
                out += "\\b";
                return true;
            case '\f':
                out += "\\f";
                return true;
            case '\t':
                out += "\\t";
                return true;
            case '\r':
                out += "\\r";
                return true;
            case '\n':
                out += "\\n";
                return true;
            default:
                break;
        }

        if ((juce::uint32) c < 32)
        {
            appendEscapedUnit (out, (juce::uint32) c);
            return true;
        }

        char encoded[8] {};
        juce::CharPointer_UTF8 writer (encoded);
        writer.write (c);
        out.append (encoded, (size_t) (writer.getAddress() - encoded));
        return true;
    }

    /** The text of a string, escaped. Runs of plain ASCII are copied as they are; every other
        byte is decoded and encoded again exactly as JUCE does, so malformed UTF-8 comes out
        the same. */
    void appendStringBody (std::string& out, juce::CharPointer_UTF8 text)
    {
        auto* p = text.getAddress();

        for (;;)
        {
            auto* run = p;

            while ((juce::uint8) *p >= 0x20 && (juce::uint8) *p < 0x80 && *p != '"' && *p != '\\')
                ++p;

            out.append (run, (size_t) (p - run));

            juce::CharPointer_UTF8 reader (p);

            if (! appendCharacter (out, reader.getAndAdvance()))
                return;

            p = reader.getAddress();
        }
    }

    void appendQuoted (std::string& out, juce::CharPointer_UTF8 text)
    {
        out += '"';
        appendStringBody (out, text);
        out += '"';
    }

    /** JUCE's trimming of a printed number: trailing zeros of the fraction (one stays after the
        point), and the exponent's sign "+" and leading zeros (an exponent of zero goes whole). */
    std::string reduceLength (const std::string& s)
    {
        const size_t start = 0;
        const size_t end = s.size();
        size_t trimStart = end, trimEnd = end, exponentTrimStart = end, exponentTrimEnd = end;
        char current = '\0';

        for (size_t c = end - 1; c > start; --c)
        {
            current = s[c];

            if (current == '0' && c + 1 == trimStart)
            {
                --trimStart;
            }
            else if (current == '.')
            {
                if (trimStart == c + 1 && trimStart != end && s[trimStart] == '0')
                    ++trimStart;

                break;
            }
            else if (current == 'e' || current == 'E')
            {
                auto next = c + 1;

                if (next != end)
                {
                    if (s[next] == '-')
                        ++next;

                    exponentTrimStart = next;

                    if (next != end && s[next] == '+')
                        ++next;

                    exponentTrimEnd = next;
                }

                while (next != end && s[next++] == '0')
                    exponentTrimEnd = next;

                if (exponentTrimEnd == end)
                    exponentTrimStart = c;

                trimStart = c;
                trimEnd = trimStart;
            }
        }

        if ((trimStart != trimEnd && current == '.') || exponentTrimStart != exponentTrimEnd)
        {
            auto part = [&s] (size_t from, size_t to)
            { return s.substr (from, to - from); };

            if (trimStart == trimEnd)
                return part (start, exponentTrimStart) + part (exponentTrimEnd, end);

            if (exponentTrimStart == exponentTrimEnd)
                return part (start, trimStart) + part (trimEnd, end);

            if (trimEnd == exponentTrimStart)
                return part (start, trimStart) + part (exponentTrimEnd, end);

            return part (start, trimStart) + part (trimEnd, exponentTrimStart) + part (exponentTrimEnd, end);
        }

        return s;
    }

    /** What printf makes of value in the exponent or the fixed form with that many decimals:
        to_chars is defined to print the same (as in the C locale), without printf's cost of
        parsing a format and consulting the locale for every number. */
    std::string printed (std::chars_format format, int decimals, double value)
    {
        char text[400];
        const auto result = std::to_chars (text, text + sizeof (text), value, format, decimals);
        return std::string (text, result.ec == std::errc() ? (size_t) (result.ptr - text) : 0);
    }

    template <typename Integer>
    void appendInteger (std::string& out, Integer value)
    {
        char text[24];
        const auto result = std::to_chars (text, text + sizeof (text), value);
        out.append (text, (size_t) (result.ptr - text));
    }

    /** The rest is what JUCE's own writer does, for the values written differently above. */
    void appendThroughJuce (std::string& out, const juce::var& value, int indent)
    {
        juce::MemoryOutputStream stream;
        juce::JSON::writeToStream (stream,
                                   value,
                                   juce::JSON::FormatOptions {}
                                       .withSpacing (juce::JSON::Spacing::multiLine)
                                       .withMaxDecimalPlaces (maxDecimalPlaces)
                                       .withIndentLevel (indent));
        out.append (static_cast<const char*> (stream.getData()), stream.getDataSize());
    }

    void appendArray (std::string& out, const juce::Array<juce::var>& array, int indent)
    {
        out += '[';

        if (! array.isEmpty())
        {
            out += lineEnd;

            for (int i = 0; i < array.size(); ++i)
            {
                appendSpaces (out, indent + indentStep);
                JsonWriter::append (out, array.getReference (i), indent + indentStep);
                out += i < array.size() - 1 ? ",\r\n" : lineEnd;
            }

            appendSpaces (out, indent);
        }

        out += ']';
    }

    void appendObject (std::string& out, const juce::DynamicObject& object, int indent)
    {
        const auto& properties = object.getProperties();
        out += '{';
        out += lineEnd;

        for (int i = 0; i < properties.size(); ++i)
        {
            appendSpaces (out, indent + indentStep);
            appendQuoted (out, properties.getName (i).getCharPointer());
            out += ": ";
            JsonWriter::append (out, properties.getValueAt (i), indent + indentStep);
            out += i < properties.size() - 1 ? ",\r\n" : lineEnd;
        }

        appendSpaces (out, indent);
        out += '}';
    }
} // namespace

std::string JsonWriter::formatDouble (double value)
{
    const auto magnitude = std::abs (value);

    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
        return reduceLength (printed (std::chars_format::scientific, maxDecimalPlaces, value));

    if ((double) (int) value == value)
        return printed (std::chars_format::fixed, 1, value);

    return reduceLength (printed (std::chars_format::fixed, maxDecimalPlaces, value));
}

void JsonWriter::append (std::string& out, const juce::var& value, int indent)
{
    // The order of the tests is JUCE's: it decides how values of more than one kind are written.
    if (value.isString())
    {
        appendQuoted (out, value.toString().getCharPointer());
    }
    else if (value.isVoid())
    {
        out += "null";
    }
    else if (value.isUndefined())
    {
        out += "undefined";
    }
    else if (value.isBool())
    {
        out += (bool) value ? "true" : "false";
    }
    else if (value.isDouble())
    {
        const auto d = (double) value;
        out += std::isfinite (d) ? formatDouble (d) : std::string ("null");
    }
    else if (value.isArray())
    {
        appendArray (out, *value.getArray(), indent);
    }
    else if (auto* object = value.getDynamicObject(); value.isObject() && object != nullptr && typeid (*object) == typeid (juce::DynamicObject))
    {
        appendObject (out, *object, indent);
    }
    else if (value.isInt())
    {
        appendInteger (out, (int) value);
    }
    else if (value.isInt64())
    {
        appendInteger (out, (juce::int64) value);
    }
    else
    {
        appendThroughJuce (out, value, indent);
    }
}

std::string JsonWriter::toMultiLineText (const juce::var& value)
{
    std::string out;
    out.reserve (64 * 1024);
    append (out, value);
    return out;
}

} // namespace kestro
