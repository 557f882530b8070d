/*
 * Fetches the text behind a script element's src through the importer and keeps it as plain data.
 */
#include "htmlview/el_script.h"

namespace juce_litehtml
{
el_script::el_script (const std::shared_ptr<litehtml::document>& doc, Importer importer)
    : litehtml::html_tag (doc), import (std::move (importer))
{
}

void el_script::parse_attributes()
{
    litehtml::html_tag::parse_attributes();

    const auto* src = get_attr ("src");
    if (src == nullptr || import == nullptr)
        return;

    litehtml::tstring text, base;
    import (text, src, base);
    // An import that yields nothing leaves the text already held in place.
    if (! text.empty())
        scriptText = text;
}

void el_script::set_data (const litehtml::tchar_t* data)
{
    if (data != nullptr)
        scriptText = data;
}
} // namespace juce_litehtml
