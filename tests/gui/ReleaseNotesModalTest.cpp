/*
 * Feeds ordinary and hostile release notes to the dialog and checks which of two forms they take:
 * HTML laid out by litehtml, or their source escaped as plain text. The choice has two stages. The
 * page builder turns down notes by their size, parsed tree and styles, and a worker process then
 * tries the layout of the others within limits, after which isDecided is true. Tests that judge
 * the outcome wait for that before they read pixels. The remaining tests cover the cleaning of
 * tags, what a page may load, links, and the end of the worker.
 */
#include "gui/dialogs/ReleaseNotesModal.h"
#include "htmlview/HtmlTestKit.h"
#include "platform/LimitedChild.h"
#include "support/FakeAccountServer.h"
#include "support/NotesShapes.h"
#include "support/PixelProbes.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <unistd.h>

using kestro::gui::ReleaseNotesModal;
using kestro::test::FakeAccountServer;

namespace
{
/** The worker's limits for notes that must show as HTML: the program's own, except that under
    the sanitizers, whose worker takes several times as long over the same notes, it gets time
    enough (the release bench shows the program's own time-out ample for the largest notes). */
kestro::gui::ReleaseNotesCheck::Limits limitsForHtml()
{
    kestro::gui::ReleaseNotesCheck::Limits limits;
    // A build where the address-space limit does not work is taken for a sanitized one.
    if (! kestro::platform::LimitedChild::addressSpaceLimitWorks())
    {
        // 21 processor seconds leave one second above the time-out of 20,000 ms.
        limits.timeoutMs = limits.acceptedBuildMs = 20000;
        limits.processorSeconds = 21;
    }
    return limits;
}

/** Sized as the overlay sizes it, and given the time its worker may take to answer. */
void openAndWait (ReleaseNotesModal& dialog)
{
    // A failed ASSERT ends this helper and not the test that called it, so the caller goes on with
    // an undecided dialog.
    dialog.setSize (900, 600);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return dialog.isDecided(); },
                                          20000));
}

// Counts the pixels of the text. The page background 1a1a1a has a brightness of about 0.1 (26 /
// 255) and stays well out of the count.
int brightPixels (ReleaseNotesModal& dialog)
{
    return kestro::test::countPixels (kestro::test::snapshot (dialog.getView()), dialog.getView().getLocalBounds(), [] (juce::Colour c)
                                      { return c.getBrightness() > 0.9f; });
}

