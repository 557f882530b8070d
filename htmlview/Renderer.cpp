/*
 * Serves litehtml's callbacks with JUCE: makes and measures fonts, draws text, boxes, borders and
 * pictures, loads pictures and text through the context's loader and describes the view and the
 * screen. A font handle is the address of a juce::Font that create_font allocates and delete_font
 * frees; caches of matched faces, made fonts and word widths spare repeated work. Picture sizes
 * may come late: load_image stores them when a load completes, and get_image_size looks there
 * first. Without a context nothing is loaded and litehtml makes its own elements.
 */
#include "htmlview/Renderer.h"

#include <limits>
#include <string_view>

#include "htmlview/SpanClampedElement.h"
#include "htmlview/WebContext.h"
#include "htmlview/el_input.h"
#include "htmlview/el_script.h"
#include <litehtml/el_td.h>

namespace juce_litehtml
{
namespace
{
    juce::String fromUtf8 (const litehtml::tchar_t* text) { return juce::String::fromUTF8 (text != nullptr ? text : ""); }

    // The handle is the address of the font create_font allocated; 0 stands for no font and
    // becomes a null pointer.
    juce::Font* fontOf (litehtml::uint_ptr handle) { return reinterpret_cast<juce::Font*> (handle); }

    // A page repeats its words, and shaping one builds options that read the locale: each
    // (font, word) is shaped once. A font's table is emptied when it grows past this.
    constexpr size_t maxWordsPerFont = 20000;

    /** The list up to its first maxFontNames names. */
    std::string firstNamesOf (const char* families)
    {
        const std::string_view list (families != nullptr ? families : "");
        size_t end = 0;
        // end moves one past each comma. When no comma is left, find answers npos, min turns that
        // into the size, and end becomes size + 1, which stops the loop; the last min takes the
        // extra one off again. A list of "a,b" cut to one name gives "a," with its comma, which
        // does no harm to the split into names.
        for (int names = 0; names < Renderer::maxFontNames && end < list.size(); ++names)
            end = std::min (list.find (',', end), list.size()) + 1;
        return std::string (list.substr (0, std::min (end, list.size())));
    }

    /** The first family of a font-family list that is installed or generic, else the default
        sans, so every font has a real typeface. */
    juce::String installedFace (const juce::String& families)
    {
        // Listed once per process, so a font installed while it runs is not found until the next
        // start.
        static const juce::StringArray installed = juce::Font::findAllTypefaceNames();
        juce::StringArray names;
        // The quote characters keep a comma inside a quoted name from splitting it; the loop then
        // trims spaces both outside and inside the quotes.
        names.addTokens (families, ",", "\"'");

        for (const auto& quoted : names)
        {
            const auto name = quoted.trim().unquoted().trim();
            // The match ignores case, and the name is returned as the page spelt it.
            if (installed.contains (name, true))
                return name;
            if (name.equalsIgnoreCase ("sans-serif"))
                return juce::Font::getDefaultSansSerifFontName();
            if (name.equalsIgnoreCase ("serif"))
                return juce::Font::getDefaultSerifFontName();
            if (name.equalsIgnoreCase ("monospace"))
                return juce::Font::getDefaultMonospacedFontName();
        }
        return juce::Font::getDefaultSansSerifFontName();
    }

    const juce::Displays::Display* mainDisplay()
    {
        // The desktop may be asked only on the message thread. Elsewhere the callers get null and
        // use fixed values.
        if (! juce::MessageManager::existsAndIsCurrentThread())
            return nullptr;
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    }

