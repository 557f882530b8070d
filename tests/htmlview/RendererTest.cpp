/*
 * Calls the renderer's litehtml callbacks directly and checks what they return or paint. Font
 * handles are juce::Font pointers cast to integers, so the tests can look at the font behind one,
 * and they give it back with delete_font on the renderer that made it. Tests of fonts, text and
 * media need only a bare component as owner, while those that build elements take the renderer of
 * a view with a page attached. The drawing tests paint into a small white image and count the
 * pixels near a colour, with a tolerance wide enough for antialiased edges where lines, text or
 * markers are drawn.
 */
#include "HtmlTestKit.h"
#include "htmlview/el_input.h"
#include "htmlview/el_script.h"
#include "support/PixelProbes.h"

#include <gtest/gtest.h>

using juce_litehtml::Renderer;
using namespace kestro::test::html;

namespace
{
// litehtml passes the drawing target around as an opaque integer; here it is the address of the
// Graphics, which has to outlive the call.
litehtml::uint_ptr graphicsHandle (juce::Graphics& g) { return reinterpret_cast<litehtml::uint_ptr> (&g); }

// The pointer is good only until delete_font is called on the handle.
juce::Font* fontOf (litehtml::uint_ptr handle) { return reinterpret_cast<juce::Font*> (handle); }

// Bold starts at weight 500, so 499 and 500 stand on either side of the switch. Line-through must
// not show up as an underline.
TEST (Renderer, FontsFollowWeightStyleAndDecoration)
{
    juce::Component owner;
    Renderer renderer (owner);

    struct Case
    {
        int weight;
        litehtml::font_style style;
        unsigned int decoration;
        // drawSpaces is expected where the font is italic or decorated; weight alone leaves it
        // false.
        bool bold, italic, underlined, drawSpaces;
    };
    const Case cases[] = {
        { 400, litehtml::fontStyleNormal, 0, false, false, false, false },
        { 499, litehtml::fontStyleNormal, 0, false, false, false, false },
        { 500, litehtml::fontStyleNormal, 0, true, false, false, false },
        { 700, litehtml::fontStyleItalic, 0, true, true, false, true },
        { 400, litehtml::fontStyleNormal, litehtml::font_decoration_underline, false, false, true, true },
        { 400, litehtml::fontStyleNormal, litehtml::font_decoration_linethrough, false, false, false, true },
    };

    for (const auto& c : cases)
    {
        litehtml::font_metrics fm;
        const auto handle = renderer.create_font ("Funnel Sans", 20, c.weight, c.style, c.decoration, &fm);
        ASSERT_NE (handle, 0u);
        const auto* font = fontOf (handle);
        EXPECT_EQ (font->isBold(), c.bold) << c.weight;
        EXPECT_EQ (font->isItalic(), c.italic) << c.weight;
        EXPECT_EQ (font->isUnderlined(), c.underlined) << c.decoration;
        EXPECT_EQ (fm.draw_spaces, c.drawSpaces) << c.decoration;
        EXPECT_EQ (fm.height, (int) font->getHeight());
        // The renderer reports the full height as the x-height, not a smaller measured value.
        EXPECT_EQ (fm.x_height, fm.height);
        EXPECT_GT (fm.ascent, 0);
        EXPECT_NE (font->getTypefacePtr(), nullptr);
        renderer.delete_font (handle);
    }
}

TEST (Renderer, AFamilyListGivesItsFirstInstalledOrGenericFamily)
{
    // Without these fonts the named rows would fall back to a default face and fail for a reason
    // that has nothing to do with matching.
    ASSERT_TRUE (kestro::test::funnelFontsInstalled());
    juce::Component owner;
    Renderer renderer (owner);

    // Matched by their first names only, however long the list.
    const auto unknownNames = [] (int n)
    {
        // Every name brings its own comma, so a real family can be appended straight after:
        // unknownNames (2) is "No Such Face 0, No Such Face 1, ".
        juce::StringArray names;
        for (int i = 0; i < n; ++i)
            names.add ("No Such Face " + juce::String (i) + ", ");
        return names.joinIntoString ({});
    };

    // Spaces and either kind of quote around a name are ignored, and a generic family wins over an
    // installed one that comes after it. With maxFontNames - 1 unknown names in front, "Funnel
    // Display" is the last name tried and is found; one more puts it past the limit, and the
    // default sans-serif answers.
    const struct
    {
        juce::String families;
        // For the generic and fallback rows this is JUCE's own name for its default font, not the
        // name of a platform face.
        juce::String face;
    } rows[] = {
        { "Funnel Sans", "Funnel Sans" },
        { "\"Funnel Sans\",sans-serif", "Funnel Sans" },
        { " 'No Such Face' , \"Funnel Display\", serif", "Funnel Display" },
        { "No Such Face, monospace, Funnel Sans", juce::Font::getDefaultMonospacedFontName() },
        { "\"Comma, In Name\", serif", juce::Font::getDefaultSerifFontName() },
        { "No Such Face", juce::Font::getDefaultSansSerifFontName() },
        { "", juce::Font::getDefaultSansSerifFontName() },
        { unknownNames (Renderer::maxFontNames - 1) + "Funnel Display", "Funnel Display" },
        { unknownNames (Renderer::maxFontNames) + "Funnel Display", juce::Font::getDefaultSansSerifFontName() },
        { unknownNames (20000) + "Funnel Display", juce::Font::getDefaultSansSerifFontName() },
    };

    for (const auto& row : rows)
    {
        // Cut short because the longest list runs to about 389,000 characters, which would swamp a
        // failure message.
        SCOPED_TRACE (row.families.substring (0, 60));
        // Twice, at two sizes: a list matched once keeps its answer.
        for (const auto size : { 16, 16, 17 })
        {
            // The height is checked along with the face, since an answer kept for the list must
            // not bring back the size it was first asked for. The null metrics pointer shows that
            // metrics are optional.
            const auto handle = renderer.create_font (row.families.toRawUTF8(), size, 400, litehtml::fontStyleNormal, 0, nullptr);
            EXPECT_EQ (fontOf (handle)->getTypefaceName(), row.face);
            EXPECT_EQ (fontOf (handle)->getHeight(), (float) size);
            renderer.delete_font (handle);
        }
    }
}

// The width must be the smallest whole number not below JUCE's own measure: 41.2 has to give 42,
// and exactly 41 has to stay 41.
TEST (Renderer, TextWidthIsTheShapedWidthRoundedUpInEveryFont)
{
    juce::Component owner;
    Renderer renderer (owner);

    // One word in several fonts, and fonts made again for a second page: a width kept for one
    // font must never answer for another.
    struct Case
    {
        int size, weight;
        litehtml::font_style style;
    };
    const Case cases[] = {
        { 17, 400, litehtml::fontStyleNormal },
        { 17, 700, litehtml::fontStyleNormal },
        { 17, 400, litehtml::fontStyleItalic },
        { 30, 400, litehtml::fontStyleNormal },
    };

    // Each font is deleted before the next is made, so a new font may land on the address of an
    // old one. A width remembered under the handle alone could then come from the wrong font.
    for (int page = 0; page < 2; ++page)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.size) + " " + juce::String (c.weight) + " page " + juce::String (page));
            const auto handle = renderer.create_font ("Funnel Sans", c.size, c.weight, c.style, 0, nullptr);

            // "Release notes" comes twice so that the second request can be met by a kept width.
            // The accented word checks that the bytes are read as UTF-8, and the empty string must
            // measure 0.
            for (const auto* text : { "i", "Release notes", "Wxyz 123", "Release notes", "\xc3\xa9t\xc3\xa9", "" })
            {
                const auto exact = juce::GlyphArrangement::getStringWidth (*fontOf (handle), juce::String::fromUTF8 (text));
                const auto width = renderer.text_width (text, handle);
                EXPECT_GE ((float) width, exact) << text;
                EXPECT_LT ((float) width, exact + 1.0f) << text;
                EXPECT_EQ (width > 0, *text != 0) << text;
            }

            renderer.delete_font (handle);
        }
    }

    // A zero handle gives a width of 0 instead of being followed as a pointer.
    EXPECT_EQ (renderer.text_width ("abc", 0), 0);
}

