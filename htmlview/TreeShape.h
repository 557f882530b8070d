#pragma once

#include <cstddef>

namespace juce_litehtml
{
/** The shape of the tree the HTML parser really builds from a text: the parser's own output,
    walked with a loop, so no shape can overflow the stack.

    The parse itself has a budget. Its time grows with the number of tags times the nesting, so a
    text with more tags than the budget's is not parsed. Its memory grows with the nodes it makes,
    and a few formatting tags reopened again and again make millions of nodes from a few
    kilobytes: each node costs at least one allocation, and the parse stops at the allocation past
    the budget's.
*/
class TreeShape
{
public:
    struct Budget
    {
        /** A text with more '<' than this is not parsed. */
        size_t tags = 20000;
        /** The parse stops, incomplete, at the allocation past this many. */
        size_t allocations = 400000;
        /** Parse errors are recorded no further than this: each record copies the open elements. */
        int errors = 1000;
        /** A text with a tag of more attributes than this is not parsed: the parser checks each
            new attribute against every one before it in the tag. */
        int attributesPerTag = 256;
        /** Style work is counted no further than just past this (see StyleCost). */
        double styleWork = 1.0e7;
    };

    /** Parses the text as a whole document and measures what was built. */
    static TreeShape measure (const char* utf8, size_t numBytes, Budget budget);

    /** The most attributes the parser can give one element, counted before parsing, no further
        than one past the budget's: those of one tag, or those of every html or body tag, which
        the parser merges into the one html or body element. Never fewer than the parser makes;
        more where text merely looks like a tag (in comments, scripts or attribute values). */
    int attributesPerTag = 0;
    /** False when the text was past the budget; the figures below are then zero. */
    bool complete = false;
    /** Elements on the longest path from the root element down, the root counted. */
    int depth = 0;
    int elements = 0;
    /** Parse errors, counted no further than the budget's. */
    int errors = 0;
    /** Words of the text that is laid out (not that of style sheets and scripts), split as the
        layout splits them: at blanks, and around each CJK ideograph. */
    int words = 0;
    /** Characters of the longest of those words. */
    int longestWord = 0;
    /** What the style elements and style attributes cost (see StyleCost). */
    double styleWork = 0;
    int styleImports = 0;
    int mostFontNames = 0;
};
} // namespace juce_litehtml
