/*
 * Builds release notes as HTML strings, both ordinary ones and ones that cost a renderer far too
 * much. Small helpers repeat and nest pieces for the extreme shapes, while written() and
 * writtenStyleSheet() imitate real notes and changelog() joins the two. largestOrdinary() and
 * hostile() return the two groups as named shapes that a test can loop over. Nothing is random:
 * the same arguments give the same text.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace kestro::test::notes
{
inline juce::String repeated (const char* piece, int times) { return juce::String::repeatedString (piece, times); }

// With "(" and ")" and two levels this gives "((x))". The closing piece is repeated as it stands,
// so one that ends several elements must name them innermost first.
inline juce::String nested (const char* open, const char* close, int levels, const juce::String& inside = "x")
{
    return repeated (open, levels) + inside + repeated (close, levels);
}

/** Release-notes-like HTML of about this size: headings, paragraphs with inline markup, lists and
    a table now and then. 100 KB make about 2,100 elements. */
inline juce::String written (int kilobytes)
{
    static const char* const words[] = { "kestro", "patch", "sample", "velocity", "layer", "loop", "release", "attack", "fixed", "improved", "reverb", "preset", "browser", "tempo", "sustain", "pedal", "filter", "envelope", "stereo", "latency" };
    // Built as a std::string: a juce::String grown by thousands of appends reallocates at each.
    std::string html;
    juce::uint32 h = 12345;
    const auto word = [&]
    {
        // Unsigned arithmetic wraps, which the generator relies on. The high half picks the word
        // because the low bits of such a generator repeat after a few steps. From the start value
        // the first step gives 87628868, whose high half is 1337, and 1337 % 20 = 17 picks
        // "envelope". The 20 must match the number of words.
        h = h * 1664525u + 1013904223u;
        return std::string (words[(h >> 16) % 20]);
    };

    // The size is checked between sections, so the page ends with a whole section and is a little
    // larger than asked for. Zero kilobytes give an empty string.
    for (int section = 0; html.size() < (size_t) kilobytes * 1024; ++section)
    {
        html += "<h2>Version 1." + std::to_string (section) + "</h2><p>";
        for (int i = 0; i < 60; ++i)
        {
            const auto w = word();
            html += (i % 13 == 0 ? "<b>" + w + "</b>" : w) + " ";
        }
        html += "</p><ul>";
        for (int i = 0; i < 5; ++i)
        {
            // The words are drawn one after another before they are joined: inside a single sum
            // the order of the calls would be up to the compiler, and so would the page.
            const auto a = word(), b = word(), c = word();
            html += "<li>" + a + " " + b + " " + c + "</li>";
        }
        html += "</ul>";
        if (section % 4 == 0)
        {
            const auto a = word(), b = word();
            html += "<table><tr><td>" + a + "</td><td>" + b + "</td></tr><tr><td>1.0</td><td>2.0</td></tr></table>";
        }
    }
    return juce::String (html);
}

/** A style sheet of the kinds of rules written notes hold. */
inline juce::String writtenStyleSheet (int rules)
{
    std::string css ("h2 + p{margin-top:0} h2 ~ p{line-height:1.5}");
    for (int i = 0; i < rules; ++i)
    {
        // Numbered classes keep the rules distinct, and written() sets no classes, so those
        // selectors have to be tested but match nothing. The colour 100 + i stays a valid
        // three-digit one up to i = 899; with 600 rules the last is #697.
        const auto n = std::to_string (i);
        if (i % 4 == 0)
            css += ".notes h2.v" + n + " b{margin:0}";
        else if (i % 4 == 1)
            css += "ul.l" + n + " > li b, ol li b:hover{color:#" + std::to_string (100 + i) + "}";
        else if (i % 4 == 2)
            css += "@media screen{h2.v" + n + " ~ p.c" + n + "{font-weight:600}}";
        else
            css += "p.n" + n + ":nth-child(odd), li:nth-child(2n+1){padding:1px}";
    }
    return "<style>" + juce::String (css) + "</style>";
}

/** The largest ordinary notes: a changelog of about 1,450 elements under written rules. */
inline juce::String changelog (int rules) { return writtenStyleSheet (rules) + "<div class=notes>" + written (66) + "</div>"; }

struct Shape
{
    // A bare pointer whose text is not copied: use a string literal, or text that outlives the
    // shape.
    const char* name;
    juce::String notes;
};

/** Notes of the sizes written notes reach, which must show as HTML. */
inline std::vector<Shape> largestOrdinary()
{
    return {
        { "changelog under 300 written rules", changelog (300) },
        { "changelog under 600 written rules", changelog (600) },
        { "plain 100 KB page", written (100) },
    };
}

/** 17 nested @media around q ~ p ~ p ~ p over 500 siblings: 4 KB that keep litehtml busy for a minute. */
inline juce::String slowest()
{
    // The rule wants a q before the paragraphs, but the only q comes last, so no paragraph
    // matches. A matcher that backtracks tries the pairs of earlier paragraphs before it gives up:
    // for the 500th that is 499 * 498 / 2 = 124,251 pairs, and the rule sits inside 17 media
    // blocks.
    return "<style>" + repeated ("@media all{", 17) + "q ~ p ~ p ~ p{color:red}" + repeated ("}", 17) + "</style>" + repeated ("<p>x</p>", 500) + "<q>x</q>";
}