    const std::map<juce::String, juce::MouseCursor::StandardCursorType>& cursorTable()
    {
        static const std::map<juce::String, juce::MouseCursor::StandardCursorType> table {
            { "none", juce::MouseCursor::NoCursor },
            { "auto", juce::MouseCursor::ParentCursor },
            { "pointer", juce::MouseCursor::PointingHandCursor },
            { "crosshair", juce::MouseCursor::CrosshairCursor },
        };
        return table;
    }
} // namespace

Renderer::Renderer (juce::Component& ownerComponent) : owner (ownerComponent) {}

juce::int64 Renderer::imageKey (const juce::String& source)
{
    const juce::URL url (source);
    // toString (false) leaves out the query, so it is added back: pictures that differ only in
    // their query get different keys. The source is hashed as the page wrote it, so storing and
    // looking up must use the same spelling.
    return (url.toString (false) + url.getQueryString()).hashCode64();
}

std::optional<std::pair<int, int>> Renderer::getStoredImageSize (const juce::String& source) const
{
    if (const auto it = imageSizes.find (imageKey (source)); it != imageSizes.end())
        return it->second;
    return std::nullopt;
}

litehtml::uint_ptr Renderer::create_font (const litehtml::tchar_t* faceName, int size, int weight, litehtml::font_style italic, unsigned int decoration, litehtml::font_metrics* fm)
{
    int flags = juce::Font::plain;
    // The style flags know only plain and bold: a weight of 400 stays plain, 500 and up turn bold.
    if (weight >= 500)
        flags |= juce::Font::bold;
    if (italic == litehtml::fontStyleItalic)
        flags |= juce::Font::italic;
    if ((decoration & litehtml::font_decoration_underline) != 0)
        flags |= juce::Font::underlined;

    const auto face = faceOf (faceName);
    // One made font per face, size and style: bold Arial at 16 has the key "Arial|16|1". The slot
    // is null the first time a key is asked for.
    auto& made = madeFonts[face + "|" + juce::String (size) + "|" + juce::String (flags)];

    if (made == nullptr)
    {
        made = std::make_unique<MadeFont> (juce::Font (juce::FontOptions (face, (float) size, flags)));
        made->metrics.ascent = (int) made->font.getAscent();
        made->metrics.descent = (int) made->font.getDescent();
        made->metrics.height = (int) made->font.getHeight();
        made->metrics.x_height = made->metrics.height;
    }

    // Each call gets a font of its own, as each handle is deleted on its own, but handles made
    // from the same MadeFont share its table of widths. The unique_ptr keeps that table's address
    // steady while the entry lives.
    auto* font = new juce::Font (made->font);
    widthsOfFont[reinterpret_cast<litehtml::uint_ptr> (font)] = &made->widths;

    if (fm != nullptr)
    {
        *fm = made->metrics;
        // An underline has to run on through the spaces between words, so litehtml is told to draw
        // them too.
        fm->draw_spaces = italic == litehtml::fontStyleItalic || decoration != 0;
    }
    return reinterpret_cast<litehtml::uint_ptr> (font);
}

juce::String Renderer::faceOf (const litehtml::tchar_t* families)
{
    // Thousands of sizes may share one list: it is matched once.
    constexpr size_t maxListsKept = 1000;
    // Only the leading names form the key, so lists that differ further back share one entry.
    auto firstNames = firstNamesOf (families);

    if (const auto found = faceOfList.find (firstNames); found != faceOfList.end())
        return found->second;

    // Emptied whole when full. Faces are returned by value, so no caller is left holding an entry.
    if (faceOfList.size() >= maxListsKept)
        faceOfList.clear();

    const auto face = installedFace (juce::String::fromUTF8 (firstNames.data(), (int) firstNames.size()));
    // firstNames is moved from only here, after installedFace has read it.
    faceOfList.emplace (std::move (firstNames), face);
    return face;
}

void Renderer::delete_font (litehtml::uint_ptr hFont)
{
    // The entry goes with its handle, or the map would grow with each font made. The table of
    // widths stays with the MadeFont for later handles.
    widthsOfFont.erase (hFont);
    delete fontOf (hFont);
}

int Renderer::text_width (const litehtml::tchar_t* text, litehtml::uint_ptr hFont)
{
    if (hFont == 0)
        return 0;

    const auto& font = *fontOf (hFont);
    const auto measured = widthsOfFont.find (hFont);
    std::string word (text != nullptr ? text : "");

    // The table belongs to the made font, so a word measured through one handle is found through
    // another of the same face, size and style.
    if (measured != widthsOfFont.end())
        if (const auto found = measured->second->find (word); found != measured->second->end())
            return found->second;

    // Shaped as draw_text's single line is, so a word always fits the box it was measured for.
    const auto width = (int) std::ceil (juce::GlyphArrangement::getStringWidth (font, juce::String::fromUTF8 (word.data(), (int) word.size())));

    if (measured != widthsOfFont.end())
    {
        // Cleared in place, not replaced: other handles point to this same table.
        if (measured->second->size() >= maxWordsPerFont)
            measured->second->clear();

        measured->second->emplace (std::move (word), width);
    }

    return width;
}

void Renderer::draw_text (litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr hFont, litehtml::web_color color, const litehtml::position& pos)
{
    auto* g = graphicsOf (hdc);
    if (g == nullptr)
        return;
    if (hFont != 0)
        g->setFont (*fontOf (hFont));
    g->setColour (toColour (color));
    // The last argument ends text wider than its box in an ellipsis, which is why text_width
    // rounds up: a word 10.2 wide needs 11, not 10.
    g->drawText (fromUtf8 (text), juce::Rectangle<int> (pos.x, pos.y, pos.width, pos.height).toFloat(), juce::Justification::left, true);
}

int Renderer::pt_to_px (int pt) const
{
    // A point is 1/72 inch. dpi counts physical pixels, and dividing by scale gives JUCE's logical
    // ones: 12 pt at 192 dpi and scale 2 is 12 x 192 / 72 / 2 = 16.
    if (const auto* display = mainDisplay())
        return (int) ((double) pt * display->dpi / 72.0 / display->scale);
    // Assumes 96 dpi. Multiplying first keeps the fraction: 12 x 4 / 3 = 16, while 4 / 3 alone
    // would be 1.
    return pt * 4 / 3;
}

int Renderer::get_default_font_size() const { return 16; }

// When it reaches create_font and is not installed, installedFace falls back to the default sans.
const litehtml::tchar_t* Renderer::get_default_font_name() const { return "Funnel Sans"; }

void Renderer::draw_list_marker (litehtml::uint_ptr hdc, const litehtml::list_marker& marker)
{
    auto* g = graphicsOf (hdc);
    if (g == nullptr)
        return;

    g->setColour (toColour (marker.color));
    const juce::Rectangle<int> box (marker.pos.x, marker.pos.y, marker.pos.width, marker.pos.height);

    switch (marker.marker_type)
    {
        case litehtml::list_style_type_none:
            break;
        case litehtml::list_style_type_circle:
            g->drawEllipse (box.toFloat(), 1.0f);
            break;
        case litehtml::list_style_type_disc:
            g->fillEllipse (box.toFloat());
            break;
        case litehtml::list_style_type_square:
            g->fillRect (box);
            break;
        // Any other marker type is drawn as an outlined box.
        default:
            g->drawRect (box, 1);
            break;
    }
}

void Renderer::load_image (const litehtml::tchar_t* src, const litehtml::tchar_t*, bool redraw_on_ready)
{
    if (context == nullptr)
        return;

    const auto source = fromUtf8 (src);
    // The view may be gone (or hold another page) by the time a download completes.
    juce::Component::SafePointer<juce::Component> view (&owner);
    // Weak, like the view: the callback may run after this renderer is destroyed and must then do
    // nothing.
    juce::WeakReference<Renderer> self (this);

    context->getLoader().loadAsync (
        juce::URL (source),
        std::function<void (bool, juce::Image)> ([self, view, source, redraw_on_ready] (bool ok, juce::Image image)
                                                 {
                                                     if (! ok || ! image.isValid() || self == nullptr)
                                                         return;
                                                     // Stored before resized is called, so a layout it
                                                     // sets off already finds the size. Without
                                                     // redraw_on_ready the size is only kept for the next
                                                     // time it is asked for.
                                                     self->imageSizes[imageKey (source)] = { image.getWidth(), image.getHeight() };
                                                     if (redraw_on_ready && view != nullptr)
                                                     {
                                                         view->resized();
                                                         view->repaint();
                                                     } }));
}

void Renderer::get_image_size (const litehtml::tchar_t* src, const litehtml::tchar_t*, litehtml::size& sz)
{
    // Stays 0 x 0 while the size is unknown: no context, no completed load and no local picture.
    sz.width = sz.height = 0;
    if (context == nullptr)
        return;

    const auto source = fromUtf8 (src);
    if (const auto stored = getStoredImageSize (source))
    {
        sz.width = stored->first;
        sz.height = stored->second;
        return;
    }

    if (juce::Image image; context->getLoader().loadImageLocal (juce::URL (source), image) && image.isValid())
    {
        sz.width = image.getWidth();
        sz.height = image.getHeight();
    }
}

void Renderer::draw_background (litehtml::uint_ptr hdc, const litehtml::background_paint& bg)
{
    auto* g = graphicsOf (hdc);
    if (g == nullptr)
        return;

    if (bg.image.empty())
    {
        g->setColour (toColour (bg.color));
        g->fillRect (bg.clip_box.x + bg.position_x, bg.clip_box.y + bg.position_y, bg.clip_box.width, bg.clip_box.height);
        return;
    }

    if (context == nullptr)
        return;

    auto& loader = context->getLoader();
    const auto url = loader.resolve (juce::URL (fromUtf8 (bg.image.c_str())));

    juce::Image image;
    // A picture that is not local is looked up in the cache, and only when the loader allows its
    // URL. Otherwise the image stays invalid and nothing is drawn.
    if (! loader.loadImageLocal (url, image))
        image = loader.isAllowed (url) ? loader.loadImageFromCache (url) : juce::Image();

    if (! image.isValid() || g->getClipBounds().isEmpty())
        return;

    const juce::Rectangle<float> target ((float) bg.position_x, (float) bg.position_y, (float) bg.clip_box.width, (float) bg.clip_box.height);
    // A repeated background is drawn once, scaled evenly until it covers the box; any other is
    // stretched to the box's exact sides. For a box of 200 x 200, a picture of 100 x 50 becomes
    // 400 x 200 in the first case and 200 x 200 in the second.
    const juce::RectanglePlacement placement (bg.repeat == litehtml::background_repeat_repeat ? juce::RectanglePlacement::fillDestination
                                                                                              : juce::RectanglePlacement::stretchToFit);
    g->drawImageTransformed (image, placement.getTransformToFit (image.getBounds().toFloat(), target));
}

void Renderer::draw_borders (litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& pos, bool)
{
    auto* g = graphicsOf (hdc);
    if (g == nullptr)
        return;

    const auto drawn = [] (const litehtml::border& b)
    { return b.width >= 1 && b.style != litehtml::border_style_none && b.style != litehtml::border_style_hidden; };

    // One crisp pixel row or column along each edge, inside the border box.
    const auto edge = [g, &drawn] (const litehtml::border& b, bool horizontal, int at, int from, int to)
    {
        // For a horizontal edge at is a y and from and to are x positions; for a vertical one it
        // is the other way round.
        if (! drawn (b))
            return;
        g->setColour (toColour (b.color));
        if (horizontal)
            g->drawHorizontalLine (at, (float) from, (float) to);
        else
            g->drawVerticalLine (at, (float) from, (float) to);
    };

    // right and bottom lie one past the box, so the last column and row are one less: a box at y
    // 10 with height 20 has its last row at 29.
    const auto right = pos.x + pos.width, bottom = pos.y + pos.height;
    edge (borders.top, true, pos.y, pos.x, right);
    edge (borders.bottom, true, bottom - 1, pos.x, right);
    edge (borders.left, false, pos.x, pos.y, bottom);
    edge (borders.right, false, right - 1, pos.y, bottom);
}

void Renderer::set_caption (const litehtml::tchar_t*) {}

void Renderer::set_base_url (const litehtml::tchar_t* base_url)
{
    if (context != nullptr)
        context->getLoader().setBaseURL (juce::URL (fromUtf8 (base_url)));
}

void Renderer::link (const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) {}

void Renderer::on_anchor_click (const litehtml::tchar_t* url, const litehtml::element::ptr&)
{
    if (onAnchorClick != nullptr)
        onAnchorClick (juce::URL (fromUtf8 (url)));
}

void Renderer::set_cursor (const litehtml::tchar_t* cursor)
{
    const auto& table = cursorTable();
    // A name that is not in the table leaves the owner's cursor as it was.
    if (const auto it = table.find (fromUtf8 (cursor).toLowerCase().trim()); it != table.end())
        owner.setMouseCursor (it->second);
}

namespace
{
    // JUCE's case mapping goes through the C library, which leaves every non-ASCII letter alone in the
    // "C" locale; the Latin-1 letters are mapped here so a page reads the same whatever the locale.
    juce::juce_wchar upperCaseOf (juce::juce_wchar c)
    {
        // Small Latin-1 letters sit 0x20 above their capitals: 0xe9 becomes 0xc9. 0xf7 is the
        // division sign and has no case.
        if ((c >= 0xe0 && c <= 0xfe && c != 0xf7))
            return c - 0x20;
        // The capital of this letter, y with diaeresis, lies outside Latin-1, so the fixed
        // distance does not hold.
        if (c == 0xff)
            return 0x178;
        return juce::CharacterFunctions::toUpperCase (c);
    }

