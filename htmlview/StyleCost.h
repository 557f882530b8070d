#pragma once

struct GumboInternalNode;

namespace juce_litehtml
{
/** What styling a document costs litehtml, estimated on the parser's tree before the document
    is built: the styles are matched inside the build, before anything can refuse it.

    litehtml tries every selector on every element, and a combinator's left side on every element
    the combinator reaches (each ancestor for a descendant, each earlier sibling for a general
    sibling), recursively and without remembering: four sibling combinators over 500 siblings take
    billions of tries. Counted here in the same tries, with every simple selector that may match
    taken to match, so the figure is never less than litehtml's work: for each selector and element,
    the tries of its rightmost part plus those of its left side on every element reached; a
    structural pseudo-class (:nth-child and the like) walks the element's siblings; a matched rule
    copies its declarations.
*/
class StyleCost
{
public:
    struct Figures
    {
        /** The tries, counted no further than just past the limit. */
        double work = 0;
        /** @import rules: what they bring is not seen before the build. */
        int imports = 0;
        /** Names of the longest font list, in style sheets and style attributes alike: litehtml
            keys every font it asks for by the whole list. */
        int mostFontNames = 0;
    };

    /** Measures the style elements and style attributes of the tree, each as litehtml reads it. */
    static Figures measure (const GumboInternalNode& root, double limit);
};
} // namespace juce_litehtml
