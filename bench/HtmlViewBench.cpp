// Parses, lays out and paints a generated page of about 100 KB through the HTML view, and for
// comparison lays out and paints the same words as one plain JUCE TextLayout at the same width.
// Prints the median time of each stage and the ratio of the whole page to the plain text (lower is
// better for the page).
//
//   bench_HtmlViewBench [kilobytes=100] [rounds=15]

#include "htmlview/Renderer.h"
#include "htmlview/WebPage.h"
#include "htmlview/WebView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

/** Release-notes-like HTML: headings, paragraphs with inline markup, lists and a table now and then. */
juce::String makePage (int kilobytes, juce::String& plainText)
{
    static const char* const words[] = { "kestro", "patch", "sample", "velocity", "layer", "loop", "release", "attack", "fixed", "improved" };
    juce::String html = "<html><head><style>td{border:1px solid #444;padding:2px} h2{color:#1a4d8f}</style></head><body>";
    juce::uint32 h = 12345;
    const auto word = [&]
    {
        h = h * 1664525u + 1013904223u;
        return juce::String (words[(h >> 16) % 10]);
    };

    for (int section = 0; html.getNumBytesAsUTF8() < (size_t) kilobytes * 1024; ++section)
    {
        html << "<h2>Version 1." << section << "</h2><p>";
        for (int i = 0; i < 60; ++i)
        {
            const auto w = word();
            plainText << w << " ";
            html << (i % 13 == 0 ? "<b>" + w + "</b>" : w) << " ";
        }
        html << "</p><ul>";
        for (int i = 0; i < 5; ++i)
            html << "<li>" << word() << " " << word() << " " << word() << "</li>";
        html << "</ul>";
        if (section % 4 == 0)
            html << "<table><tr><td>" << word() << "</td><td>" << word() << "</td></tr><tr><td>1.0</td><td>2.0</td></tr></table>";
    }
    return html + "</body></html>";
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    const int kilobytes = argc > 1 ? std::max (1, atoi (argv[1])) : 100;
    const int rounds = argc > 2 ? std::max (3, atoi (argv[2])) : 15;

    juce::String plain;
    const auto html = makePage (kilobytes, plain);

    juce_litehtml::WebView view;
    juce_litehtml::WebPage page;
    view.setSize (800, 600);
    view.setPage (&page);

    std::vector<double> parse, layout, paint, text;
    juce::Image canvas (juce::Image::ARGB, 800, 600, true);
    int docHeight = 0;

    for (int round = 0; round < rounds + 1; ++round) // the first round warms caches and is not counted
    {
        auto t0 = juce::Time::getMillisecondCounterHiRes();
        auto doc = litehtml::document::createFromUTF8 (html.toRawUTF8(), &view.getRenderer(), &page.getContext());
        auto t1 = juce::Time::getMillisecondCounterHiRes();
        doc->render (800);
        auto t2 = juce::Time::getMillisecondCounterHiRes();
        {
            juce::Graphics g (canvas);
            const juce_litehtml::Renderer::ScopedGraphics lend (view.getRenderer(), g);
            const litehtml::position clip (0, 0, 800, 600);
            doc->draw (reinterpret_cast<litehtml::uint_ptr> (&g), 0, 0, &clip);
        }
        auto t3 = juce::Time::getMillisecondCounterHiRes();
        docHeight = doc->height();
        doc.reset();

        auto t4 = juce::Time::getMillisecondCounterHiRes();
        {
            juce::AttributedString attributed (plain);
            attributed.setFont (juce::FontOptions (16.0f));
            juce::TextLayout textLayout;
            textLayout.createLayout (attributed, 784.0f);
            juce::Graphics g (canvas);
            textLayout.draw (g, { 8.0f, 8.0f, 784.0f, 584.0f });
        }
        auto t5 = juce::Time::getMillisecondCounterHiRes();

        if (round == 0)
            continue;
        parse.push_back (t1 - t0);
        layout.push_back (t2 - t1);
        paint.push_back (t3 - t2);
        text.push_back (t5 - t4);
    }

    std::vector<double> total;
    for (size_t i = 0; i < parse.size(); ++i)
        total.push_back (parse[i] + layout[i] + paint[i]);

    std::printf ("page: %.1f KB of HTML, laid out 800 px wide, %d px tall; %d rounds\n", html.getNumBytesAsUTF8() / 1024.0, docHeight, rounds);
    std::printf ("median ms: parse %.2f, layout %.2f, paint (first screen) %.2f, total %.2f\n", median (parse), median (layout), median (paint), median (total));
    std::printf ("plain TextLayout of the same words: %.2f ms; page / plain = %.2f\n", median (text), median (total) / median (text));
    return 0;
}
