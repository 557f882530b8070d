/*
 * Records each style sheet, script or image instead of loading it: URLs are kept as written, the
 * base URL is ignored, and the text handed back is empty.
 */
#include "htmlview/PreloadContainer.h"

namespace juce_litehtml
{
void PreloadContainer::load_image (const litehtml::tchar_t* src, const litehtml::tchar_t*, bool)
{
    records.push_back ({ image, juce::URL (juce::String::fromUTF8 (src != nullptr ? src : "")) });
}

void PreloadContainer::import_css (litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring&)
{
    records.push_back ({ Kind::text, juce::URL (juce::String::fromUTF8 (url.c_str())) });
    text.clear();
}

void PreloadContainer::importScript (litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl)
{
    import_css (text, url, baseurl);
}
} // namespace juce_litehtml