/** Notes that would take litehtml seconds to minutes or gigabytes, or past a quick bound. */
inline std::vector<Shape> hostile()
{
    const auto styled = [] (const juce::String& css, const juce::String& body)
    { return "<style>" + css + "</style>" + body; };
    const auto inMedia = [] (int levels, const juce::String& rule)
    { return repeated ("@media all{", levels) + rule + repeated ("}", levels); };
    const auto paragraphs = repeated ("<p>x</p>", 1900);
    // Three names give "Face0,Face1,Face2".
    const auto fontList = [] (int names)
    {
        std::string list;
        for (int i = 0; i < names; ++i)
            list += (i > 0 ? ",Face" : "Face") + std::to_string (i);
        return juce::String (list);
    };
    // The attributes string starts inside an opening p and stays unclosed through its loop; the
    // list below adds the closing bracket.
    std::string manyRules, generated, sizes, attributes ("<p"), reopened ("<p>"), bodies;
    for (int i = 0; i < 10000; ++i)
        manyRules += ".c" + std::to_string (i) + " p{color:red}";
    for (int i = 0; i < 250; ++i)
        generated += std::string ("p") + (i % 2 == 0 ? "::before" : "::after") + "{content:\"one two three four five six seven eight\"}";
    // The sizes run from 4 to 1903 pixels, so no two paragraphs can share a font of the same size.
    for (int i = 0; i < 1900; ++i)
        sizes += "<p style=\"font-size:" + std::to_string (4 + i) + "px\">x</p>";
    for (int i = 0; i < 19000; ++i)
        attributes += " a" + std::to_string (i);
    // HTML parsers reopen at most three identical formatting elements, so a different attribute
    // value on each makes all 1,000 count.
    for (int i = 0; i < 1000; ++i)
        reopened += "<b a=" + std::to_string (i) + ">";
    // Parsers add the attributes of a repeated body to the first one. No name occurs twice, so
    // they add up to 110 * 250 = 27,500.
    for (int t = 0; t < 110; ++t)
    {
        bodies += "<body";
        for (int i = 0; i < 250; ++i)
            bodies += " d" + std::to_string (t) + "-" + std::to_string (i);
        bodies += ">";
    }

    // The counts in the names are written by hand and must change together with the code beside
    // them. The 4 MB, for instance, are 1024 * 1024 pieces of four characters.
    return {
        { "17 nested @media around q ~ p ~ p ~ p, 500 siblings", slowest() },
        { "17 nested @media around q div div div div, 150 levels", styled (inMedia (17, "q div div div div{color:red}"), nested ("<div>", "</div>", 150)) },
        { "@media nested 8,000 deep", styled (inMedia (8000, "p{color:red}"), "<p>x</p>") },
        { "@media nested 19,000 deep", styled (inMedia (19000, "p{color:red}"), "<p>x</p>") },
        { "p:not( 20,000 classes ) over 1,900 paragraphs", styled ("p:not(" + repeated (".a", 20000) + "){color:red}", paragraphs) },
        { "10,000 attribute tests over 1,900 paragraphs", styled ("p:not(" + repeated ("[a]", 10000) + "){color:red}", paragraphs) },
        { "::before of 1,000 words over 1,900 paragraphs", styled ("p::before{content:\"" + repeated ("word ", 1000) + "\"}", paragraphs) },
        { "250 ::before and ::after rules over 1,900 paragraphs", styled (juce::String (generated), paragraphs) },
        // Earlier rounds.
        { "q ~ p ~ p ~ p over 500 siblings", styled ("q ~ p ~ p ~ p{color:red}", repeated ("<p>x</p>", 500) + "<q>x</q>") },
        { "q div div div div over 150 levels", styled ("q div div div div{color:red}", nested ("<div>", "</div>", 150)) },
        { "100 :nth-child rules over 1,900 siblings", styled (repeated ("p:nth-child(2n+1){color:red}", 100), paragraphs) },
        { "10,000 rules over 1,900 paragraphs", styled (juce::String (manyRules), paragraphs) },
        { "1,000 imports", styled (repeated ("@import url(res://icon.png);", 1000), "<p>x</p>") },
        { "20,000-name font list, 1,900 sizes", styled ("div{font-family:" + fontList (20000) + "}", "<div>" + juce::String (sizes) + "</div>") },
        { "200 rows of colspan=100000", "<table>" + repeated ("<tr><td colspan=100000>x</td></tr>", 200) + "</table>" },
        { "500 rowspans over 1,400 rows", "<table><tr>" + repeated ("<td rowspan=100000>x</td>", 500) + "</tr>" + repeated ("<tr></tr>", 1400) + "</table>" },
        { "one-cell tables 30 deep", nested ("<table><tr><td>", "</td></tr></table>", 30) },
        { "one-cell tables 16 deep", nested ("<table><tr><td>", "</td></tr></table>", 16) },
        { "floats in cells 8 deep", nested ("<table><tr><td><div style=\"float:left\">", "</div></td></tr></table>", 8) },
        { "<div> x 50,000", repeated ("<div>", 50000) },
        { "<span><div></span> x 14,000", repeated ("<span><div></span>", 14000) },
        { "7,500 floats", repeated ("<div style=\"float:left\">x</div>", 7500) },
        { "one word of 250,000 letters", repeated ("a", 250000) },
        { "4 MB of unclosed <img", repeated ("<img", 1024 * 1024) },
        { "1,000 formatting tags reopened 1,000 times", juce::String (reopened) + repeated ("<p>x<div>", 1000) },
        { "500 open spans, 60,000 stray end tags", repeated ("<span>", 500) + repeated ("</x>", 60000) },
        { "19,000 attributes", juce::String (attributes) + ">x</p>" },
        { "110 <body> tags of 250 attributes", juce::String (bodies) + "<p>x</p>" },
    };
}
} // namespace kestro::test::notes