TEST (Renderer, TextTransformsColoursCursorsAndLanguage)
{
    juce::Component owner;
    Renderer renderer (owner);

    struct Transform
    {
        const char* in;
        litehtml::text_transform tt;
        const char* out;
    };
    // Capitalising raises the first character of the whole string, not of every word. The accented
    // rows need whole characters to be changed: the two bytes c3 a9 become c3 89, which a
    // conversion byte by byte in ASCII would miss.
    const Transform transforms[] = {
        { "release notes", litehtml::text_transform_capitalize, "Release notes" },
        { "a", litehtml::text_transform_capitalize, "A" },
        { "", litehtml::text_transform_capitalize, "" },
        { "Mixed Case", litehtml::text_transform_uppercase, "MIXED CASE" },
        { "Mixed Case", litehtml::text_transform_lowercase, "mixed case" },
        { "Mixed Case", litehtml::text_transform_none, "Mixed Case" },
        { "\xc3\xa9t\xc3\xa9", litehtml::text_transform_capitalize, "\xc3\x89t\xc3\xa9" },
        { "\xc3\x89T\xc3\x89", litehtml::text_transform_lowercase, "\xc3\xa9t\xc3\xa9" },
        { "\xc3\xa9t\xc3\xa9", litehtml::text_transform_uppercase, "\xc3\x89T\xc3\x89" },
    };
    for (const auto& t : transforms)
    {
        // transform_text changes its argument in place, so each row works on its own copy.
        litehtml::tstring text = t.in;
        renderer.transform_text (text, t.tt);
        EXPECT_EQ (text, t.out) << t.in;
    }

    // Names match in any case and with spaces around them, hex digits are accepted without a
    // leading #, and the answer comes back as # and six upper-case digits.
    const std::pair<const char*, const char*> colours[] = {
        { "red", "#FF0000" }, { " SlateBlue ", "#6A5ACD" }, { "00ff80", "#00FF80" }, { "rebeccapurple", "#663399" }
    };
    for (const auto& [name, expected] : colours)
        EXPECT_EQ (renderer.resolve_color (name), expected) << name;

    // The cursor is set on the owner component, and its name too is matched without regard to case
    // or surrounding spaces.
    renderer.set_cursor (" Pointer ");
    EXPECT_EQ (owner.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    renderer.set_cursor ("text");
    EXPECT_EQ (owner.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor)) << "names outside the table change nothing";
    renderer.set_cursor ("crosshair");
    EXPECT_EQ (owner.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::CrosshairCursor));

    litehtml::tstring language, culture;
    renderer.get_language (language, culture);
    EXPECT_EQ (language, "en");
    EXPECT_EQ (culture, "en-GB");
    EXPECT_EQ (renderer.get_default_font_size(), 16);
}