TEST (ReleaseNotesModal, CleaningStripsLoadingAttributesOfTheListedTagsOnly)
{
    // Input and expected output. Tag names match in any case but only as a whole, so imgur,
    // sourceCode and link2 keep their attributes. A loading attribute goes together with the blank
    // before it, whether its value is in double quotes, single quotes or none. The href of an a
    // tag stays, and so does a tag that is not closed before the text ends.
    const std::pair<const char*, const char*> cases[] = {
        { R"(<IMG SRC="http://h/a.png" alt="Logo">)", R"(<IMG alt="Logo">)" },
        { R"(<Img Data-Src=x.png alt=y>)", R"(<Img alt=y>)" },
        { R"(<link href='http://h/s.css' rel="stylesheet">)", R"(<link rel="stylesheet">)" },
        { R"(<source srcset="a.webp 1x, b.webp 2x">)", R"(<source>)" },
        { R"(<script src=http://h/s.js></script>)", R"(<script></script>)" },
        { R"(<iframe src="http://h/"></iframe><video src=v.mp4></video><audio src=a.ogg></audio>)", R"(<iframe></iframe><video></video><audio></audio>)" },
        { R"(<img>)", R"(<img>)" },
        { R"(<img/>)", R"(<img/>)" },
        { R"(<imgur src="x"><sourceCode src="y"><link2 href="z">)", R"(<imgur src="x"><sourceCode src="y"><link2 href="z">)" },
        { R"(<a href="https://kestro.example/">shop</a>)", R"(<a href="https://kestro.example/">shop</a>)" },
        { R"(<link href=a.css><img src="b.png")", R"(<link><img src="b.png")" },
        { R"(<img src=a.png><p>text</p><img src='b.png' alt="two">)", R"(<img><p>text</p><img alt="two">)" },
        { R"(<p>Grüße <img src="ü.png" alt="ß"> für alle</p>)", R"(<p>Grüße <img alt="ß"> für alle</p>)" },
        { "", "" },
    };

    // The literals hold umlauts, and a juce::String made straight from a char pointer expects
    // plain ASCII, so both sides are read as UTF-8.
    for (const auto& [in, expected] : cases)
        EXPECT_EQ (ReleaseNotesModal::cleanReleaseNotes (juce::String::fromUTF8 (in)), juce::String::fromUTF8 (expected)) << in;
}

TEST (ReleaseNotesModal, CleaningLongAttributeValuesNeitherRecursesNorRebuildsPerTag)
{
    // An inline picture pasted by a content editor: one value far longer than a regular expression
    // engine can walk recursively, and many such tags in one text.
    const auto longValue = juce::String::repeatedString ("A", 200 * 1024);
    // Each long value has 204,800 characters. The last row has 1,048,576 open tags in 4 MB without
    // a closing bracket: a pass that looked for the end of the text from each of them would take a
    // time that grows with the square of the length.
    const struct
    {
        juce::String notes, cleaned;
    } rows[] = {
        { "<img alt=x src=\"data:image/png;base64," + longValue + "\">", "<img alt=x>" },
        { "<img src='" + longValue + "' alt=y>", "<img alt=y>" },
        { "<img src=" + longValue + " alt=z>", "<img alt=z>" },
        { "<p title=\"" + longValue + "\">kept</p>", "<p title=\"" + longValue + "\">kept</p>" },
        { juce::String::repeatedString ("<img src=a alt=b>", 2000), juce::String::repeatedString ("<img alt=b>", 2000) },
        // Tags left open, each found open once and not read to the end of the text again.
        { juce::String::repeatedString ("<img", 1024 * 1024), juce::String::repeatedString ("<img", 1024 * 1024) },
    };

    for (const auto& row : rows)
    {
        // Only the first 40 characters, as the rows run to megabytes.
        SCOPED_TRACE (row.notes.substring (0, 40));
        EXPECT_EQ (ReleaseNotesModal::cleanReleaseNotes (row.notes), row.cleaned);

        ReleaseNotesModal dialog (row.notes);
        // There is no wait here: the page must hold a document as soon as the dialog is
        // constructed, before its worker has answered.
        EXPECT_NE (dialog.getPage().getDocument(), nullptr);
    }
}

// Counts strongly red pixels. The thresholds let in red that is slightly blended at the edges of
// letters, but neither white text nor the dark background.
int countRed (const juce::Image& image)
{
    return kestro::test::countPixels (image, image.getBounds(), [] (juce::Colour c)
                                      { return c.getRed() > 200 && c.getGreen() < 60 && c.getBlue() < 60; });
}

// Asks bodyOf directly, without a dialog, and knows the plain form by the div it is wrapped in.
// Notes given to it must therefore not begin with that same div.
bool shownAsPlainText (const juce::String& notes)
{
    return ReleaseNotesModal::bodyOf (notes).startsWith ("<div style=\"white-space:pre-wrap\">");
}

TEST (ReleaseNotesModal, NotesShowAsHtmlOnlyWhileTheTreeReallyBuiltIsWithinTheBounds)
{
    const auto rep = [] (const char* piece, int times)
    { return juce::String::repeatedString (piece, times); };
    const auto floats = [&rep] (int n)
    { return rep ("<div style=\"float:left\">x</div>", n); };
    // An HTML parser opens formatting tags left open again in each new paragraph. 300 open b tags
    // over 300 paragraphs make some 90,000 elements out of a short text. Each b has its own
    // attribute value because the parser keeps no more than three identical ones for reopening.
    juce::String reopened ("<p>");
    for (int i = 0; i < 300; ++i)
        reopened << "<b a=" << i << ">";
    reopened << rep ("<p>x<div>", 300);
    // The names differ because a parser drops an attribute whose name the tag already has, and the
    // count would then stay at one.
    const auto attributes = [] (int n)
    {
        juce::String tag ("<p");
        for (int i = 0; i < n; ++i)
            tag << " data-" << i << "=" << i;
        return tag + ">x</p>";
    };
    // A parser adds the attributes of a repeated body or html tag to the one element it already
    // has. Three tags of 100 attributes each thus end as one element with 300, so the bound has to
    // be checked on the tree and not on each tag. The numbering by tag and position keeps the
    // names distinct.
    const auto mergedBodies = [] (int tags, int each, const char* name = "body")
    {
        juce::String html;
        for (int t = 0; t < tags; ++t)
        {
            html << "<" << name;
            for (int i = 0; i < each; ++i)
                html << " data-" << t << "-" << i;
            html << ">";
        }
        return html;
    };

    // The depth rows meet at 512 levels, html and body included. A span repeat adds a span and a
    // div, so 255 repeats give 2 + 510 = 512 and 256 give 514. A p or b repeat adds one div, and
    // the last div holds one more element: 2 + 509 + 1 = 512, and 513 with 510 repeats. In the
    // rows of boxes, the parser's own html, head and body count too, hence the 3 taken off the
    // bound.
    const struct
    {
        const char* name;
        juce::String notes;
        bool html;
    } rows[] = {
        { "flat paragraphs", rep ("<p>A paragraph of release notes, written flat.</p>", 500), true },
        { "lists, tables, unclosed items", "<ul><li>one<li>two</ul><table><tr><td>a<td>b<tr><td>c</table><p>one<p>two", true },
        { "<div> x 20,000", rep ("<div>", 20000), false },
        { "<b><i> x 10,000", rep ("<b><i>", 10000), false },
        // End tags the parser ignores, turns into new elements or reopens around: each repeat nests.
        { "<span><div></span> at the depth bound", rep ("<span><div></span>", 255), true },
        { "<span><div></span> past it", rep ("<span><div></span>", 256), false },
        { "<span><div></span> x 14,000", rep ("<span><div></span>", 14000), false },
        { "<p><div></p> at the depth bound", rep ("<p><div></p>", 509), true },
        { "<p><div></p> past it", rep ("<p><div></p>", 510), false },
        { "<p><div></p> x 20,000", rep ("<p><div></p>", 20000), false },
        { "<b><div></b> at the depth bound", rep ("<b><div></b>", 509), true },
        { "<b><div></b> past it", rep ("<b><div></b>", 510), false },
        { "<b><div></b> x 20,000", rep ("<b><div></b>", 20000), false },
        { "boxes at the bound", rep ("<p>x</p>", ReleaseNotesModal::maxParsedElements - 3), true },
        { "boxes past it", rep ("<p>x</p>", ReleaseNotesModal::maxParsedElements - 2), false },
        { "15,000 floats", floats (15000), false },
        { "a word at the bound", "<p>" + rep ("a", ReleaseNotesModal::maxWordLength) + "</p>", true },
        { "a word past it", "<p>" + rep ("a", ReleaseNotesModal::maxWordLength + 1) + "</p>", false },
        { "one 250,000-letter word", rep ("a", 250000), false },
        { "formatting reopened in every paragraph", reopened, false },
        { "thousands of parse errors", "<span>" + rep ("</x>", 3000), false },
        { "a tag of attributes at the bound", attributes (ReleaseNotesModal::maxAttributesPerTag), true },
        { "a tag of attributes past it", attributes (ReleaseNotesModal::maxAttributesPerTag + 1), false },
        { "body tags whose attributes, merged, are past it", rep ("<body class=notes>", 2) + "<p>x</p>" + mergedBodies (3, 100), false },
        { "html tags likewise", mergedBodies (3, 100, "html") + "<p>x</p>", false },
        { "a body tag repeated", "<body class=notes><p>x</p><body class=notes id=n>", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Rows at a bound and one past it stand in pairs, so a comparison that is off by one fails
        // one of the two.
        EXPECT_EQ (shownAsPlainText (row.notes), ! row.html);
    }
}

TEST (ReleaseNotesModal, NotesWhoseLayoutWouldMultiplyShowAsPlainText)
{
    // Opens all levels, puts the text in the innermost one and closes them again, so the tree is
    // as deep as levels says and no tag is left open.
    const auto nested = [] (const char* open, const char* close, int levels, const juce::String& inside = "Notes")
    { return juce::String::repeatedString (open, levels) + inside + juce::String::repeatedString (close, levels); };
    const auto tables = [&nested] (int levels)
    { return nested ("<table><tr><td>", "</td></tr></table>", levels); };

    juce::String words;
    for (int i = 0; i < 300; ++i)
        words << "word" << i << " ";
    juce::String writtenSpans ("<table><tr><th colspan=4>Changes</th></tr>");
    // Each pair of rows fills four columns: 1 + 2 + 1 in the first, and in the second the cell
    // reaching down from above plus three. With the heading that is 201 rows of 4, a grid of 804
    // cells.
    for (int row = 0; row < 100; ++row)
        writtenSpans << "<tr><td rowspan=2>1." << row << "</td><td colspan=2>fixed</td><td>x</td></tr><tr><td>a</td><td>b</td><td>c</td></tr>";
    writtenSpans << "</table>";
    const auto writtenTable = "<table><tr><th>Version</th><th>Changes</th></tr><tr><td>1.2</td><td>"
                              + nested ("<table><tr><td>", "</td></tr></table>", 1, words) + "</td></tr></table>";

    // Each table, cell, inline block or float lays out again what it holds, whatever made it one.
    const struct
    {
        // The cost grows by a factor with each level: at only two layouts a level, 16 levels would
        // lay out the innermost text 65,536 times. One-cell tables may therefore go 7 deep, but
        // only 5 when each cell also holds a float, which adds a factor of its own. The grid rows
        // differ in the same way: 40 rows of 200 columns are 8,000 cells and pass, 40 of 5,000 are
        // 200,000 and do not.
        const char* name;
        juce::String notes;
        bool html;
    } rows[] = {
        { "a table in a table, 300 words in it", writtenTable, true },
        { "one-cell tables 7 deep", tables (7), true },
        { "8 deep", tables (8), false },
        { "16 deep", tables (16), false },
        { "20 deep", tables (20), false },
        { "30 deep", tables (30), false },
        { "cells made by a style, 16 deep", nested ("<div style=\"display:table-cell\">", "</div>", 16), false },
        { "a style sheet making tables of divs", "<style>div{display:inline-table}</style>" + nested ("<div>", "</div>", 16), false },
        { "floats in cells, 5 deep", nested ("<table><tr><td><div style=\"float:left\">", "</div></td></tr></table>", 5), true },
        { "6 deep", nested ("<table><tr><td><div style=\"float:left\">", "</div></td></tr></table>", 6), false },
        { "inline blocks in cells, 6 deep", nested ("<table><tr><td><span style=\"display:inline-block\">", "</span></td></tr></table>", 6), false },
        { "16 deep, not shown", "<div style=\"display:none\">" + tables (16) + "</div><p>shown</p>", true },
        // A table's grid has a cell for every row and every column a span makes.
        { "40 rows of one cell spanning 5,000 columns", "<table>" + juce::String::repeatedString ("<tr><td colspan=5000>x</td></tr>", 40) + "</table>", false },
        { "40 rows of one cell spanning 200 columns", "<table>" + juce::String::repeatedString ("<tr><td colspan=200>x</td></tr>", 40) + "</table>", true },
        { "a written table with spans", writtenSpans, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Rows that expect HTML need the longer limits in a sanitized build, where a time-out
        // would turn them into plain text.
        ReleaseNotesModal dialog (row.notes, ReleaseNotesModal::lookupEmbeddedResource, ReleaseNotesModal::Trial::inWorker, limitsForHtml());
        openAndWait (dialog);
        // Means something only once the dialog is decided, which openAndWait has seen to.
        EXPECT_EQ (dialog.showsPlainText(), ! row.html);
        ASSERT_NE (dialog.getPage().getDocument(), nullptr);
        EXPECT_GT (brightPixels (dialog), 5) << "the notes show in either form";
    }
}

/** The largest written notes: the most elements allowed, flat, under a few hundred rules of the
    kinds written style sheets hold. */
juce::String largestWrittenNotesWithStyles (const juce::String& firstRules = {})
{
    // The caller's rules come first. No rule added after them sets the colour of a paragraph, so a
    // colour given here for p holds.
    juce::String css (firstRules + "h2 + p{margin-top:0} h2 ~ p{line-height:1.5}");
    for (int i = 0; i < 300; ++i)
    {
        // Fifty rules of each of six kinds. Most carry the number i in a class name, which keeps
        // them from being the same rule repeated.
        switch (i % 6)
        {
            case 0:
                css << ".notes h2.v" << i << " em{margin:0 0 " << i % 7 << "px}";
                break;
            case 1:
                // The sum gives numbers from 101 to 395, and three decimal digits are a valid
                // short hex colour.
                css << "ul.l" << i << " > li a, ol li a:hover{color:#" << 100 + i << "}";
                break;
            case 2:
                css << "h2.v" << i << " ~ p.c" << i << "{font-weight:600}";
                break;
            case 3:
                css << "p.n" << i << ":nth-child(odd), li:nth-child(2n+1){padding:" << i % 5 << "px}";
                break;
            case 4:
                css << "@media screen{.notes ul li em.e" << i << "{font-style:italic}}";
                break;
            default:
                css << "h2, h3, p, li{font-family:\"Funnel Sans\", Helvetica, Arial, sans-serif}";
                break;
        }
    }

    // Each round adds six elements, h2, p, em, ul and two li, so 300 rounds make 1,800 besides the
    // few around them.
    juce::String html ("<style>" + css + "</style><div class=notes>");
    for (int i = 0; i < 300; ++i)
        html << "<h2 class=v" << i << ">Version 1." << i << "</h2><p>Fixed <em>a</em> thing.</p><ul><li>one</li><li>two</li></ul>";
    return html + "</div>";
}

TEST (ReleaseNotesModal, StylesShowAsHtmlOnlyWhileMatchingThemIsWithinTheBound)
{
    const auto rep = [] (const char* piece, int times)
    { return juce::String::repeatedString (piece, times); };
    const auto styled = [] (const juce::String& css, const juce::String& body)
    { return "<style>" + css + "</style>" + body; };
    const auto nestedDivs = [&rep] (int levels)
    { return rep ("<div>", levels) + "x" + rep ("</div>", levels); };
    // Gives Face 0, Face 1 and so on, with a comma before each name but the first.
    const auto fontList = [] (int names)
    {
        juce::String list;
        for (int i = 0; i < names; ++i)
            list << (i > 0 ? ", " : "") << "Face " << i;
        return list;
    };
    // No element has any of these classes, yet every rule ends in p and so has to be tried on each
    // paragraph: 2,000 rules over 1,000 paragraphs are 2,000,000 attempts.
    juce::String manyRules;
    for (int i = 0; i < 2000; ++i)
        manyRules << ".c" << i << " p{color:red}";

    const auto demoNotes = juce::String ("<h3>What's new</h3><ul><li>Twelve new layered patches</li><li>Lower CPU use in the reverb</li></ul>"
                                         "<p>Read the <a href=\"https://kestro.example/manual\">manual</a>.</p>");

    // The q of the combinator rows stands after the paragraphs, or is absent, so the selectors
    // match nowhere and every way of choosing the elements between is tried. Three paragraphs out
    // of 120 can be chosen in 280,840 ways, out of 40 in 9,880. Four nested divs out of 70 can be
    // chosen in 916,895 ways, out of 20 in 4,845. The larger number of each pair is past the bound
    // and the smaller within it.
    const struct
    {
        const char* name;
        juce::String notes;
        bool html;
    } rows[] = {
        { "the demo's notes with a style sheet", styled ("h3{letter-spacing:1px} ul li{margin:0} a:hover{color:red}", demoNotes), true },
        { "a few hundred written rules over the most elements", largestWrittenNotesWithStyles(), true },
        // litehtml tries a combinator's left side on every element it reaches, without remembering.
        { "sibling combinators over 120 siblings", styled ("q ~ p ~ p ~ p{color:red}", rep ("<p>x</p>", 120) + "<q>x</q>"), false },
        { "sibling combinators over 40 siblings", styled ("q ~ p ~ p ~ p{color:red}", rep ("<p>x</p>", 40) + "<q>x</q>"), true },
        { "descendant combinators over 70 levels", styled ("q div div div div{color:red}", nestedDivs (70)), false },
        { "descendant combinators over 20 levels", styled ("q div div div div{color:red}", nestedDivs (20)), true },
        { ":nth-child over 1,900 siblings", styled (rep ("p:nth-child(2n+1){color:red} p:nth-last-of-type(3){color:blue}", 50), rep ("<p>x</p>", 1900)), false },
        { "twice", styled ("p:nth-child(2n+1){color:red} p:nth-last-of-type(3){color:blue}", rep ("<p>x</p>", 1900)), true },
        { "2,000 rules over 1,000 paragraphs", styled (manyRules, rep ("<p>x</p>", 1000)), false },
        { "style attributes are no rules", rep ("<p style=\"color:red;margin:0\">x</p>", 1900), true },
        { "five imports", styled (rep ("@import url(res://notes.css);", 5), "<p>x</p>"), false },
        { "one import", styled ("@import url(https://fonts.example/notes.css);", "<p>x</p>"), true },
        { "a font list of 1,000 names", styled ("p{font-family:" + fontList (1000) + "}", "<p>x</p>"), false },
        { "in a style attribute", "<p style=\"font:12px " + fontList (1000) + "\">x</p>", false },
        { "a written font list", styled ("p{font-family:\"Funnel Sans\", Helvetica, Arial, sans-serif}", "<p>x</p>"), true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Judges the page builder's own bounds; no layout is tried in this loop.
        EXPECT_EQ (shownAsPlainText (row.notes), ! row.html);
    }

    // The same notes once more through a dialog, with red paragraphs added. This shows that the
    // worker accepts them as well and that their style sheet reaches the pixels.
    ReleaseNotesModal dialog (largestWrittenNotesWithStyles ("p{color:#ff0000}"), ReleaseNotesModal::lookupEmbeddedResource, ReleaseNotesModal::Trial::inWorker, limitsForHtml());
    openAndWait (dialog);
    EXPECT_FALSE (dialog.showsPlainText());
    EXPECT_GT (countRed (kestro::test::snapshot (dialog.getView())), 50) << "the notes' own style applies";
}

TEST (ReleaseNotesModal, TheSizeBoundComesBeforeTheCleaning)
{
    // Small once cleaned, but the cleaning would read all of it.
    const auto picture = "<p>shown</p><img src=\"data:image/png;base64," + juce::String::repeatedString ("A", ReleaseNotesModal::maxParsedBytes) + "\">";
    // The value alone has as many characters as the bound, so with the tags around it the text is
    // over. Cleaned, it would be a short paragraph and an empty img.
    EXPECT_TRUE (shownAsPlainText (picture));
    // The same notes cut to 1,000 characters and closed again pass, so it was the size that turned
    // the long ones down.
    EXPECT_FALSE (shownAsPlainText (picture.substring (0, 1000) + "\">"));
}

TEST (ReleaseNotesModal, NotesPastTheParserBoundsShowAsPlainText)
{
    // 20,000 tags of 5 characters and 18 characters of text make 100,018.
    const auto deep = juce::String::repeatedString ("<div>", 20000) + "deep & <b>bold</b>";
    const auto page = ReleaseNotesModal::buildPage (deep, juce::Colours::white);
    EXPECT_TRUE (page.contains ("<div style=\"white-space:pre-wrap\">&lt;div&gt;&lt;div&gt;"));
    // The number in the closing note counts characters of the source, not of the escaped text, in
    // which a single bracket takes four.
    EXPECT_TRUE (page.endsWith ("<p>[" + juce::String (deep.length() - ReleaseNotesModal::maxPlainTextChars) + " more characters not shown]</p></body></html>"));

    // Too deep to be parsed, but with 600 * 3 + 18 = 1,818 characters short enough to be shown
    // without a cut.
    const auto shortDeep = juce::String::repeatedString ("<b>", 600) + "deep & <b>bold</b>";
    const auto shortPage = ReleaseNotesModal::buildPage (shortDeep, juce::Colours::white);
    EXPECT_TRUE (shortPage.endsWith ("&amp; &lt;b&gt;bold&lt;/b&gt;</div></body></html>")) << "shown whole";
    // 33 tags of three characters are 99, so the bracket that opens the next tag is the 100th and
    // the line break falls right after it. An escaped bracket counts as one character here.
    EXPECT_TRUE (shortPage.contains (juce::String::repeatedString ("&lt;b&gt;", 33) + "&lt;\nb&gt;")) << "a run without blanks is broken every 100 characters";

    const auto flat = juce::String::repeatedString ("<p>A paragraph of release notes, written flat.</p>", 1000);
    EXPECT_TRUE (ReleaseNotesModal::buildPage (flat, juce::Colours::white).contains ("<p>A paragraph")) << "written notes are parsed";

    // Each opens without a crash and shows its text.
    const struct
    {
        // The rows go past different bounds, among them depth, size, word length and attributes;
        // the 200 KB attribute is one that the cleaning removes.
        const char* name;
        juce::String notes;
    } rows[] = {
        { "20,000 deep", deep },
        { "4 MB flat", juce::String::repeatedString ("<p>Line of notes</p>", 4 * 1024 * 1024 / 19) },
        { "200 KB attribute", "<p>before</p><img src=\"data:image/png;base64," + juce::String::repeatedString ("A", 200 * 1024) + "\"><p>after</p>" },
        { "<span><div></span> x 14,000", juce::String::repeatedString ("<span><div></span>", 14000) },
        { "<p><div></p> x 20,000", juce::String::repeatedString ("<p><div></p>", 20000) },
        { "<b><div></b> x 20,000", juce::String::repeatedString ("<b><div></b>", 20000) },
        { "one 250,000-letter word", juce::String::repeatedString ("a", 250000) },
        { "7,500 floats", juce::String::repeatedString ("<div style=\"float:left\">x</div>", 7500) },
        { "4 MB of unclosed <img", juce::String::repeatedString ("<img", 1024 * 1024) },
        { "19,000 attributes", "<p" + juce::String::repeatedString (" a=1", 19000) + ">x</p>" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Made with the default limits, as either form will do: the row asks only for a document
        // of some height and visible text.
        ReleaseNotesModal dialog (row.notes);
        openAndWait (dialog);
        ASSERT_NE (dialog.getPage().getDocument(), nullptr);
        EXPECT_GT (dialog.getPage().getDocument()->height(), 20);
        EXPECT_GT (brightPixels (dialog), 20);
    }
}

/** The peak resident memory of this process, the dialog's program, since the last reset (which
    starts it again from the memory resident now). */
void resetPeak() { std::ofstream ("/proc/self/clear_refs") << "5"; }

// The kernel gives this figure in kB. getLargeIntValue reads the digits and stops at the unit, so
// 204800 kB comes out as 200.
double peakMiB()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    return status.fromFirstOccurrenceOf ("VmHWM:", false, false).trim().getLargeIntValue() / 1024.0;
}

/** What the process has open under the shared temporary folder. */
juce::StringArray openUnderTmp (int pid)
{
    juce::StringArray found;
    for (const auto& fd : juce::File ("/proc/" + juce::String (pid) + "/fd").findChildFiles (juce::File::findFiles, false))
    {
        // An entry under fd is a link to what is open. readlink writes no terminating zero, so the
        // text is built from the returned length. It returns -1 for an entry that has been closed
        // since the listing, and that entry is passed over.
        char target[4096];
        const auto length = ::readlink (fd.getFullPathName().toRawUTF8(), target, sizeof (target));
        if (length > 0 && juce::String::fromUTF8 (target, (int) length).startsWith ("/tmp/"))
            found.add (juce::String::fromUTF8 (target, (int) length));
    }
    return found;
}

// True when the process has no stat entry and also when it is a zombie, state Z. The state follows
// the program's name, which stands in brackets and may itself hold blanks or brackets, so the
// search starts after the last closing one.
bool processGone (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isEmpty() || stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

TEST (ReleaseNotesModal, HostileNotesShowAsPlainTextSoonAfterTheClickAndNeverReachTheProgram)
{
    // The worker is given 1.5 s. A sanitized program takes up to a second more to lay out the
    // plain text and take the verdict when the suite runs eight tests at once.
    const double shownWithinMs = kestro::platform::LimitedChild::addressSpaceLimitWorks() ? 2000.0 : 3000.0;
    for (const auto& shape : kestro::test::notes::hostile())
    {
        SCOPED_TRACE (shape.name);
        // Lowers the recorded peak to what is resident now. Without this the peak of an earlier
        // row would hide what the present one costs.
        resetPeak();
        const auto before = peakMiB();
        // Read before the dialog is constructed, as the checks made in its constructor are part of
        // what the user waits for.
        const auto clicked = juce::Time::getMillisecondCounterHiRes();
        ReleaseNotesModal dialog (shape.notes);
        // Waits up to 20 seconds, far more than is allowed, so that a slow row fails on its
        // measured time below and not on an undecided dialog.
        openAndWait (dialog);
        const auto shownAfterMs = juce::Time::getMillisecondCounterHiRes() - clicked;

        EXPECT_TRUE (dialog.showsPlainText());
        EXPECT_LT (shownAfterMs, shownWithinMs);
        EXPECT_GT (brightPixels (dialog), 20) << "the text shows";
        // What the notes cost the program, not what the sanitizer's allocator keeps of the rows
        // before (the running program's own figure is the walk's to check).
        EXPECT_LT (peakMiB() - before, 64.0);
        // The total is checked only without a sanitizer, whose own bookkeeping would count towards
        // it.
        if (kestro::platform::LimitedChild::addressSpaceLimitWorks())
            EXPECT_LT (peakMiB(), 400.0);
    }
}

TEST (ReleaseNotesModal, TheLargestOrdinaryNotesShowAsHtml)
{
    for (const auto& shape : kestro::test::notes::largestOrdinary())
    {
        SCOPED_TRACE (shape.name);
        // The red heading tells the forms apart: as HTML it is drawn in red, while as plain text
        // its style would be printed as words in the text colour.
        ReleaseNotesModal dialog ("<h2 style=\"color:#ff0000\">Shown as written</h2>" + shape.notes, ReleaseNotesModal::lookupEmbeddedResource, ReleaseNotesModal::Trial::inWorker, limitsForHtml());
        openAndWait (dialog);
        EXPECT_FALSE (dialog.showsPlainText());
        EXPECT_GT (countRed (kestro::test::snapshot (dialog.getView())), 50) << "the heading's own colour";
    }
}

/** Notes that keep litehtml busy for a minute: its worker is still at them when looked at. */
juce::String slowNotes() { return kestro::test::notes::slowest(); }

TEST (ReleaseNotesModal, AWorkerKilledMidLayoutShowsPlainTextAndLeavesNothing)
{
    ReleaseNotesModal dialog (slowNotes());
    dialog.setSize (900, 600);
    // A process id above 0 means that the worker has been started.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return dialog.getWorkerProcessId() > 0; }));
    const auto worker = dialog.getWorkerProcessId();
    // Long enough for the worker to have started on the notes.
    kestro::test::pumpFor (300);
    // If the worker had already answered, the kill below would prove nothing about a layout broken
    // off midway.
    EXPECT_FALSE (dialog.isDecided());
    // Neither side may hold a file in the temporary folder while the notes are being tried, as a
    // killed worker could not remove it.
    EXPECT_TRUE (openUnderTmp (worker).isEmpty()) << openUnderTmp (worker).joinIntoString (", ");
    EXPECT_TRUE (openUnderTmp (getpid()).isEmpty()) << openUnderTmp (getpid()).joinIntoString (", ");

    // A result of 0 shows that the process was still there to receive the signal. SIGKILL cannot
    // be caught, so the worker has no chance to report its end.
    ASSERT_EQ (::kill (worker, SIGKILL), 0);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return dialog.isDecided(); }));
    EXPECT_TRUE (dialog.showsPlainText());
    EXPECT_GT (brightPixels (dialog), 20);
    // processGone also accepts a zombie. The next check is stricter, since a zombie keeps its
    // folder under /proc until its parent has waited for it.
    EXPECT_TRUE (processGone (worker)) << "reaped";
    EXPECT_FALSE (juce::File ("/proc/" + juce::String (worker)).exists()) << "no zombie";
}

TEST (ReleaseNotesModal, ClosingTheDialogEndsItsWorkerAtOnce)
{
    // Kept outside the block, so that the id can still be looked up after the dialog's destructor
    // has run.
    int worker = 0;
    {
        ReleaseNotesModal dialog (slowNotes());
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return dialog.getWorkerProcessId() > 0; }));
        worker = dialog.getWorkerProcessId();
        kestro::test::pumpFor (100);
    }
    // Checked without pumping the loop: the destructor itself must end the worker and wait for it,
    // or its folder under /proc would still be there.
    EXPECT_FALSE (juce::File ("/proc/" + juce::String (worker)).exists());
}

TEST (ReleaseNotesModal, PageCarriesTheTextColourAndTheCleanedBody)
{
    const auto page = ReleaseNotesModal::buildPage ("<p>Fixed <img src=x.png></p>", juce::Colours::white);
    EXPECT_TRUE (page.startsWith ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;padding:0;background:#1A1A1A;color:#FFFFFF;"));
    // The src is gone from the img tag while the rest of the notes stands unchanged between the
    // body tags.
    EXPECT_TRUE (page.endsWith ("<body><p>Fixed <img></p></body></html>"));
    EXPECT_TRUE (ReleaseNotesModal::buildPage ("", juce::Colour (0x800a0b0c)).contains ("color:#0A0B0C;")) << "alpha dropped";
    // Empty notes give an empty body, with no placeholder text.
    EXPECT_TRUE (ReleaseNotesModal::buildPage ("", juce::Colours::white).endsWith ("<body></body></html>"));
}

TEST (ReleaseNotesModal, EmbeddedResourcesAreFoundByTheirOriginalFileName)
{
    EXPECT_GT (ReleaseNotesModal::lookupEmbeddedResource ("icon.png").getSize(), 0u);
    // Two resources whose names differ only in case must be told apart. Were neither found, both
    // results would be empty blocks and equal, so this check also proves that at least one exists.
    EXPECT_NE (ReleaseNotesModal::lookupEmbeddedResource ("close.svg"), ReleaseNotesModal::lookupEmbeddedResource ("Close.svg"));
    EXPECT_EQ (ReleaseNotesModal::lookupEmbeddedResource ("icon_png").getSize(), 0u) << "resource names are not file names";
    // A name that is not embedded gives an empty block and is not tried as a path on the disk.
    EXPECT_EQ (ReleaseNotesModal::lookupEmbeddedResource ("../../etc/passwd").getSize(), 0u);
}

//==============================================================================

TEST (ReleaseNotesModal, LoadsNothingButEmbeddedResourcesWhateverTheNotesSay)
{
    FakeAccountServer server;
    const auto png = kestro::test::html::pngOf (24, 12, juce::Colours::red);
    const std::string pngBytes ((const char*) png.getData(), png.getSize());
    server.route ("", "/", [pngBytes] (const FakeAccountServer::Request& r)
                  {
                      // A style sheet that is fetched asks for a picture in turn, and anything
                      // else is answered with a red picture, so whatever a page loads shows up as
                      // a request, as red pixels or as both.
                      if (r.path.endsWith (".css"))
                          return FakeAccountServer::Reply::text (200, "body{background-image:url(/css.png)}", "text/css");
                      return FakeAccountServer::Reply::bytes (200, pngBytes, "image/png"); });
    const auto h = server.baseUrl();

    kestro::test::html::TempFolder local;
    const auto redFile = local.getFile().getChildFile ("red.png");
    ASSERT_TRUE (redFile.replaceWithData (png.getData(), png.getSize()));
    const auto fileUrl = juce::URL (redFile).toString (false);
    const auto cssFile = local.getFile().getChildFile ("red.css");
    // The local style sheet points to the red file, so importing it would be visible although no
    // request reaches the server.
    ASSERT_TRUE (cssFile.replaceWithText ("body{background-image:url(" + fileUrl + ")}"));

    // Each row would load something through a page without the dialog's policy; the ones marked
    // get past the cleaning pass too.
    const struct
    {
        juce::String notes;
        // True when the loading part is still there after cleaning, so that only the dialog's
        // loading policy can stop it. The rows with false are stopped by the cleaning itself.
        bool passesCleaning;
    } rows[] = {
        { "<style>@import url(" + h + "/g.css);</style>", true },
        { "<p style=\"background-image:url(" + h + "/f.png)\">styled</p>", true },
        { "<style>li{list-style-image:url(" + h + "/h.png)}</style><ul><li>item</li></ul>", true },
        { "<table><tr><td background=\"" + h + "/e.png\">cell</td></tr></table>", true },
        { "<img alt=\">\" src=\"" + h + "/b.png\">", true },
        { "<img/src=\"" + h + "/c.png\">", true },
        { "<image src=\"" + h + "/d.png\">", true },
        { "<base href=\"" + h + "/base/\"><p style=\"background-image:url(rel.png)\">relative</p>", true },
        { "<link rel=stylesheet href=\"" + h + "/l.css\"><link rel=stylesheet href=" + h + "/l2.css>", false },
        { "<script src=\"" + h + "/s.js\"></script>", false },
        { "<p style=\"background-image:url(" + fileUrl + ")\">file</p>", true },
        { "<style>@import url(" + juce::URL (cssFile).toString (false) + ");</style>", true },
        { "<img src=\"" + fileUrl + "\">", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.notes);
        const auto before = server.requests().size();

        if (row.passesCleaning)
        {
            // A counter-check: the same page in a plain view of the size of the dialog's own must
            // load something, or the row could not show that the policy holds anything back.
            kestro::test::html::ViewAndPage plain (494, 280);
            plain.page->loadFromString (ReleaseNotesModal::buildPage (row.notes, juce::Colours::white));
            // Local files cause no request, so red pixels count as loading too.
            const bool loaded = kestro::test::pumpUntil ([&]
                                                         { return server.requests().size() > before || countRed (plain.snapshot()) > 0; },
                                                         3000);
            ASSERT_TRUE (loaded) << "the row loads nothing even without the policy";
        }

        // Taken after the counter-check, whose requests must not be held against the dialog.
        const auto afterPlain = server.requests().size();
        // Collects each name the dialog asks for. It is declared outside the block because the
        // lookup writes to it for as long as the dialog lives.
        juce::StringArray looked;
        {
            // The div in front shows a picture that is embedded, so a dialog that loaded nothing
            // at all would fail as well.
            ReleaseNotesModal dialog (
                "<div style=\"width:24px;height:12px;background-image:url(res://notes-test-red.png)\"></div>" + row.notes,
                [&] (const juce::String& name)
                {
                                          looked.add (name);
                                          return name == "notes-test-red.png" ? png : juce::MemoryBlock(); },
                ReleaseNotesModal::Trial::inWorker,
                limitsForHtml());
            openAndWait (dialog);
            // The new size and the pump that follows give the page another layout and paint, in
            // which a late load could show.
            dialog.setSize (800, 500);
            kestro::test::pumpFor (50);
            const auto shot = kestro::test::snapshot (dialog);
            kestro::test::pumpFor (100);

            EXPECT_EQ (server.requests().size(), afterPlain);
            // The embedded picture covers exactly 288 pixels. One red pixel more would come from
            // something the notes had loaded.
            EXPECT_EQ (countRed (shot), 24 * 12) << "only the embedded image shows";
        }
        // The page may ask for the same resource more than once, which is allowed; what counts is
        // that no other name turns up.
        looked.removeDuplicates (false);
        EXPECT_EQ (looked, juce::StringArray ("notes-test-red.png")) << "the only local read";
    }
}

TEST (ReleaseNotesModal, FollowsNoLinkAndReloadsAtTheTopWhenTheLookChanges)
{
    juce::String notes = "<p><a href=\"res://other.html\" style=\"display:block\">Visit the shop</a></p>";
    // Sixty lines are far more than the view's height of 280, so there is something to scroll.
    for (int i = 0; i < 60; ++i)
        notes << "<p>Line " << i << "</p>";

    // Declared before the dialog and so destroyed after it, as the dialog still uses it at the end
    // of the test.
    juce::LookAndFeel_V4 other;
    other.setColour (ReleaseNotesModal::textColourId, juce::Colours::yellow);
    ReleaseNotesModal dialog (notes, ReleaseNotesModal::lookupEmbeddedResource, ReleaseNotesModal::Trial::inWorker, limitsForHtml());
    openAndWait (dialog);
    dialog.setSize (1265, 1100);
    auto& view = dialog.getView();
    EXPECT_EQ (dialog.getTitle().getText(), "Release Notes");
    // The box is centred as for any dialog: (1265 - 544) / 2 = 360 and (1100 - 376) / 2 = 362. The
    // 376 less the 76 above the content leave 300, and the view keeps 10 free above and below and
    // 25 at each side: 280 by 494.
    EXPECT_EQ (dialog.getBoxBounds(), juce::Rectangle<int> (360, 362, 544, 376));
    EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (25, 10, 494, 280));
    EXPECT_TRUE (view.getVerticalScrollBar().isVisible());

    const auto before = dialog.getPage().getDocument();
    // The link is a block in the first line, so a click near the top left corner hits it.
    kestro::test::html::click (view, 20, 8);
    kestro::test::pumpFor (50);
    // The same document object means that the page was neither replaced nor loaded again.
    EXPECT_EQ (dialog.getPage().getDocument(), before);

    view.getVerticalScrollBar().setCurrentRangeStart (200.0);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return view.getScrollPosition().y == 200; },
                                          2000));

    // The text colour is written into the page's style sheet, so a new look needs a newly built
    // page. That happens within this call, and the new page starts at the top.
    dialog.setLookAndFeel (&other);
    EXPECT_NE (dialog.getPage().getDocument(), before);
    EXPECT_EQ (view.getScrollPosition().y, 0);
    const auto yellowText = kestro::test::countPixels (kestro::test::snapshot (view), view.getLocalBounds(), [] (juce::Colour c)
                                                       { return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() < 60; });
    EXPECT_GT (yellowText, 50);
}

