#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <litehtml/litehtml.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace juce_litehtml
{
class WebContext;

/** The document container: measures and draws with JUCE, loads through the attached page's
    loader, reports link clicks and makes the program's own input and script elements.

    Every drawing operation draws into the graphics of the paint in progress (see ScopedGraphics);
    every loading operation does nothing while no page is attached.
*/
class Renderer : public litehtml::document_container
{
public:
    explicit Renderer (juce::Component& ownerComponent);
    virtual ~Renderer() = default;

    /** A font list is matched by its first names only: matching needs a few, and a list may
        hold thousands. */
    static constexpr int maxFontNames = 16;

    std::function<void (const juce::URL&)> onAnchorClick;

    /** The attached page's context (null detaches). */
    void setContext (WebContext* newContext) { context = newContext; }
    WebContext* getContext() const { return context; }

    /** Lends the renderer the graphics of a paint for as long as it lives: clipping needs them. */
    struct ScopedGraphics
    {
        ScopedGraphics (Renderer& r, juce::Graphics& g) : renderer (r) { renderer.currentGraphics = &g; }
        ~ScopedGraphics() { renderer.currentGraphics = nullptr; }
        Renderer& renderer;
    };

    /** The size stored for an image source once it finished loading, if any. */
    std::optional<std::pair<int, int>> getStoredImageSize (const juce::String& source) const;

    static juce::Colour toColour (const litehtml::web_color& c) { return { c.red, c.green, c.blue, c.alpha }; }

    /** The script-text import, used by the program's script element. */
    void importScript (litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl);

    // litehtml::document_container
    litehtml::uint_ptr create_font (const litehtml::tchar_t* faceName, int size, int weight, litehtml::font_style italic, unsigned int decoration, litehtml::font_metrics* fm) override;
    void delete_font (litehtml::uint_ptr hFont) override;
    int text_width (const litehtml::tchar_t* text, litehtml::uint_ptr hFont) override;
    void draw_text (litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr hFont, litehtml::web_color color, const litehtml::position& pos) override;
    int pt_to_px (int pt) const override;
    int get_default_font_size() const override;
    const litehtml::tchar_t* get_default_font_name() const override;
    void draw_list_marker (litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
    void load_image (const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool redraw_on_ready) override;
    void get_image_size (const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override;
    void draw_background (litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
    void draw_borders (litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& draw_pos, bool root) override;
    void set_caption (const litehtml::tchar_t* caption) override;
    void set_base_url (const litehtml::tchar_t* base_url) override;
    void link (const std::shared_ptr<litehtml::document>& doc, const litehtml::element::ptr& el) override;
    void on_anchor_click (const litehtml::tchar_t* url, const litehtml::element::ptr& el) override;
    void set_cursor (const litehtml::tchar_t* cursor) override;
    void transform_text (litehtml::tstring& text, litehtml::text_transform tt) override;
    void import_css (litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override;
    void set_clip (const litehtml::position& pos, const litehtml::border_radiuses& bdr_radius, bool valid_x, bool valid_y) override;
    void del_clip() override;
    void get_client_rect (litehtml::position& client) const override;
    std::shared_ptr<litehtml::element> create_element (const litehtml::tchar_t* tag_name, const litehtml::string_map& attributes, const std::shared_ptr<litehtml::document>& doc) override;
    void get_media_features (litehtml::media_features& media) const override;
    void get_language (litehtml::tstring& language, litehtml::tstring& culture) const override;
    litehtml::tstring resolve_color (const litehtml::tstring& color) const override;

private:
    /** Word widths of one font (face, size and style), kept across documents. */
    using WordWidths = std::unordered_map<std::string, int>;

    /** One font (face, size and style), made once and kept across documents. */
    struct MadeFont
    {
        explicit MadeFont (const juce::Font& f) : font (f) {}

        juce::Font font;
        litehtml::font_metrics metrics {};
        WordWidths widths;
    };

    juce::String faceOf (const litehtml::tchar_t* families);

    static juce::Graphics* graphicsOf (litehtml::uint_ptr hdc) { return reinterpret_cast<juce::Graphics*> (hdc); }
    static juce::int64 imageKey (const juce::String& source);

    juce::Component& owner;
    WebContext* context = nullptr;
    juce::Graphics* currentGraphics = nullptr;
    std::map<juce::int64, std::pair<int, int>> imageSizes;
    std::map<juce::String, std::unique_ptr<MadeFont>> madeFonts; // by font description
    std::unordered_map<std::string, juce::String> faceOfList; // by the list's first names
    std::unordered_map<litehtml::uint_ptr, WordWidths*> widthsOfFont; // by live font handle
    bool makingOwnElement = false;
    int savedClipStates = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Renderer)
    JUCE_DECLARE_NON_COPYABLE (Renderer)
};
} // namespace juce_litehtml
