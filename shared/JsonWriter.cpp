#include "JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <typeinfo>
#include <unordered_map>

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

    void appendValue (std::string& out, const juce::var& value, int indent, JsonWriter::Memory* memory);

    bool isPlainObject (const juce::var& value, const juce::DynamicObject* object)
    {
        return value.isObject() && object != nullptr && typeid (*object) == typeid (juce::DynamicObject);
    }
} // namespace

//==============================================================================
/** The elements of the arrays met outside elements, with the text each was written as. */
class JsonWriter::Memory
{
public:
    bool hasWritten = false;

    /** What an element held when its text was written: the element first, then each property
        (with its name) or item of an object or array, in the order they are written. */
    struct Slot
    {
        enum class Kind : juce::uint8
        {
            leaf,
            object,
            array
        };

        juce::Identifier name;
        juce::var value;
        int count = 0;
        Kind kind = Kind::leaf;
    };

    /** The same type and value: for a string, object or array the very same storage, which the
        slot's copy keeps alive (a string's storage never changes while shared). Any other
        difference only means the text is written again. */
    static bool sameBytes (const juce::var& a, const juce::var& b)
    {
        return std::memcmp (static_cast<const void*> (&a), static_cast<const void*> (&b), sizeof (juce::var)) == 0;
    }

    /** True when value still holds what the slots from s on captured; moves s past them. */
    static bool stillHolds (const juce::var& value, const Slot*& s, const Slot* end)
    {
        if (s == end || ! sameBytes (value, s->value))
            return false;

        const auto& slot = *s++;

        if (slot.kind == Slot::Kind::object)
        {
            // A plain object when captured, and the very same object still.
            const auto& properties = static_cast<const juce::DynamicObject*> (slot.value.getObject())->getProperties();

            if (properties.size() != slot.count)
                return false;

            for (const auto& property : properties)
                if (s == end || s->name != property.name || ! stillHolds (property.value, s, end))
                    return false;
        }
        else if (slot.kind == Slot::Kind::array)
        {
            const auto& items = *slot.value.getArray();

            if (items.size() != slot.count)
                return false;

            for (const auto& item : items)
                if (! stillHolds (item, s, end))
                    return false;
        }

        return true;
    }

    /** Appends the slots of value; false when it holds a value the writer hands to JUCE. */
    static bool capture (std::vector<Slot>& slots, const juce::Identifier& name, const juce::var& value)
    {
        slots.push_back ({ name, value });

        if (value.isString() || value.isVoid() || value.isUndefined() || value.isBool() || value.isDouble())
            return true;

        if (auto* items = value.getArray())
        {
            slots.back().kind = Slot::Kind::array;
            slots.back().count = items->size();

            for (const auto& item : *items)
                if (! capture (slots, {}, item))
                    return false;

            return true;
        }

        if (auto* object = value.getDynamicObject(); isPlainObject (value, object))
        {
            slots.back().kind = Slot::Kind::object;
            slots.back().count = object->getProperties().size();

            for (const auto& property : object->getProperties())
                if (! capture (slots, property.name, property.value))
                    return false;

            return true;
        }

        return value.isInt() || value.isInt64();
    }

    struct Element
    {
        std::vector<Slot> slots;
        size_t offset = 0, length = 0;

        bool heldBy (const juce::var& item) const
        {
            const auto* s = slots.data();
            const auto* end = s + slots.size();
            return ! slots.empty() && stillHolds (item, s, end) && s == end;
        }
    };

    struct ArrayMemory
    {
        juce::var value;
        int itemIndent = 0;
        std::vector<Element> elements;
        std::unordered_map<const void*, size_t> byObject;
    };

    struct Visit
    {
        ArrayMemory* earlier = nullptr;
        ArrayMemory* kept = nullptr;
        int itemIndent = 0;
    };

    void begin (const std::string& previous, std::string& out, std::vector<SharedRun>& runs)
    {
        previousText = &previous;
        text = &out;
        sharedRuns = &runs;
        visited.clear();
    }