TEST (Renderer, PointsAndMediaFollowTheMainDisplayOrItsAbsence)
{
    juce::Component owner;
    owner.setSize (640, 480);
    Renderer renderer (owner);
    // Null where the machine has no display, as on a headless build server; the expected values
    // below are chosen by that.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    litehtml::media_features media;
    renderer.get_media_features (media);
    EXPECT_EQ (media.type, litehtml::media_type_screen);
    EXPECT_EQ (media.color, 8);
    EXPECT_EQ (media.color_index, 256);

    if (display == nullptr)
    {
        // 12 points at 96 dots an inch are 12 * 96 / 72 = 16 pixels. One point is 1.33 pixels and
        // is cut to 1.
        EXPECT_EQ (renderer.pt_to_px (12), 16);
        EXPECT_EQ (renderer.pt_to_px (1), 1);
        EXPECT_EQ (media.width, 1024);
        EXPECT_EQ (media.device_height, 768);
        EXPECT_EQ (media.resolution, 72);
    }
    else
    {
        // Dividing by the scale turns physical pixels into JUCE's logical ones: at 192 dpi and a
        // scale of 2, 12 points are 32 physical and 16 logical pixels.
        EXPECT_EQ (renderer.pt_to_px (12), (int) (12.0 * display->dpi / 72.0 / display->scale));
        // The page width comes from the area left free by task bars and menus, the device width
        // from the whole display.
        EXPECT_EQ (media.width, display->userArea.getWidth());
        EXPECT_EQ (media.device_width, display->totalArea.getWidth());
        EXPECT_EQ (media.resolution, (int) display->dpi);
    }

    litehtml::position client;
    // The client rectangle follows the owner's size set above, not the display's.
    renderer.get_client_rect (client);
    EXPECT_EQ (client.width, 640);
    EXPECT_EQ (client.height, 480);
}

