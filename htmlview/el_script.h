#pragma once

#include <litehtml/litehtml.h>

#include <functional>

namespace juce_litehtml
{
/** Keeps the text a script element names with "src"; the text is never run. */
class el_script : public litehtml::html_tag
{
public:
    using Importer = std::function<void (litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl)>;

    el_script (const std::shared_ptr<litehtml::document>& doc, Importer importer);

    void parse_attributes() override;
    void set_data (const litehtml::tchar_t* data) override;

    void setText (const litehtml::tstring& text) { scriptText = text; }
    const litehtml::tstring& getText() const { return scriptText; }

private:
    Importer import;
    litehtml::tstring scriptText;
};
} // namespace juce_litehtml