TEST (ReleaseNotesModal, LinksAreDrawnAsLinksWithAHandOverThemAndNotFollowed)
{
    // The demo catalog's notes.
    ReleaseNotesModal dialog ("<h3>What's new</h3><ul><li>Twelve new layered patches</li><li>Lower CPU use in the reverb</li>"
                              "<li>Fixed: sustain pedal stuck after preset change</li></ul><p>Read the <a href=\"https://kestro.example/manual\">manual</a>.</p>",
                              ReleaseNotesModal::lookupEmbeddedResource,
                              ReleaseNotesModal::Trial::inWorker,
                              limitsForHtml());
    openAndWait (dialog);
    kestro::test::saveTestPicture (kestro::test::snapshotOn (dialog, juce::Colour (0xff303030)), "release-notes", "release-notes-link.png");
    auto& view = dialog.getView();
    const auto link = kestro::test::html::find (dialog.getPage(), "a");
    ASSERT_NE (link, nullptr);
    // The link holds a single child, its text, whose place stands for the link's below.
    ASSERT_EQ (link->get_children_count(), 1u);
    const auto word = link->get_child (0)->get_placement(); // the link's own box is not placed
    const juce::Rectangle<int> linkArea (word.x, word.y, word.width, word.height);
    const auto shot = kestro::test::snapshot (view);

    // The default style sheet's link colour, not the text's, with an underline: a row of it
    // nearly as wide as the word, below the letters.
    const auto linkColour = [] (juce::Colour c)
    { return c.getBlue() > 150 && c.getBlue() > c.getRed() + 60; };
    EXPECT_GT (kestro::test::countPixels (shot, linkArea, linkColour), 40);
    int widestRow = 0;
    // Starts at the middle of the word and goes two rows past its box, where an underline may lie.
    // Rows through the letters have gaps between the strokes, so only a line reaches three
    // quarters of the width.
    for (int y = linkArea.getCentreY(); y < linkArea.getBottom() + 2; ++y)
        widestRow = std::max (widestRow, kestro::test::countPixels (shot, { linkArea.getX(), y, linkArea.getWidth(), 1 }, linkColour));
    EXPECT_GT (widestRow, linkArea.getWidth() * 3 / 4) << "underlined";
    EXPECT_EQ (kestro::test::countPixels (shot, { 0, linkArea.getY(), linkArea.getX(), linkArea.getHeight() }, linkColour), 0)
        << "the text before it keeps the text colour";

    view.mouseMove (kestro::test::html::mouseAt (view, linkArea.getCentreX(), linkArea.getCentreY()));
    EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    // 20 pixels to the left is the plain text before the link, where the view leaves the cursor to
    // its parent.
    view.mouseMove (kestro::test::html::mouseAt (view, linkArea.getX() - 20, linkArea.getCentreY()));
    EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::ParentCursor));

    const auto before = dialog.getPage().getDocument();
    kestro::test::html::click (view, linkArea.getCentreX(), linkArea.getCentreY());
    kestro::test::pumpFor (50);
    EXPECT_EQ (dialog.getPage().getDocument(), before) << "a link is never followed";
}