TEST (Renderer, ElementFactoryMakesInputsAndScriptsOnlyWithAPage)
{
    ViewAndPage vp;
    auto& renderer = vp.view.getRenderer();
    vp.page->loadFromString ("<p>x</p>");
    const auto doc = vp.page->getDocument();
    ASSERT_NE (doc, nullptr);

    // The tag is given in capitals to show that the factory ignores case.
    EXPECT_NE (std::dynamic_pointer_cast<juce_litehtml::el_script> (renderer.create_element ("SCRIPT", {}, doc)), nullptr);
    EXPECT_NE (std::dynamic_pointer_cast<juce_litehtml::el_input> (renderer.create_element ("input", {}, doc)), nullptr);

    const auto div = renderer.create_element ("div", {}, doc);
    ASSERT_NE (div, nullptr) << "litehtml's own element, made through the factory";
    EXPECT_EQ (std::dynamic_pointer_cast<juce_litehtml::el_script> (div), nullptr);
    EXPECT_STREQ (div->get_tagName(), "div");

    juce::Component detached;
    Renderer withoutPage (detached);
    // The owner here is a plain component with no page behind it. On a null answer litehtml falls
    // back to building an element of its own.
    EXPECT_EQ (withoutPage.create_element ("script", {}, doc), nullptr);
}

// The limits are those of the HTML standard, 1000 columns and 65534 rows. They are checked first
// in a document as litehtml builds it, then by calling the factory directly.
TEST (Renderer, TableSpansAreClampedAsHtmlClampsThem)
{
    ViewAndPage vp;
    auto& renderer = vp.view.getRenderer();
    vp.page->loadFromString ("<table><tr><td colspan=100000 rowspan=100000>x</td></tr></table>");
    const auto cell = find (*vp.page, "td");
    ASSERT_NE (cell, nullptr);
    EXPECT_STREQ (cell->get_attr ("colspan"), "1000") << "clamped in the document built";
    EXPECT_STREQ (cell->get_attr ("rowspan"), "65534");

    // A cell made by a style uses the spans too.
    vp.page->loadFromString ("<div style=\"display:table\"><p style=\"display:table-cell\" colspan=5000>x</p></div>");
    const auto styledCell = find (*vp.page, "p");
    ASSERT_NE (styledCell, nullptr);
    EXPECT_STREQ (styledCell->get_attr ("colspan"), "1000");

    // Numbers are read as HTML reads them: leading space and a plus sign are skipped, reading
    // stops at the first non-digit, and a number too long for an integer counts as over the limit.
    // Whatever is not over the limit passes through with its text unchanged, including 0, negative
    // numbers and words. The div rows are there because a style can turn any element into a cell,
    // and width shows that other attributes are left alone.
    const struct
    {
        const char *tag, *name, *value, *made;
    } cases[] = {
        { "td", "colspan", "7", "7" },
        { "td", "colspan", "1000", "1000" },
        { "td", "colspan", "1001", "1000" },
        { "th", "colspan", " +4000x", "1000" },
        { "td", "colspan", "99999999999999999999999", "1000" },
        { "td", "colspan", "0", "0" },
        { "td", "colspan", "-5000", "-5000" },
        { "td", "colspan", "wide", "wide" },
        { "td", "rowspan", "65534", "65534" },
        { "td", "rowspan", "65535", "65534" },
        { "td", "rowspan", "3", "3" },
        { "div", "colspan", "100000", "1000" },
        { "div", "colspan", "7", "7" },
        { "td", "width", "100000", "100000" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.tag) + " " + c.name + "=" + c.value);
        // The second attribute shows that clamping one value does not lose the others.
        const litehtml::string_map attributes { { c.name, c.value }, { "class", "kept" } };
        const auto made = renderer.create_element (c.tag, attributes, vp.page->getDocument());
        ASSERT_NE (made, nullptr);
        EXPECT_STREQ (made->get_attr (c.name), c.made);
        EXPECT_STREQ (made->get_attr ("class"), "kept");
    }
}

