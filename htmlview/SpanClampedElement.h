#pragma once

#include <litehtml/litehtml.h>

#include <string>

namespace juce_litehtml
{
/** Spans past these are clamped, as HTML's table model clamps them: litehtml's table grid holds
    a cell for every row and column a span covers, and builds it with the document. */
struct TableSpans
{
    static constexpr int maxColumns = 1000;
    static constexpr int maxRows = 65534;

    /** The value an attribute is given: a colspan or rowspan past its bound becomes the bound,
        anything else stays as written. */
    static std::string clamped (const char* name, const char* value);
    /** Whether any of these attributes is a span past its bound. */
    static bool anyPastBounds (const litehtml::string_map& attributes);
};

/** A litehtml element whose spans are clamped as they are set: litehtml sets the attributes of an
    element the container made after making it. */
template <typename Element>
class SpanClampedElement : public Element
{
public:
    using Element::Element;

    void set_attr (const litehtml::tchar_t* name, const litehtml::tchar_t* value) override
    {
        Element::set_attr (name, TableSpans::clamped (name, value).c_str());
    }
};
} // namespace juce_litehtml
