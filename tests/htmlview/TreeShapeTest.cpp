/*
 * Checks the numbers TreeShape::measure gives for an HTML text: tree depth, elements, words,
 * attributes per tag, parse errors and style work. Most tests keep a table of texts with expected
 * values and send each through the local measure helper, which takes an optional budget. The
 * budget tests put a limit right at a text's own size and one below it, so an off-by-one shows.
 * Attribute counts are also compared with a tree that gumbo builds directly, walked by
 * mostAttributesParsed.
 */
#include "htmlview/TreeShape.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>
#include <gumbo.h>

#include <vector>

using juce_litehtml::TreeShape;

namespace
{
TreeShape measure (const juce::String& html, TreeShape::Budget budget = {})
{
    // The length is in UTF-8 bytes, not characters; a character count would cut the tail off a
    // text with accents or Chinese characters.
    return TreeShape::measure (html.toRawUTF8(), html.getNumBytesAsUTF8(), budget);
}

TEST (TreeShape, MeasuresTheTreeTheParserBuildsNotTheTagsWritten)
{
    // The expected numbers follow the HTML tree rules. In "<p><div></p>" the div closes the p, and
    // the stray end tag then makes an empty p inside the div: three elements a round, so 3 + 300 =
    // 303. Only the divs nest, which gives 2 + 100 levels and one more for the last p, 103. In
    // "<span><div></span>" the end tag is ignored, so both elements nest: 2 + 200 = 202.
    const auto rep = [] (const char* piece, int times)
    { return juce::String::repeatedString (piece, times); };

    // The root html element is level 1; head and body are made for every text.
    const struct
    {
        juce::String html;
        int depth, elements;
    } rows[] = {
        { "", 2, 3 },
        { "<p>a</p><p>b</p>", 3, 5 },
        { "<div><div><p>x</p></div></div>", 5, 6 },
        { "<ul><li>one<li>two<li>three</ul>", 4, 7 },
        { "<!-- <div><div><div> --><p>z</p>", 3, 4 },
        { "<script>if (a<b) { x = '<div><div>'; }</script><p>after</p>", 3, 5 },
        // End tags the tree-construction rules ignore, turn into new elements or reopen around.
        { rep ("<span><div></span>", 100), 202, 203 },
        { rep ("<p><div></p>", 100), 103, 303 },
        { rep ("<b><div></b>", 100), 103, 303 },
        { rep ("<div>", 5000), 5002, 5003 },
        { rep ("<p>flat</p>", 20000), 3, 20003 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.html.substring (0, 60));
        // The first limit must exceed the 40000 tags of the flat row, otherwise the text would be
        // refused and depth and elements would say nothing.
        const auto shape = measure (row.html, { 1 << 20, 1 << 20, 100 });
        EXPECT_TRUE (shape.complete);
        EXPECT_EQ (shape.depth, row.depth);
        EXPECT_EQ (shape.elements, row.elements);
    }
}

TEST (TreeShape, CountsWordsAsTheLayoutSplitsTheText)
{
    // Lengths are in characters: "Grüße," counts 6 although it takes 8 bytes. A tag boundary ends
    // a word, a no-break space does not, and each Chinese character is a word of its own, so the
    // mixed row gives ab, two single characters and cd. Its literal is split before "cd" because
    // C++ would otherwise read those letters as more hex digits of the escape.
    const struct
    {
        juce::String html;
        int words, longestWord;
    } rows[] = {
        { "", 0, 0 },
        { juce::String::fromUTF8 ("<p>Grüße, <b>Café</b>\tend\nx</p>"), 4, 6 },
        { "one<b>two</b>three", 3, 5 },
        { "a&nbsp;b &amp; c", 3, 3 },
        { juce::String::fromUTF8 ("ab\xe4\xb8\x80\xe4\xba\x8c"
                                  "cd"),
          4,
          2 },
        { "<style>p{background:url(" + juce::String::repeatedString ("A", 5000) + ")}</style><script>var x='" + juce::String::repeatedString ("B", 5000) + "';</script>ok", 1, 2 },
        { juce::String::repeatedString ("a", 250000), 1, 250000 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.html.substring (0, 60));
        const auto shape = measure (row.html);
        EXPECT_EQ (shape.words, row.words);
        EXPECT_EQ (shape.longestWord, row.longestWord);
    }
}

TEST (TreeShape, AParsePastItsBudgetStopsIncompleteAndHoldsNothing)
{
    // A few formatting elements reopened inside every new paragraph: a million nodes from 18 KB.
    juce::String reopened ("<p>");
    // The differing attribute values matter: the parser keeps at most three identical formatting
    // elements for reopening, so equal b tags would not pile up.
    for (int i = 0; i < 1000; ++i)
        reopened << "<b a=" << i << ">";
    reopened << juce::String::repeatedString ("<p>x<div>", 1000);

    // The text has only 1 + 1000 + 2000 = 3001 tags, far below the first limit, so it is the
    // growth of the tree during the parse that has to stop it.
    const auto stopped = measure (reopened, { 20000, 20000, 100 });
    EXPECT_FALSE (stopped.complete);
    EXPECT_EQ (stopped.elements, 0);

    const auto written = "<p>" + juce::String::repeatedString ("<b>x</b> ", 100) + "</p>";
    // The text has 2 + 200 = 202 tags, exactly the limit, which therefore still passes. Its tree
    // has html, head, body, one p and 100 b elements, 104 together.
    const auto small = measure (written, { 202, 2000, 100 });
    EXPECT_TRUE (small.complete) << "written notes stay well within a budget of their own size";
    EXPECT_EQ (small.elements, 104);

    EXPECT_FALSE (measure (written, { 201, 2000, 100 }).complete) << "more tags than the budget's: not parsed";
}

/** The most attributes the parser gave one element of its tree. */
int mostAttributesParsed (const juce::String& html)
{
    // The tree belongs to output and must be freed with the same options; html has to stay alive
    // until then because gumbo's nodes can point into the source text.
    auto* output = gumbo_parse_with_options (&kGumboDefaultOptions, html.toRawUTF8(), html.getNumBytesAsUTF8());
    int most = 0;
    // An explicit stack replaces recursion, so a deeply nested tree can't exhaust the call stack.
    // The visiting order doesn't matter for a maximum.
    std::vector<const GumboNode*> pending { output->root };

    while (! pending.empty())
    {
        const auto* node = pending.back();
        pending.pop_back();
        // The node's data is a union: v.element may be read only after the type says element or
        // template.
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        most = std::max (most, (int) node->v.element.attributes.length);
        for (unsigned int i = 0; i < node->v.element.children.length; ++i)
            pending.push_back (static_cast<const GumboNode*> (node->v.element.children.data[i]));
    }

    gumbo_destroy_output (&kGumboDefaultOptions, output);
    return most;
}

TEST (TreeShape, CountsNoFewerAttributesPerTagThanTheParserMakes)
{
    // Numbering starts at first so that several tags can carry different names. Repeated names
    // would be dropped when the parser merges tags, and the expected sums would not be reached:
    // three body tags of 100 need a0 to a299 to make 300.
    const auto names = [] (int n, const char* separator, int first = 0)
    {
        juce::String s;
        for (int i = first; i < first + n; ++i)
            s << "a" << i << separator;
        return s;
    };
    // The parser merges the attributes of every html tag into one element, and of every body tag.
    const auto tags = [&names] (const char* tag, int count, int attributes)
    {
        juce::String s;
        for (int i = 0; i < count; ++i)
            s << "<" << tag << " " << names (attributes, " ", i * attributes) << ">";
        return s;
    };

    // Where the parser reads text as a tag or a tag as text, the count takes the larger reading.
    const struct
    {
        const char* name;
        juce::String html;
        // In the comment row, a scan that honoured the quote after x= would run to the last quote
        // and find one attribute, while the parser ends the comment at --> and gives the p six.
        // The count must be six.
        int counted;
    } rows[] = {
        { "plain", "<p class=x id='y' title=\"z w\">t</p>", 3 },
        { "no blanks between quoted values", "<p a=\"1\"b='2'c=3>", 3 },
        { "slashes between names", "<p a/b/c/d>", 4 },
        { "a '>' inside a value", "<p a=\">\" " + names (5, " ") + ">", 6 },
        { "names holding '<' and quotes", "<p <a <b c\"d =e>", 3 },
        { "a quote opened in a comment", "<!-- <i x=\" --><p " + names (6, " ") + ">\"", 6 },
        { "a quote opened in a script", "<script>var s = '<i x=\"';</script><p " + names (7, " ") + ">\"", 7 },
        { "in a style element", "<style>p{}</style><b " + names (3, "\n") + ">", 3 },
        { "an end tag's, not kept", "</p " + names (4, " ") + ">", 4 },
        { "an unclosed tag", "<p " + names (9, " "), 9 },
        { "one tag of 2,000", "<p " + names (2000, " ") + ">", 2000 },
        { "body tags, merged", "<p>x</p>" + tags ("body", 3, 100), 300 },
        { "html tags, merged", tags ("HTML", 3, 100) + "<p>x</p>", 300 },
        { "html and body tags, each merged apart", tags ("html", 2, 50) + tags ("body", 2, 50), 100 },
        { "end tags, not merged", "<p>x</p>" + juce::String::repeatedString ("</body " + names (5, " ") + ">", 20), 5 },
        { "names beginning with body", tags ("bodyx", 3, 100), 100 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto shape = measure (row.html, { 1 << 20, 1 << 20, 100, 1 << 20 });
        EXPECT_EQ (shape.attributesPerTag, row.counted);
        // Counting too many is allowed, as for the end tag whose four attributes the parser drops.
        // Counting too few would let a tag past the budget.
        EXPECT_GE (shape.attributesPerTag, mostAttributesParsed (row.html));
    }
}

TEST (TreeShape, ATagWithMoreAttributesThanTheBudgetsIsNotParsed)
{
    juce::String tag ("<p");
    for (int i = 0; i < 300; ++i)
        tag << " a" << i;
    tag << ">x</p>";

    // The limit is inclusive: 300 attributes pass a budget of 300, and with 299 no tree is built.
    EXPECT_TRUE (measure (tag, { 100, 100000, 100, 300 }).complete);
    const auto past = measure (tag, { 100, 100000, 100, 299 });
    EXPECT_FALSE (past.complete);
    EXPECT_EQ (past.attributesPerTag, 300) << "counted no further than one past the budget";
    EXPECT_EQ (past.elements, 0);
}

TEST (TreeShape, ErrorsAreCountedUpToTheBudget)
{
    EXPECT_EQ (measure ("<!DOCTYPE html><p>fine</p>").errors, 0);
    // Each of the 50 stray end tags is an error, yet the count halts at 10. The doctype is there
    // because its absence would be an error too.
    EXPECT_EQ (measure ("<!DOCTYPE html>" + juce::String::repeatedString ("</x>", 50), { 10000, 10000, 10 }).errors, 10);
}

TEST (TreeShape, MeasuresTheStylesTheParserSees)
{
    // A hundred siblings give the ratios below their size. "p ~ p" has 100 * 99 / 2 = 4950
    // matching pairs, about 50 a paragraph, and "p ~ p ~ p" has 161700 chains, about 33 a pair.
    // The factors 40 and 20 stay under these, so the tests fix the growth and not an exact cost.
    const auto paragraphs = juce::String::repeatedString ("<p>x</p>", 100);
    const auto work = [&paragraphs] (const juce::String& style)
    { return measure (style + paragraphs).styleWork; };

    EXPECT_EQ (work (""), 0);
    EXPECT_EQ (work ("<!-- <style>p ~ p ~ p{}</style> -->"), 0) << "a comment";
    EXPECT_EQ (work ("<textarea><style>p ~ p ~ p{}</style></textarea>"), 0) << "text";
    EXPECT_GT (work ("<style>p{}</style>"), 100) << "tried on every element";
    // Inside svg a style element is parsed as ordinary markup, so the a becomes a child element
    // and the rule text lies one level deeper.
    EXPECT_GT (work ("<svg><style><a>p ~ p ~ p{}</a></style></svg>"), 100 * work ("<style>p{}</style>")) << "the text under a style element";

    // Each combinator multiplies by the elements it reaches.
    EXPECT_GT (work ("<style>p ~ p{}</style>"), 40 * work ("<style>p{}</style>"));
    EXPECT_GT (work ("<style>p ~ p ~ p{}</style>"), 20 * work ("<style>p ~ p{}</style>"));
    EXPECT_GT (work ("<style>p:nth-child(2n){}</style>"), 10 * work ("<style>p:first-child{}</style>"));
    EXPECT_LT (work ("<style>p ~ p ~ q{}</style>"), 3 * work ("<style>p{}</style>")) << "nothing matches on the right";
    EXPECT_GT (work ("<style>@media screen{p ~ p{}}</style>"), 40 * work ("<style>p{}</style>"));
    EXPECT_GT (work ("<style>p, p ~ p{}</style>"), work ("<style>p ~ p{}</style>"));
    EXPECT_LT (work ("<style>/* p ~ p{} */p{}</style>"), 3 * work ("<style>p{}</style>")) << "a comment";

    const auto nested = juce::String::repeatedString ("<div>", 40) + juce::String::repeatedString ("</div>", 40);
    // With 40 nested divs, "div div div" can pick 9880 chains of ancestors but the child form only
    // 38, so the descendant form must cost far more.
    EXPECT_GT (measure ("<style>div div div{}</style>" + nested).styleWork, 10 * measure ("<style>div > div > div{}</style>" + nested).styleWork);

    const struct
    {
        // A comma inside quotes doesn't split a name, so "A, B" counts once, and the font
        // shorthand is read for names as well as font-family.
        const char* html;
        int imports, fontNames;
    } rows[] = {
        { "<style>@import url(res://a.css);@IMPORT 'b.css';p{color:red}</style>", 2, 0 },
        { "<style>p{font-family:\"A, B\", C, serif}</style>", 0, 3 },
        { "<p style=\"font: 12px/1.2 A, B, C, D, serif\">x</p>", 0, 5 },
        { "<!-- <p style=\"font-family: A, B\"> -->", 0, 0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.html);
        const auto shape = measure (row.html);
        EXPECT_EQ (shape.styleImports, row.imports);
        EXPECT_EQ (shape.mostFontNames, row.fontNames);
    }
}
} // namespace
