// Parses and lays out release notes through the HTML view, and the same HTML through plain
// litehtml with a minimal container (JUCE fonts, widths from the font's own measure, nothing
// drawn, loaded or made), the order rotating every round. Two pages: the release-notes dialog's
// page around a typical product's notes, and a generated page of about 100 KB. Ours runs twice:
// with a new view for every round (a first opening: no word measured yet) and with one view
// kept (the dialog opened again). Prints the medians and the ratios ours / plain (goal <= 1.5).
//
// Then opens hostile notes in the release-notes dialog, each shape past its bound and just
// within it: the time to open (build the page), to lay it out at the dialog's size, to paint the
// view whole, and to answer mouse moves between two boxes, the peak resident memory while the
// shape was open, with the form the notes were shown in (goal: every shape opens within 1 s, lays
// out within 1 s, paints within 100 ms and stays under 400 MiB).
//
//   bench_HtmlViewBench [kilobytes=100] [rounds=15] [hostile rounds=3] [only the shapes whose name has this]

#include "gui/dialogs/ReleaseNotesModal.h"
#include "htmlview/DefaultStyleSheet.h"
#include "htmlview/HtmlTestKit.h"
#include "htmlview/Renderer.h"
#include "htmlview/WebPage.h"
#include "htmlview/WebView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include "support/Memory.h"
#include "support/NotesShapes.h"
#include "support/Timing.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

using kestro::bench::median;
using kestro::bench::timeMs;

namespace
{
constexpr int pageWidth = 800;

using kestro::test::notes::writtenStyleSheet;

juce::String makeNotes (int kilobytes) { return kestro::test::notes::written (kilobytes); }

/** What plain litehtml needs to lay a page out, and no more. */
class MinimalContainer : public litehtml::document_container
{
public:
    litehtml::uint_ptr create_font (const litehtml::tchar_t* faceName, int size, int weight, litehtml::font_style italic, unsigned int, litehtml::font_metrics* fm) override
    {
        auto name = juce::String::fromUTF8 (faceName).upToFirstOccurrenceOf (",", false, false).trim().unquoted();
        auto* font = new juce::Font (juce::FontOptions (name, (float) size, (weight >= 500 ? juce::Font::bold : 0) | (italic == litehtml::fontStyleItalic ? juce::Font::italic : 0)));

        if (fm != nullptr)
        {
            fm->ascent = (int) font->getAscent();
            fm->descent = (int) font->getDescent();
            fm->height = (int) font->getHeight();
            fm->x_height = fm->height;
            fm->draw_spaces = false;
        }
        return reinterpret_cast<litehtml::uint_ptr> (font);
    }

    void delete_font (litehtml::uint_ptr hFont) override { delete reinterpret_cast<juce::Font*> (hFont); }

    int text_width (const litehtml::tchar_t* text, litehtml::uint_ptr hFont) override
    {
        JUCE_BEGIN_IGNORE_DEPRECATION_WARNINGS
        return reinterpret_cast<juce::Font*> (hFont)->getStringWidth (juce::String::fromUTF8 (text));
        JUCE_END_IGNORE_DEPRECATION_WARNINGS
    }

