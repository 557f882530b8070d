/*
 * Supplies one constant string of CSS that gives HTML elements their look before a page's own
 * styles are considered. It sets which elements are blocks, list items or table parts, which are
 * not shown, and their margins, fonts and link colours. The function keeps no state and does no
 * parsing, so a mistake in the text shows up where the sheet is parsed, not here.
 */
#include "htmlview/DefaultStyleSheet.h"

namespace juce_litehtml
{
// The returned pointer is to a string literal, so it stays valid for the whole run and the caller
// must not free it. Text up to the closing )css" is part of the sheet, so a C++ comment added
// inside would be read as CSS. Rules build on one another: blockquote gets display from the shared
// block rule and its margin from the next one, and a submit input takes width 80px in place of
// 150px but keeps height 22px. Heading margins in em follow the heading's own font size: under a
// 16px parent, h1 is 32px and its 0.67em margin is about 21px.
const char* defaultStyleSheet()
{
    // The usual default presentation of HTML, in the subset of CSS the layout engine reads; links
    // in blues that read on the view's dark backdrop.
    return R"css(
html { display: block; }
head, meta, title, link, style, script, template, noscript, base { display: none; }
body { display: block; margin: 8px; }

p { display: block; margin-top: 1em; margin-bottom: 1em; }
div, address, blockquote, center, figure, figcaption, form, hr, main, article, aside, footer, header, hgroup, nav, section, details, summary, fieldset, legend, dl, dt, dd
    { display: block; }
blockquote, figure { margin: 1em 40px; }
dl { margin-top: 1em; margin-bottom: 1em; }
dd { margin-left: 40px; }
center { text-align: center; }
hr { border: 1px inset; margin: 0.5em auto; color: gray; }

h1 { display: block; font-size: 2em; font-weight: bold; margin: 0.67em 0; }
h2 { display: block; font-size: 1.5em; font-weight: bold; margin: 0.83em 0; }
h3 { display: block; font-size: 1.17em; font-weight: bold; margin: 1em 0; }
h4 { display: block; font-weight: bold; margin: 1.33em 0; }
h5 { display: block; font-size: 0.83em; font-weight: bold; margin: 1.67em 0; }
h6 { display: block; font-size: 0.67em; font-weight: bold; margin: 2.33em 0; }

ul, menu, dir { display: block; list-style-type: disc; margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
ol { display: block; list-style-type: decimal; margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
li { display: list-item; }
ul ul, ol ul { list-style-type: circle; margin-top: 0; margin-bottom: 0; }
ol ol, ul ol, ul ul ul, ol ol ul, ol ul ul, ul ol ul { list-style-type: square; margin-top: 0; margin-bottom: 0; }

pre, xmp, listing, plaintext { display: block; white-space: pre; margin: 1em 0; font-family: monospace; }
code, kbd, samp, tt { font-family: monospace; }
b, strong { font-weight: bold; }
i, em, cite, var, dfn { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
small { font-size: smaller; }
big { font-size: larger; }
sub { vertical-align: sub; font-size: smaller; }
sup { vertical-align: super; font-size: smaller; }
nobr { white-space: nowrap; }

a:link { color: #5aa2ff; text-decoration: underline; cursor: pointer; }
a:visited { color: #b48cff; text-decoration: underline; cursor: pointer; }

img { display: inline-block; }
input { display: inline-block; width: 150px; height: 22px; }
input[type="submit"] { width: 80px; }
input[type="checkbox"] { width: 120px; }
button, select, textarea { display: inline-block; }

table { display: table; border-collapse: separate; border-spacing: 2px; border-color: gray; }
caption { display: table-caption; text-align: center; }
thead { display: table-header-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-footer-group; vertical-align: middle; }
colgroup { display: table-column-group; }
col { display: table-column; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { font-weight: bold; text-align: center; }
table[border] td, table[border] th { border: 1px inset gray; }
table[border] { border: 1px outset gray; }
)css";
}
} // namespace juce_litehtml