class RendererDrawing : public ::testing::Test
{
protected:
    // Starts from opaque white, so an untouched pixel can be told from a painted one.
    RendererDrawing() { image.clear (image.getBounds(), juce::Colours::white); }

    juce::Colour at (int x, int y) const { return image.getPixelAt (x, y); }

    ViewAndPage vp;
    // Refers into vp, so vp has to be declared before it.
    Renderer& renderer = vp.view.getRenderer();
    juce::Image image { juce::Image::ARGB, 120, 80, true };
    // Paints into image, so it is declared after it and destroyed before it.
    juce::Graphics g { image };
};

TEST_F (RendererDrawing, BordersAreOnePixelLinesWhateverTheirWidthAndStyle)
{
    litehtml::borders borders;
    borders.top.width = 3;
    borders.top.style = litehtml::border_style_dashed;
    borders.top.color = litehtml::web_color (255, 0, 0);
    // The other sides are copied from the top one, so each differs from it only where the next
    // lines say: no style at the bottom, no width on the left, solid blue on the right.
    borders.bottom = borders.top;
    borders.bottom.style = litehtml::border_style_none;
    borders.left = borders.top;
    borders.left.width = 0;
    borders.right = borders.top;
    borders.right.style = litehtml::border_style_solid;
    borders.right.color = litehtml::web_color (0, 0, 255);

    renderer.draw_borders (graphicsHandle (g), borders, litehtml::position (20, 20, 60, 40), false);

    // The strip is two pixels deep because the line may fall on either side of the edge at 20 or
    // be blended across both. A half-covered red pixel on white, about (255, 128, 128), still
    // passes at a tolerance of 140.
    EXPECT_GT (countPixels (image, { 25, 19, 50, 2 }, juce::Colours::red, 140), 40) << "top line";
    // A border three pixels wide from the edge at 20 would cover rows 20 to 22 and so reach this
    // strip.
    EXPECT_EQ (countPixels (image, { 25, 22, 50, 3 }, juce::Colours::red, 140), 0) << "one pixel, not three";
    EXPECT_EQ (countPixels (image, { 25, 59, 50, 2 }, juce::Colours::red, 140), 0) << "style none";
    EXPECT_EQ (countPixels (image, { 19, 25, 2, 30 }, juce::Colours::red, 140), 0) << "width 0";
    EXPECT_GT (countPixels (image, { 79, 25, 2, 30 }, juce::Colours::blue, 140), 20) << "right line";
}

