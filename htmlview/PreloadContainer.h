/*
 * Lets litehtml build a document without fonts, graphics or downloads, to learn what it refers to.
 * The callbacks for images, style sheets and scripts each append a Record in the order they come;
 * the others do nothing or answer zeros and empty values. The list is not cleared here, so a
 * container used for two documents lists the loads of both.
 */
#pragma once

#include <juce_core/juce_core.h>
#include <litehtml/litehtml.h>

#include <functional>
#include <vector>

namespace juce_litehtml
{
/** A container that draws nothing and only records which style sheets, scripts and images a
    document would load. */
class PreloadContainer : public litehtml::document_container
{
public:
    enum Kind
    {
        text = 0,
        image = 1
    };

    struct Record
    {
        // A Kind value. Style sheets and scripts are both text, so a record does not tell them
        // apart.
        int kind;
        // As the document wrote it: a relative address is not joined to a base URL.
        juce::URL url;
    };

    virtual ~PreloadContainer() = default;

    std::function<void()> onFinished;
    // The reference is valid only while the container lives, and a further recorded load may move
    // the elements.
    const std::vector<Record>& getRecords() const { return records; }

    void importScript (litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl);

    // No font is made, so the handle is 0, delete_font has nothing to free and text_width can
    // answer without one.
    litehtml::uint_ptr create_font (const litehtml::tchar_t*, int, int, litehtml::font_style, unsigned int, litehtml::font_metrics*) override { return 0; }
    void delete_font (litehtml::uint_ptr) override {}
    int text_width (const litehtml::tchar_t*, litehtml::uint_ptr) override { return 0; }
    void draw_text (litehtml::uint_ptr, const litehtml::tchar_t*, litehtml::uint_ptr, litehtml::web_color, const litehtml::position&) override {}
    int pt_to_px (int) const override { return 0; }
    int get_default_font_size() const override { return 0; }
    const litehtml::tchar_t* get_default_font_name() const override { return ""; }
    void draw_list_marker (litehtml::uint_ptr, const litehtml::list_marker&) override {}
    void load_image (const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool redraw_on_ready) override;
    void get_image_size (const litehtml::tchar_t*, const litehtml::tchar_t*, litehtml::size&) override {}
    void draw_background (litehtml::uint_ptr, const litehtml::background_paint&) override {}
    void draw_borders (litehtml::uint_ptr, const litehtml::borders&, const litehtml::position&, bool) override {}
    void set_caption (const litehtml::tchar_t*) override {}
    void set_base_url (const litehtml::tchar_t*) override {}
    void link (const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click (const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
    void set_cursor (const litehtml::tchar_t*) override {}
    void transform_text (litehtml::tstring&, litehtml::text_transform) override {}
    void import_css (litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override;
    void set_clip (const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
    void del_clip() override {}
    void get_client_rect (litehtml::position&) const override {}
    // An empty pointer has litehtml make its own element for the tag.
    std::shared_ptr<litehtml::element> create_element (const litehtml::tchar_t*, const litehtml::string_map&, const std::shared_ptr<litehtml::document>&) override
    {
        return {};
    }
    void get_media_features (litehtml::media_features&) const override {}
    void get_language (litehtml::tstring&, litehtml::tstring&) const override {}
    litehtml::tstring resolve_color (const litehtml::tstring&) const override { return {}; }

private:
    std::vector<Record> records;
};
} // namespace juce_litehtml