    juce::juce_wchar lowerCaseOf (juce::juce_wchar c)
    {
        // The same range seen from the capitals. 0xd7 is the multiplication sign, and 0xdf, the
        // sharp s, is already a small letter.
        if ((c >= 0xc0 && c <= 0xde && c != 0xd7))
            return c + 0x20;
        if (c == 0x178)
            return 0xff;
        return juce::CharacterFunctions::toLowerCase (c);
    }

    // Maps the first count characters, counted as whole code points and not bytes, and copies the
    // rest unchanged.
    juce::String mapCase (const juce::String& s, juce::juce_wchar (*map) (juce::juce_wchar), int count)
    {
        juce::String result;
        result.preallocateBytes (s.getNumBytesAsUTF8() + 8);
        int index = 0;

        for (auto p = s.getCharPointer(); ! p.isEmpty(); ++index)
        {
            const auto c = p.getAndAdvance();
            result += juce::String::charToString (index < count ? map (c) : c);
        }

        return result;
    }
} // namespace

void Renderer::transform_text (litehtml::tstring& text, litehtml::text_transform tt)
{
    auto s = juce::String::fromUTF8 (text.c_str());

    switch (tt)
    {
        case litehtml::text_transform_capitalize:
            // Only the first character of the text is raised; a second word in the same call would
            // keep its small letter.
            s = mapCase (s, upperCaseOf, 1);
            break;
        case litehtml::text_transform_uppercase:
            s = mapCase (s, upperCaseOf, std::numeric_limits<int>::max());
            break;
        case litehtml::text_transform_lowercase:
            s = mapCase (s, lowerCaseOf, std::numeric_limits<int>::max());
            break;
        default:
            // Returns before the text is written back, so it keeps its exact bytes.
            return;
    }
    text = s.toStdString();
}

void Renderer::import_css (litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring&)
{
    // The load has finished when this returns, as the caller reads the sheet from text. Without a
    // context text stays as it came.
    if (context != nullptr)
        text = context->getLoader().loadText (juce::URL (juce::String::fromUTF8 (url.c_str()))).toStdString();
}

void Renderer::importScript (litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl)
{
    import_css (text, url, baseurl);
}

void Renderer::set_clip (const litehtml::position& pos, const litehtml::border_radiuses&, bool valid_x, bool valid_y)
{
    // The clip calls carry no drawing handle, unlike the draw calls, so the graphics come from a
    // field.
    if (currentGraphics == nullptr)
        return;

    auto& g = *currentGraphics;
    const auto current = g.getClipBounds();
    g.saveState();
    // Counts the states saved here, so del_clip restores only these and not one saved by whoever
    // set up the graphics.
    ++savedClipStates;

    // An axis that is not valid takes its range from the current clip, so it is not narrowed: with
    // only valid_y set, the full current width stays visible.
    const juce::Rectangle<int> clip (valid_x ? pos.x : current.getX(), valid_y ? pos.y : current.getY(), valid_x ? pos.width : current.getWidth(), valid_y ? pos.height : current.getHeight());
    g.reduceClipRegion (clip);
}

void Renderer::del_clip()
{
    if (currentGraphics == nullptr || savedClipStates == 0)
        return;
    --savedClipStates;
    currentGraphics->restoreState();
}

void Renderer::get_client_rect (litehtml::position& client) const
{
    client = litehtml::position (0, 0, owner.getWidth(), owner.getHeight());
}

std::shared_ptr<litehtml::element> Renderer::create_element (const litehtml::tchar_t* tag_name, const litehtml::string_map& attributes, const std::shared_ptr<litehtml::document>& doc)
{
    // An empty pointer has litehtml make its own element. That is also the answer to the nested
    // call from the last branch below, which would otherwise call itself without end.
    if (context == nullptr || makingOwnElement || doc == nullptr)
        return {};

    const auto tag = fromUtf8 (tag_name).toLowerCase();
    std::shared_ptr<litehtml::element> element;

    if (tag == "script")
    {
        // The element keeps this callback and may outlive the renderer; the weak reference then
        // leaves the script's text as it is.
        juce::WeakReference<Renderer> self (this);
        element = std::make_shared<el_script> (doc,
                                               [self] (litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& base)
                                               {
                                                   if (self != nullptr)
                                                       self->importScript (text, url, base);
                                               });
    }
    else if (tag == "input")
    {
        element = std::make_shared<el_input> (doc, context);
    }
    else if (tag == "td" || tag == "th" || TableSpans::anyPastBounds (attributes))
    {
        // A span past its bound on another element makes it a plain tag: only cells use spans.
        if (tag == "td" || tag == "th")
            element = std::make_shared<SpanClampedElement<litehtml::el_td>> (doc);
        else
            element = std::make_shared<SpanClampedElement<litehtml::html_tag>> (doc);

        // Sets the name and attributes now, so the element has them by the time elementMade gets
        // it.
        element->set_tagName (tag_name);
        for (const auto& [name, value] : attributes)
            element->set_attr (name.c_str(), value.c_str());
    }
    else
    {
        // litehtml makes its own element when asked again while this flag is set.
        makingOwnElement = true;
        element = doc->create_element (tag_name, attributes);
        // Cleared right after the one nested call: left set, it would send all later elements past
        // this method and the context.
        makingOwnElement = false;
    }

    // Reached once per element, as the nested call returns at the top before it gets here.
    if (element != nullptr)
        context->elementMade (element);
    return element;
}

void Renderer::get_media_features (litehtml::media_features& media) const
{
    media.type = litehtml::media_type_screen;
    media.color = 8;
    media.color_index = 256;

    if (const auto* display = mainDisplay())
    {
        // width and height are the screen area left to applications, without a taskbar or menu
        // bar, and the device sizes are the whole screen. Neither is the view's own size, which
        // get_client_rect gives.
        media.width = display->userArea.getWidth();
        media.height = display->userArea.getHeight();
        media.device_width = display->totalArea.getWidth();
        media.device_height = display->totalArea.getHeight();
        media.resolution = (int) display->dpi;
    }
    else
    {
        // Used off the message thread or without a display: a fixed screen of 1024 x 768, so media
        // queries still have sizes to compare.
        media.width = media.device_width = 1024;
        media.height = media.device_height = 768;
        media.resolution = 72;
    }
}

void Renderer::get_language (litehtml::tstring& language, litehtml::tstring& culture) const
{
    language = "en";
    culture = "en-GB";
}

litehtml::tstring Renderer::resolve_color (const litehtml::tstring& color) const
{
    const auto name = juce::String::fromUTF8 (color.c_str()).trim();
    // A sentinel no real colour name maps to tells "unknown" from black.
    const juce::Colour unknown (0x00123456);
    auto c = juce::Colours::findColourForName (name, unknown);
    // What is not a known name is read as hex digits: "ff8000" gives 0x00ff8000. The alpha byte
    // does not matter, as toDisplayString (false) leaves it out.
    if (c == unknown)
        c = juce::Colour ((juce::uint32) name.getHexValue32());
    // litehtml reads only the three- and six-digit forms.
    return ("#" + c.toDisplayString (false)).toStdString();
}
} // namespace juce_litehtml