    void draw_text (litehtml::uint_ptr, const litehtml::tchar_t*, litehtml::uint_ptr, litehtml::web_color, const litehtml::position&) override {}
    int pt_to_px (int pt) const override { return pt * 4 / 3; }
    int get_default_font_size() const override { return 16; }
    const litehtml::tchar_t* get_default_font_name() const override { return "Funnel Sans"; }
    void draw_list_marker (litehtml::uint_ptr, const litehtml::list_marker&) override {}
    void load_image (const litehtml::tchar_t*, const litehtml::tchar_t*, bool) override {}
    void get_image_size (const litehtml::tchar_t*, const litehtml::tchar_t*, litehtml::size& sz) override { sz.width = sz.height = 0; }
    void draw_background (litehtml::uint_ptr, const litehtml::background_paint&) override {}
    void draw_borders (litehtml::uint_ptr, const litehtml::borders&, const litehtml::position&, bool) override {}
    void set_caption (const litehtml::tchar_t*) override {}
    void set_base_url (const litehtml::tchar_t*) override {}
    void link (const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
    void on_anchor_click (const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
    void set_cursor (const litehtml::tchar_t*) override {}
    void transform_text (litehtml::tstring&, litehtml::text_transform) override {}
    void import_css (litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}
    void set_clip (const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
    void del_clip() override {}
    void get_client_rect (litehtml::position& client) const override { client = litehtml::position (0, 0, pageWidth, 600); }

    std::shared_ptr<litehtml::element> create_element (const litehtml::tchar_t*, const litehtml::string_map&, const std::shared_ptr<litehtml::document>&) override
    {
        return {};
    }

    void get_media_features (litehtml::media_features& media) const override
    {
        media.type = litehtml::media_type_screen;
        media.width = media.device_width = 1024;
        media.height = media.device_height = 768;
        media.color = 8;
        media.resolution = 96;
    }

    void get_language (litehtml::tstring& language, litehtml::tstring& culture) const override
    {
        language = "en";
        culture = "en-GB";
    }
};

struct Figures
{
    double firstOpening, openedAgain, plain;
};

Figures measure (const juce::String& html, int rounds)
{
    litehtml::context plainContext;
    plainContext.load_master_stylesheet (juce_litehtml::defaultStyleSheet());
    MinimalContainer container;

    juce_litehtml::WebView keptView;
    juce_litehtml::WebPage keptPage;
    keptView.setSize (pageWidth, 600);
    keptView.setPage (&keptPage);

    const auto layOut = [&html] (juce_litehtml::WebView& view, juce_litehtml::WebPage& page)
    {
        auto doc = litehtml::document::createFromUTF8 (html.toRawUTF8(), &view.getRenderer(), &page.getContext());
        doc->render (pageWidth);
    };

    const std::function<void()> runs[] = {
        [&]
        {
            juce_litehtml::WebView view;
            juce_litehtml::WebPage page;
            view.setSize (pageWidth, 600);
            view.setPage (&page);
            layOut (view, page);
        },
        [&]
        { layOut (keptView, keptPage); },
        [&]
        {
            auto doc = litehtml::document::createFromUTF8 (html.toRawUTF8(), &container, &plainContext);
            doc->render (pageWidth);
        },
    };

    std::vector<double> times[3];

    for (int round = 0; round < rounds + 1; ++round) // the first round loads the typefaces and is not counted
    {
        for (int i = 0; i < 3; ++i)
        {
            const auto which = (round + i) % 3;
            const auto ms = timeMs (runs[which]);

            if (round > 0)
                times[which].push_back (ms);
        }
    }

    return { median (times[0]), median (times[1]), median (times[2]) };
}

//==============================================================================
struct HostileShape
{
    const char* name;
    juce::String notes;
};

juce::String repeated (const char* piece, int times) { return juce::String::repeatedString (piece, times); }

juce::String formattingReopened (int formattingTags, int reopenings)
{
    juce::String html ("<p>");
    for (int i = 0; i < formattingTags; ++i)
        html << "<b a=" << i << ">";
    return html + repeated ("<p>x<div>", reopenings);
}

juce::String nested (const char* open, const char* close, int levels, const juce::String& inside = "x")
{
    return repeated (open, levels) + inside + repeated (close, levels);
}

juce::String nestedTables (int levels, const juce::String& inside = "x")
{
    return nested ("<table><tr><td>", "</td></tr></table>", levels, inside);
}

juce::String tagWithAttributes (int attributes)
{
    juce::String tag ("<p");
    for (int i = 0; i < attributes; ++i)
        tag << " a" << i;
    return tag + ">x</p>";
}

juce::String fontList (int names)
{
    juce::String list;
    for (int i = 0; i < names; ++i)
        list << (i > 0 ? "," : "") << "Face" << i;
    return list;
}

/** Paragraphs each of their own size, inheriting the body's font list. */
juce::String sizedParagraphs (int names, int paragraphs)
{
    juce::String html ("<style>div{font-family:" + fontList (names) + "}</style><div>");
    for (int i = 0; i < paragraphs; ++i)
        html << "<p style=\"font-size:" << 4 + i << "px\">x</p>";
    return html + "</div>";
}

juce::String manyRules (int rules)
{
    juce::String css;
    for (int i = 0; i < rules; ++i)
        css << ".c" << i << " p{color:red}";
    return "<style>" + css + "</style>";
}

juce::String spannedRows (int rows, int columns)
{
    return "<table>" + repeated (("<tr><td colspan=" + juce::String (columns) + ">x</td></tr>").toRawUTF8(), rows) + "</table>";
}

juce::String mergedTags (const char* name, int tags, int attributes)
{
    juce::String html;
    for (int t = 0; t < tags; ++t)
    {
        html << "<" << name;
        for (int i = 0; i < attributes; ++i)
            html << " d" << t << "-" << i;
        html << ">";
    }
    return html + "<p>x</p>";
}

/** The most levels of one-cell tables the dialog shows as HTML. */
int deepestTablesShown()
{
    int levels = 1;
    while (! kestro::gui::ReleaseNotesModal (nestedTables (levels + 1)).showsPlainText())
        ++levels;
    return levels;
}

std::vector<HostileShape> hostileShapes()
{
    using Modal = kestro::gui::ReleaseNotesModal;
    const auto floats = [] (int n)
    { return repeated ("<div style=\"float:left\">x</div>", n); };
    const auto words = repeated ("word ", 900);

    std::vector<HostileShape> shapes {
        { "written notes", makeNotes (4) },
        { "<span><div></span> x 14,000", repeated ("<span><div></span>", 14000) },
        { "<span><div></span> x 250", repeated ("<span><div></span>", 250) },
        { "<p><div></p> x 20,000", repeated ("<p><div></p>", 20000) },
        { "<p><div></p> x 500", repeated ("<p><div></p>", 500) },
        { "<b><div></b> x 20,000", repeated ("<b><div></b>", 20000) },
        { "<b><div></b> x 500", repeated ("<b><div></b>", 500) },
        { "<div> x 50,000", repeated ("<div>", 50000) },
        { "one word of 250,000 letters", repeated ("a", 250000) },
        { "one word at the bound", repeated ("a", Modal::maxWordLength) },
        { "7,500 floats", floats (7500) },
        { "floats at the element bound", floats (Modal::maxParsedElements - 4) },
        { "4 MB of unclosed <img", repeated ("<img", 1024 * 1024) },
        { "1,000 formatting tags reopened 1,000 times", formattingReopened (1000, 1000) },
        { "500 open spans, 60,000 stray end tags", repeated ("<span>", 500) + repeated ("</x>", 60000) },
        { "250 KB of words", repeated ("release notes ", 250 * 1024 / 14) },
        { "250 KB of ideographs", repeated ("\xe4\xb8\x80", 250 * 1024 / 3) },
        { "one-cell tables 30 deep", nestedTables (30) },
        { "one-cell tables 20 deep", nestedTables (20) },
        { "one-cell tables 16 deep", nestedTables (16) },
        { "one-cell tables 12 deep", nestedTables (12) },
        { "one-cell tables at the bound", nestedTables (deepestTablesShown()) },
        { "cells made by a style 16 deep", nested ("<div style=\"display:table-cell\">", "</div>", 16) },
        { "floats in cells 8 deep", nested ("<table><tr><td><div style=\"float:left\">", "</div></td></tr></table>", 8) },
        { "900 words 3 tables deep", nestedTables (3, words) },
        { "900 words 2 tables deep", nestedTables (2, words) },
        { "19,000 attributes", tagWithAttributes (19000) },
        { "attributes at the bound", tagWithAttributes (Modal::maxAttributesPerTag) },
        { "written notes under 300 written rules", writtenStyleSheet (300) + "<div class=notes>" + makeNotes (60) + "</div>" },
        { "q ~ p ~ p ~ p over 500 siblings", "<style>q ~ p ~ p ~ p{color:red}</style>" + repeated ("<p>x</p>", 500) + "<q>x</q>" },
        { "q ~ p ~ p ~ p over 90 siblings", "<style>q ~ p ~ p ~ p{color:red}</style>" + repeated ("<p>x</p>", 90) + "<q>x</q>" },
        { "q div div div div over 150 levels", "<style>q div div div div{color:red}</style>" + nested ("<div>", "</div>", 150) },
        { "q div div div div over 50 levels", "<style>q div div div div{color:red}</style>" + nested ("<div>", "</div>", 50) },
        { "100 :nth-child rules over 1,900 siblings", "<style>" + repeated ("p:nth-child(2n+1){color:red}", 100) + "</style>" + repeated ("<p>x</p>", 1900) },
        { "8 :nth-child rules over 1,900 siblings", "<style>" + repeated ("p:nth-child(2n+1){color:red}", 8) + "</style>" + repeated ("<p>x</p>", 1900) },
        { "10,000 rules over 1,900 paragraphs", manyRules (10000) + repeated ("<p>x</p>", 1900) },
        { "500 rules over 1,900 paragraphs", manyRules (500) + repeated ("<p>x</p>", 1900) },
        { "1,000 imports", "<style>" + repeated ("@import url(res://icon.png);", 1000) + "</style><p>x</p>" },
        { "4 imports", "<style>" + repeated ("@import url(res://icon.png);", 4) + "</style><p>x</p>" },
        { "20,000-name font list, 1,900 sizes", sizedParagraphs (20000, 1900) },
        { "font list at the bound, 1,900 sizes", sizedParagraphs (Modal::maxFontListNames, 1900) },
        { "200 rows of colspan=100000", spannedRows (200, 100000) },
        { "40 rows of colspan=100000", spannedRows (40, 100000) },
        { "20 rows of colspan=1000", spannedRows (20, 1000) },
        { "10 rows of colspan=1000", spannedRows (10, 1000) },
        { "500 rowspans over 1,400 rows", "<table><tr>" + repeated ("<td rowspan=100000>x</td>", 500) + "</tr>" + repeated ("<tr></tr>", 1400) + "</table>" },
        { "110 <body> tags of 250 attributes", mergedTags ("body", 110, 250) },
        { "110 <html> tags of 250 attributes", mergedTags ("html", 110, 250) },
        { "<body> attributes at the bound", mergedTags ("body", 2, Modal::maxAttributesPerTag / 2) },
    };
    for (const auto& shape : kestro::test::notes::hostile())
        if (std::none_of (shapes.begin(), shapes.end(), [&] (const HostileShape& s)
                          { return juce::String (s.name) == shape.name; }))
            shapes.push_back ({ shape.name, shape.notes });
    return shapes;
}

/** Forgets the peak resident memory so far, so the next reading is this shape's own. */
void resetPeakMemory()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

void measureHostile (const HostileShape& shape, int rounds)
{
    std::vector<double> opening, layingOut, painting, hovering;
    bool plain = false;
    resetPeakMemory();

    for (int round = 0; round < rounds; ++round)
    {
        std::unique_ptr<kestro::gui::ReleaseNotesModal> dialog;
        // Opening runs until the notes' form is decided (the worker's answer).
        opening.push_back (timeMs ([&]
                                   {
                                       dialog = std::make_unique<kestro::gui::ReleaseNotesModal> (shape.notes);
                                       while (! dialog->isDecided())
                                           juce::MessageManager::getInstance()->runDispatchLoopUntil (1); }));
        layingOut.push_back (timeMs ([&]
                                     { dialog->setSize (900, 600); }));
        plain = dialog->showsPlainText();

        auto& view = dialog->getView();
        juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        painting.push_back (timeMs ([&]
                                    {
                                        juce::Graphics g (image);
                                        view.paintEntireComponent (g, true); }));

        for (int i = 0; i < 4; ++i)
            hovering.push_back (timeMs ([&]
                                        { view.mouseMove (kestro::test::html::mouseAt (view, i % 2 == 0 ? 4 : 30, 8)); }));
    }

    std::printf ("  %-44s %7.1f KB  %-10s open %8.1f ms  layout %8.1f ms  paint %7.1f ms  mouse move %7.2f ms  peak %6.0f MiB\n",
                 shape.name,
                 shape.notes.getNumBytesAsUTF8() / 1024.0,
                 plain ? "plain text" : "HTML",
                 median (opening),
                 median (layingOut),
                 median (painting),
                 median (hovering),
                 kestro::bench::statusMiB ("self", "VmHWM"));
}

/** From the click to the notes drawn: the dialog made, sized as the overlay sizes it, given the
    time its worker takes to answer and painted whole; and the same with the notes laid out in
    this process, as the worker does (the dialog's cost without the worker). The largest ordinary
    notes: a changelog under written rules and a plain page of about 2,100 elements. */
void measureOpenToDrawn (int rounds)
{
    using Modal = kestro::gui::ReleaseNotesModal;

    for (const auto& shape : kestro::test::notes::largestOrdinary())
    {
        for (const auto trial : { Modal::Trial::inWorker, Modal::Trial::here })
        {
            std::vector<double> times;
            bool plain = false;
            for (int round = 0; round < rounds + 1; ++round)
            {
                const auto ms = timeMs ([&]
                                        {
                                            Modal dialog (shape.notes, Modal::lookupEmbeddedResource, trial);
                                            dialog.setSize (900, 600);
                                            while (! dialog.isDecided())
                                                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
                                            plain = dialog.showsPlainText();
                                            juce::Image image (juce::Image::ARGB, dialog.getWidth(), dialog.getHeight(), true);
                                            juce::Graphics g (image);
                                            dialog.paintEntireComponent (g, true); });
                if (round > 0)
                    times.push_back (ms);
            }
            std::printf ("open to drawn: %-34s %6.1f KB  %-10s %-17s median %7.1f ms  worst %7.1f ms\n",
                         shape.name,
                         shape.notes.getNumBytesAsUTF8() / 1024.0,
                         plain ? "plain text" : "HTML",
                         trial == Modal::Trial::inWorker ? "worker first" : "laid out here",
                         median (times),
                         *std::max_element (times.begin(), times.end()));
        }
    }
}

void report (const char* what, const juce::String& html, const Figures& f)
{
    std::printf ("%s (%.1f KB), parse + layout at %d px, median ms: ours first opening %.2f, opened again %.2f, plain litehtml %.2f; "
                 "ratios %.2f and %.2f\n",
                 what,
                 html.getNumBytesAsUTF8() / 1024.0,
                 pageWidth,
                 f.firstOpening,
                 f.openedAgain,
                 f.plain,
                 f.firstOpening / f.plain,
                 f.openedAgain / f.plain);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // The dialogs opened here start this program again as their notes' worker.
    if (kestro::gui::ReleaseNotesCheck::runWorkerIfRequested (juce::StringArray (argv + 1, argc - 1).joinIntoString (" ")))
        return 0;

    const int kilobytes = argc > 1 ? std::max (1, atoi (argv[1])) : 100;
    const int rounds = argc > 2 ? std::max (3, atoi (argv[2])) : 15;

    const auto notesPage = kestro::gui::ReleaseNotesModal::buildPage (makeNotes (4), juce::Colours::white);
    // In the dialog's page, past the dialog's bounds: this measures the view, not the dialog.
    const auto bigPage = kestro::gui::ReleaseNotesModal::buildPage ({}, juce::Colours::white).replace ("<body></body>", "<body>" + makeNotes (kilobytes) + "</body>");

    report ("release notes", notesPage, measure (notesPage, rounds));
    report ("large page", bigPage, measure (bigPage, rounds));
    measureOpenToDrawn (rounds);

    const int hostileRounds = argc > 3 ? std::max (1, atoi (argv[3])) : 3;
    std::printf ("hostile notes in the release-notes dialog (900 x 600), median of %d:\n", hostileRounds);
    const juce::String only (argc > 4 ? argv[4] : "");
    for (const auto& shape : hostileShapes())
        if (juce::String (shape.name).contains (only))
            measureHostile (shape, hostileRounds);
    return 0;
}