TEST_F (RendererDrawing, BackgroundsFillTheClipBoxOrDrawOnlyAnAvailableImage)
{
    litehtml::background_paint bg;
    bg.color = litehtml::web_color (0, 128, 0);
    bg.clip_box = litehtml::position (10, 10, 30, 20);
    renderer.draw_background (graphicsHandle (g), bg);
    // The full 30 * 20 = 600 pixels at zero tolerance: the fill has hard edges and the exact
    // colour.
    EXPECT_EQ (countPixels (image, { 10, 10, 30, 20 }, juce::Colour (0, 128, 0), 0), 600);
    EXPECT_EQ (countPixels (image, { 40, 10, 5, 20 }, juce::Colour (0, 128, 0), 0), 0);

    // The copy keeps the green colour, so white pixels below show that a missing image holds the
    // colour back too.
    litehtml::background_paint uncached = bg;
    uncached.image = "http://127.0.0.1:9/not-cached.png";
    uncached.clip_box = litehtml::position (60, 10, 30, 20);
    uncached.position_x = 60;
    uncached.position_y = 10;
    renderer.draw_background (graphicsHandle (g), uncached);
    EXPECT_EQ (countPixels (image, { 60, 10, 30, 20 }, juce::Colours::white, 0), 600) << "neither image nor colour";

    litehtml::background_paint local = uncached;
    // Served by the test resource lookup, with no earlier load in this test. The picture is 20 x
    // 10, the same as the clip box, so one copy fills all 200 pixels.
    local.image = "res://red.png";
    local.position_y = 40;
    local.clip_box = litehtml::position (60, 40, 20, 10);
    local.repeat = litehtml::background_repeat_no_repeat;
    renderer.draw_background (graphicsHandle (g), local);
    EXPECT_EQ (countPixels (image, { 60, 40, 20, 10 }, juce::Colours::red, 2), 200);
}

TEST_F (RendererDrawing, ListMarkersByType)
{
    struct Case
    {
        litehtml::list_style_type type;
        // centreFilled looks at the one pixel in the middle; edgeDrawn is true for any dark pixel
        // in the box, so a filled disc meets it as well.
        bool centreFilled, edgeDrawn;
    };
    const Case cases[] = {
        { litehtml::list_style_type_none, false, false },
        { litehtml::list_style_type_disc, true, true },
        { litehtml::list_style_type_circle, false, true },
        { litehtml::list_style_type_square, true, true },
        { litehtml::list_style_type_decimal, false, true },
    };

    int x = 4;
    for (const auto& c : cases)
    {
        litehtml::list_marker marker;
        marker.marker_type = c.type;
        marker.color = litehtml::web_color (0, 0, 0);
        marker.pos = litehtml::position (x, 10, 16, 16);
        marker.baseurl = nullptr;
        marker.index = 1;
        // No font is given, and the decimal marker must still draw its number.
        marker.font = 0;
        renderer.draw_list_marker (graphicsHandle (g), marker);

        EXPECT_EQ (closeTo (at (x + 8, 18), juce::Colours::black, 60), c.centreFilled) << (int) c.type;
        EXPECT_EQ (countPixels (image, { x, 10, 16, 16 }, juce::Colours::black, 120) > 0, c.edgeDrawn) << (int) c.type;
        // A step of 22 leaves a gap of 6 between the 16-pixel boxes, so one marker is not counted
        // for the next; the fifth ends at 108, inside the 120-pixel image.
        x += 22;
    }
}

TEST_F (RendererDrawing, TextIsDrawnInItsColourInsideItsBox)
{
    const auto font = renderer.create_font ("Funnel Sans", 20, 700, litehtml::fontStyleNormal, 0, nullptr);
    renderer.draw_text (graphicsHandle (g), "Kestro", font, litehtml::web_color (0, 0, 255), litehtml::position (10, 10, 100, 24));
    // A low threshold, because the exact number of covered pixels depends on the platform's glyph
    // rendering. The count below the box must be exactly 0.
    EXPECT_GT (countPixels (image, { 10, 10, 100, 24 }, juce::Colours::blue, 60), 20);
    EXPECT_EQ (countPixels (image, { 0, 40, 120, 40 }, juce::Colours::blue, 60), 0);
    renderer.delete_font (font);

    renderer.draw_text (0, "nothing", 0, litehtml::web_color (0, 0, 0), litehtml::position (0, 0, 10, 10)); // no graphics: no crash
}
} // namespace