    void end()
    {
        arrays.swap (visited);

        // The element lists of a long history are megabytes: their storage is kept for the next
        // write instead of being handed back to the system and faulted in again.
        spareElements.clear();

        for (auto& [items, earlier] : visited)
        {
            earlier.elements.clear();
            spareElements.push_back (std::move (earlier.elements));
        }

        visited.clear();
        text = nullptr;
        sharedRuns = nullptr;
    }

    Visit visit (const juce::var& value, const juce::Array<juce::var>& items, int itemIndent)
    {
        Visit v;
        v.itemIndent = itemIndent;

        if (const auto found = arrays.find (&items); found != arrays.end() && found->second.itemIndent == itemIndent)
            v.earlier = &found->second;

        // The same array met twice in one document is written as it is the second time.
        if (auto [kept, added] = visited.try_emplace (&items); added)
        {
            v.kept = &kept->second;
            v.kept->value = value;
            v.kept->itemIndent = itemIndent;

            if (v.earlier != nullptr && ! spareElements.empty())
            {
                v.kept->elements = std::move (spareElements.back());
                spareElements.pop_back();
            }

            v.kept->elements.reserve ((size_t) items.size());
        }

        return v;
    }

    void appendItem (Visit& v, int index, const juce::var& item)
    {
        auto& out = *text;

        if (v.kept == nullptr)
        {
            appendValue (out, item, v.itemIndent, nullptr);
            return;
        }

        const auto at = out.size();

        if (auto* element = findEarlier (v, index, item))
        {
            out.append (previousText->data() + element->offset, element->length);
            share (element->offset, at, element->length);
            element->offset = at;
            v.kept->elements.push_back (std::move (*element));
            return;
        }

        appendValue (out, item, v.itemIndent, nullptr);

        Element written;
        written.offset = at;
        written.length = out.size() - at;

        // Captured into one reused list and copied to a list of the exact size: tens of
        // thousands of elements would otherwise each grow their own, with room to spare.
        captured.clear();

        if (capture (captured, {}, item))
            written.slots.assign (std::make_move_iterator (captured.begin()), std::make_move_iterator (captured.end()));

        v.kept->elements.push_back (std::move (written));
    }

    /** Notes that length bytes at offset are a copy of the previous text's at previousOffset;
        joins them to the run before when the bytes between are the same in both texts. */
    void share (size_t previousOffset, size_t offset, size_t length)
    {
        if (! sharedRuns->empty())
        {
            auto& last = sharedRuns->back();
            const auto lastEnd = last.offset + last.length;
            const auto lastPreviousEnd = last.previousOffset + last.length;

            if (offset >= lastEnd && previousOffset >= lastPreviousEnd && offset - lastEnd == previousOffset - lastPreviousEnd
                && std::memcmp (text->data() + lastEnd, previousText->data() + lastPreviousEnd, offset - lastEnd) == 0)
            {
                last.length = offset + length - last.offset;
                return;
            }
        }

        sharedRuns->push_back ({ previousOffset, offset, length });
    }

private:
    Element* findEarlier (Visit& v, int index, const juce::var& item)
    {
        if (v.earlier == nullptr)
            return nullptr;

        auto& elements = v.earlier->elements;

        if ((size_t) index < elements.size() && elements[(size_t) index].heldBy (item))
            return &elements[(size_t) index];

        // Elements removed or inserted before this one: look it up by its object.
        auto* object = item.getDynamicObject();

        if (object == nullptr)
            return nullptr;

        if (v.earlier->byObject.empty())
            for (size_t i = 0; i < elements.size(); ++i)
                if (! elements[i].slots.empty() && elements[i].slots.front().kind == Slot::Kind::object)
                    v.earlier->byObject.emplace (static_cast<const juce::DynamicObject*> (elements[i].slots.front().value.getObject()), i);

        const auto found = v.earlier->byObject.find (object);

        if (found == v.earlier->byObject.end() || ! elements[found->second].heldBy (item))
            return nullptr;

        return &elements[found->second];
    }