TEST (ReleaseNotesModal, SnapshotOfSampleNotes)
{
    // The notes hold accented letters, so the literal is read as UTF-8. They mix the headings,
    // lists, link and picture tag of ordinary notes.
    ReleaseNotesModal dialog (juce::String::fromUTF8 ("<h1>Corvane 1.3.0</h1><p>This update brings a cleaner sound engine and faster loading.</p>"
                                                      "<h2>New</h2><ul><li>Forty new factory presets</li><li>MIDI learn for every macro</li></ul>"
                                                      "<h2>Fixed</h2><ol><li>Crackles when the buffer size changed</li><li>Preset names with accents: Grüße, Café</li></ol>"
                                                      "<h3>Known issues</h3><p>See <a href=\"https://kestro.example/corvane\">the product page</a> for details.</p>"
                                                      "<p><img src=\"http://127.0.0.1:9/tracker.png\" alt=\"\">Thanks for updating.</p>"),
                              ReleaseNotesModal::lookupEmbeddedResource,
                              ReleaseNotesModal::Trial::inWorker,
                              limitsForHtml());
    openAndWait (dialog);
    const auto shot = kestro::test::snapshotOn (dialog, juce::Colour (0xff303030));
    const auto file = kestro::test::saveTestPicture (shot, "release-notes", "release-notes-dialog.png");
    EXPECT_TRUE (file.existsAsFile());

    // The view's bounds are relative to the content area, while the picture shows the whole
    // dialog, so they are moved by the content area's position.
    const auto view = dialog.getView().getBounds() + dialog.getContentArea().getPosition();
    EXPECT_TRUE (kestro::test::pixelIs (shot, view.getRight() - 20, view.getBottom() - 4, juce::Colour (0xff1a1a1a))) << "the page background";
    // The first 100 rows of the view hold the main heading, enough to show that the text is drawn
    // in white.
    EXPECT_GT (kestro::test::countPixels (shot, view.withHeight (100), [] (juce::Colour c)
                                          { return c.getBrightness() > 0.9f; }),
               100)
        << "white text";
}
} // namespace
