/*
 * Caps the text of colspan and rowspan attributes. boundOf picks the bound by name and gives 0 for
 * other attributes, which both public functions take to mean that the value is left alone.
 */
#include "htmlview/SpanClampedElement.h"

#include <cctype>
#include <cstring>

namespace juce_litehtml
{
namespace
{
    int boundOf (const char* name)
    {
        if (name != nullptr && strcasecmp (name, "colspan") == 0)
            return TableSpans::maxColumns;
        if (name != nullptr && strcasecmp (name, "rowspan") == 0)
            return TableSpans::maxRows;
        return 0;
    }

    /** Read as litehtml reads a number: leading blanks and a sign, then digits, the rest ignored. */
    bool isPast (const std::string& value, int bound)
    {
        auto digit = value.find_first_not_of (" \t\n\r\f+");
        long long span = 0;
        // Stopping once span passes the bound keeps a long row of digits from overflowing: with
        // 1000, "10019" stops at 1001 and is past. "-5" and blank text read as 0.
        for (; digit < value.size() && std::isdigit ((unsigned char) value[digit]) && span <= bound; ++digit)
            span = span * 10 + (value[digit] - '0');
        return span > bound;
    }
} // namespace

std::string TableSpans::clamped (const char* name, const char* value)
{
    const std::string written (value != nullptr ? value : "");
    const auto bound = boundOf (name);
    return bound > 0 && isPast (written, bound) ? std::to_string (bound) : written;
}

bool TableSpans::anyPastBounds (const litehtml::string_map& attributes)
{
    for (const auto& [name, value] : attributes)
        if (const auto bound = boundOf (name.c_str()); bound > 0 && isPast (value, bound))
            return true;
    return false;
}
} // namespace juce_litehtml