    std::unordered_map<const void*, ArrayMemory> arrays, visited;
    std::vector<std::vector<Element>> spareElements;
    std::vector<Slot> captured;
    const std::string* previousText = nullptr;
    std::string* text = nullptr;
    std::vector<SharedRun>* sharedRuns = nullptr;
};

namespace
{
    void appendArray (std::string& out, const juce::var& value, const juce::Array<juce::var>& array, int indent, JsonWriter::Memory* memory)
    {
        out += '[';

        if (! array.isEmpty())
        {
            out += lineEnd;
            JsonWriter::Memory::Visit visit;

            if (memory != nullptr)
                visit = memory->visit (value, array, indent + indentStep);

            for (int i = 0; i < array.size(); ++i)
            {
                appendSpaces (out, indent + indentStep);

                if (memory != nullptr)
                    memory->appendItem (visit, i, array.getReference (i));
                else
                    appendValue (out, array.getReference (i), indent + indentStep, nullptr);

                out += i < array.size() - 1 ? ",\r\n" : lineEnd;
            }

            appendSpaces (out, indent);
        }

        out += ']';
    }

    void appendObject (std::string& out, const juce::DynamicObject& object, int indent, JsonWriter::Memory* memory)
    {
        const auto& properties = object.getProperties();
        out += '{';
        out += lineEnd;
        int remaining = properties.size();

        for (const auto& property : properties)
        {
            appendSpaces (out, indent + indentStep);
            appendQuoted (out, property.name.getCharPointer());
            out += ": ";
            appendValue (out, property.value, indent + indentStep, memory);
            out += --remaining > 0 ? ",\r\n" : lineEnd;
        }

        appendSpaces (out, indent);
        out += '}';
    }

    void appendValue (std::string& out, const juce::var& value, int indent, JsonWriter::Memory* memory)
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
            out += std::isfinite (d) ? JsonWriter::formatDouble (d) : std::string ("null");
        }
        else if (value.isArray())
        {
            appendArray (out, value, *value.getArray(), indent, memory);
        }
        else if (auto* object = value.getDynamicObject(); isPlainObject (value, object))
        {
            appendObject (out, *object, indent, memory);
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
    appendValue (out, value, indent, nullptr);
}

std::string JsonWriter::toMultiLineText (const juce::var& value)
{
    std::string out;
    out.reserve (64 * 1024);
    append (out, value);
    return out;
}

//==============================================================================
JsonWriter::JsonWriter() : memory (std::make_unique<Memory>()) {}

JsonWriter::~JsonWriter() = default;

void JsonWriter::forget()
{
    memory = std::make_unique<Memory>();
    previousText.clear();
    sharedRuns.clear();
}

const std::string& JsonWriter::write (const juce::var& value)
{
    std::swap (text, previousText);
    text.clear();

    // Room for some growth, asked for only when the buffer would not hold the last text again:
    // a megabyte buffer moved costs a fault for every page of the fresh one, several times the
    // whole write when nothing changed.
    if (text.capacity() <= previousText.size())
        text.reserve (std::max ((size_t) 64 * 1024, previousText.size() + previousText.size() / 8));
    sharedRuns.clear();

    const bool hasPrevious = memory->hasWritten;
    memory->begin (previousText, text, sharedRuns);

    // A run that starts both texts, to grow from the first element copied.
    if (hasPrevious)
        sharedRuns.push_back ({});

    appendValue (text, value, 0, memory.get());

    // Both texts are followed by their zero byte.
    if (hasPrevious)
        memory->share (previousText.size(), text.size(), 1);

    memory->end();
    memory->hasWritten = true;
    sharedRuns.erase (std::remove_if (sharedRuns.begin(), sharedRuns.end(), [] (const SharedRun& r)
                                      { return r.length == 0; }),
                      sharedRuns.end());
    return text;
}

} // namespace kestro
