/*
 * Estimates how much selector matching a parsed document will cost litehtml. The tree is flattened
 * into a list of elements, next to the texts of its style elements and style attributes. An
 * Estimate then cuts those texts into rules, parses each selector into compounds and combinators,
 * and adds up its tries over the list. One pass of the list per compound is enough, because
 * parents and earlier siblings have lower indices and their figures are ready first. Names are put
 * in lower case on both sides before they are compared.
 */
#include "htmlview/StyleCost.h"

#include <gumbo.h>

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace juce_litehtml
{
namespace
{
    /** A selector of more parts than this is taken to be past any limit: litehtml matches it by
        recursion, one level per part, and no written selector comes near. */
    constexpr size_t maxSelectorParts = 64;
    /** Blocks (@media inside @media) followed no deeper than this. */
    constexpr int maxNesting = 16;
    /** A node passed over in a walk of the siblings, in tries: litehtml only compares it.
        Measured: a try takes about 80 ns in a release build, a node passed about 10. */
    constexpr double nodePassed = 0.125;

    bool isBlank (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

    // Changes A to Z only, so the bytes of a UTF-8 sequence pass through untouched.
    char lowerAscii (char c) { return c >= 'A' && c <= 'Z' ? (char) (c + 'a' - 'A') : c; }

    std::string lowerCase (std::string_view s)
    {
        std::string result (s);
        std::transform (result.begin(), result.end(), result.begin(), lowerAscii);
        return result;
    }

    std::string_view trimmed (std::string_view s)
    {
        while (! s.empty() && isBlank (s.front()))
            s.remove_prefix (1);
        while (! s.empty() && isBlank (s.back()))
            s.remove_suffix (1);
        return s;
    }

    // Compares the prefix alone, so "@media(" is found as well as "@media ". The word has to be
    // given in lower case, since only s is lowered.
    bool startsWithWord (std::string_view s, std::string_view word)
    {
        return s.size() >= word.size() && lowerCase (s.substr (0, word.size())) == word;
    }

    /** Where a text's characters stand: inside quotes, parentheses or brackets, or outside. */
    struct Nesting
    {
        // Parentheses and brackets share this count. It does not go below zero: a closing one with
        // nothing open reaches the last branch of read and passes as an ordinary character.
        int depth = 0;
        char quote = 0;

        /** True when the character stands outside and opens or closes nothing. */
        bool read (char c)
        {
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '(' || c == '[')
                ++depth;
            else if ((c == ')' || c == ']') && depth > 0)
                --depth;
            else
                return depth == 0;
            return false;
        }
    };

    /** The parts of a text separated by this character outside quotes, parentheses and brackets. */
    std::vector<std::string_view> splitOutside (std::string_view text, char separator)
    {
        // The parts are views into text, which must outlive them. There is at least one: an empty
        // text gives one empty part, and "a," gives "a" and an empty one.
        std::vector<std::string_view> parts;
        Nesting nesting;
        size_t start = 0;

        for (size_t i = 0; i < text.size(); ++i)
        {
            if (nesting.read (text[i]) && text[i] == separator)
            {
                parts.push_back (text.substr (start, i - start));
                start = i + 1;
            }
        }
        parts.push_back (text.substr (start));
        return parts;
    }

    //==============================================================================
    /** An element as the style sheets see it, in an order that puts parents and earlier
        siblings first. */
    struct Element
    {
        // Indices into Document::elements, lower than the element's own, or -1 for none.
        int parent = -1;
        int previous = -1; // the element before it among its siblings
        /** Nodes before it among its siblings (elements, and the words and blanks litehtml
            makes of text), and among all of them. */
        double nodesBefore = 0, siblings = 1;
        std::string tag, id;
        std::vector<std::string> classes;
    };

    /** litehtml makes a node of every word and of every blank. */
    double nodesOfText (const char* text)
    {
        // "a  bc" with two blanks gives 4: a word, two blanks and a word. Only the first character
        // of a word adds a node.
        double nodes = 0;
        bool inWord = false;
        for (auto* p = text; *p != 0; ++p)
        {
            const bool blank = isBlank (*p);
            if (blank || ! inWord)
                ++nodes;
            inWord = ! blank;
        }
        return nodes;
    }

    std::string tagNameOf (const GumboElement& element)
    {
        if (element.tag != GUMBO_TAG_UNKNOWN)
            return gumbo_normalized_tagname (element.tag);

        // For a tag gumbo does not know there is only the source text, such as "<my-tag a=1>". The
        // call cuts this copy down to "my-tag" and leaves the tree as it was.
        auto name = element.original_tag;
        gumbo_tag_from_original_text (&name);
        return lowerCase ({ name.data, name.length });
    }

    std::string attributeOf (const GumboElement& element, const char* name)
    {
        const auto* attribute = gumbo_get_attribute (&element.attributes, name);
        return attribute != nullptr ? attribute->value : "";
    }

    /** The text of every text node under the node, in order, as litehtml reads a style element's. */
    std::string textOf (const GumboNode& root)
    {
        std::string text;
        std::vector<const GumboNode*> pending { &root };

        while (! pending.empty())
        {
            const auto* node = pending.back();
            pending.pop_back();

            if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
            {
                const auto& children = node->v.element.children;
                // Pushed last to first, so that the stack hands them back in document order.
                for (auto i = children.length; i > 0; --i)
                    pending.push_back (static_cast<const GumboNode*> (children.data[i - 1]));
            }
            else if (node->type != GUMBO_NODE_COMMENT && node->type != GUMBO_NODE_DOCUMENT)
            {
                text += node->v.text.text;
            }
        }
        return text;
    }

    struct Document
    {
        std::vector<Element> elements;
        std::vector<std::string> styleSheets, styleAttributes;
    };

    /** The elements breadth first, so parents and earlier siblings come first; a loop, not
        recursion, for trees of any depth. */
    Document collect (const GumboNode& root)
    {
        Document document;
        // Each entry is a node and its index in elements, which its children get as their parent.
        // The node the walk starts from gets no Element, hence -1.
        std::deque<std::pair<const GumboNode*, int>> pending { { &root, -1 } };

        while (! pending.empty())
        {
            // Copied out rather than bound by reference, because pop_front destroys the entry.
            const auto [node, index] = pending.front();
            pending.pop_front();

            if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE && node->type != GUMBO_NODE_DOCUMENT)
                continue;

            const auto& children = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
            const bool isStyle = node->type != GUMBO_NODE_DOCUMENT && node->v.element.tag == GUMBO_TAG_STYLE;
            std::vector<int> made;
            // The nodes among the children so far: nodesBefore for the next element and, once the
            // loop is done, siblings for every element made in it.
            double nodes = 0;
            int previous = -1;

            for (unsigned int i = 0; i < children.length; ++i)
            {
                const auto* child = static_cast<const GumboNode*> (children.data[i]);
                switch (child->type)
                {
                    case GUMBO_NODE_ELEMENT:
                    case GUMBO_NODE_TEMPLATE:
                    {
                        const auto& tag = child->v.element;
                        Element element;
                        element.parent = index;
                        element.previous = previous;
                        element.nodesBefore = nodes;
                        element.tag = tagNameOf (tag);
                        element.id = lowerCase (attributeOf (tag, "id"));
                        const auto classes = attributeOf (tag, "class");
                        // Splits at blanks and drops empty names, so "a  b" with two blanks gives
                        // a and b.
                        for (size_t start = 0; start < classes.size();)
                        {
                            auto end = start;
                            while (end < classes.size() && ! isBlank (classes[end]))
                                ++end;
                            if (end > start)
                                element.classes.push_back (lowerCase (std::string_view (classes).substr (start, end - start)));
                            start = end + 1;
                        }
                        if (const auto* style = gumbo_get_attribute (&tag.attributes, "style"))
                            document.styleAttributes.emplace_back (style->value);

                        // Taken before push_back, when the size is still the index the element is
                        // about to get.
                        previous = (int) document.elements.size();
                        made.push_back (previous);
                        document.elements.push_back (std::move (element));
                        pending.emplace_back (child, previous);
                        ++nodes;
                        break;
                    }
                    case GUMBO_NODE_TEXT:
                    case GUMBO_NODE_CDATA:
                    case GUMBO_NODE_WHITESPACE:
                        nodes += nodesOfText (child->v.text.text);
                        break;
                    case GUMBO_NODE_DOCUMENT:
                    case GUMBO_NODE_COMMENT:
                        break;
                }
            }

            for (const auto i : made)
                document.elements[(size_t) i].siblings = nodes;
            // Sheets are gathered breadth first, not in document order. That is enough here, since
            // work is a sum and no rule has to override another.
            if (isStyle)
                document.styleSheets.push_back (textOf (*node));
        }
        return document;
    }

    //==============================================================================
    struct Compound
    {
        std::string tag; // empty for any
        std::vector<std::string> ids, classes;
        /** Pseudo-classes that count the element's siblings. */
        int structural = 0;

        // Looks at tag, ids and classes only. An element that an attribute selector or a
        // pseudo-class would rule out still counts as a match, which raises the estimate rather
        // than lowering it.
        bool mayMatch (const Element& e) const
        {
            if (! tag.empty() && tag != e.tag)
                return false;
            for (const auto& id : ids)
                if (id != e.id)
                    return false;
            for (const auto& name : classes)
                if (std::find (e.classes.begin(), e.classes.end(), name) == e.classes.end())
                    return false;
            return true;
        }

        /** litehtml walks the siblings for a pseudo-class once the rest matched. */
        double cost (const Element& e) const
        {
            // The 1 is the try itself, paid even when nothing matches. With two structural
            // pseudo-classes and 40 sibling nodes, a match costs 1 + 2 * 40 * 0.125 = 11.
            return 1.0 + (structural > 0 && mayMatch (e) ? structural * e.siblings * nodePassed : 0.0);
        }
    };

    enum class Combinator
    {
        descendant,
        child,
        adjacent,
        general
    };

    // "ul > li a" has the parts ul, li and a, and the combinators child and descendant.
    struct Selector
    {
        std::vector<Compound> parts; // left to right
        std::vector<Combinator> combinators; // combinators[i] joins parts[i] and parts[i + 1]
    };

    int countOf (const std::string& text, std::string_view what)
    {
        int count = 0;
        for (auto at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
            ++count;
        return count;
    }

    // Takes one compound without combinators: "li.a:nth-child(2)" gives the tag li, the class a
    // and a structural count of 1.
    Compound parseCompound (std::string_view text)
    {
        Compound compound;
        const auto lower = lowerCase (text);
        // Counted over the whole text before it is taken apart. The leading colon keeps
        // :nth-last-of-type, found through ":nth-", from being counted again as :last-of-type.
        for (const auto* name : { ":nth-", ":first-of-type", ":last-of-type", ":only-of-type" })
            compound.structural += countOf (lower, name);

        const auto endOfName = [&lower] (size_t from)
        { return std::min (lower.find_first_of ("#.[:", from), lower.size()); };

        auto end = endOfName (0);
        // A text that starts with a mark, such as ".a", gives an empty tag here, which stands for
        // any tag just as * does.
        if (const auto tag = lower.substr (0, end); tag != "*")
            compound.tag = tag;

        // Each turn moves end by at least one character, so the loop also ends on malformed text.
        // A character that is none of the four marks, say right after a closing parenthesis, is
        // passed over up to the next mark.
        while (end < lower.size())
        {
            const auto kind = lower[end];
            auto next = endOfName (end + 1);

            if (kind == '[' || kind == ':')
            {
                // What brackets or parentheses hold may hold the characters above.
                next = kind == '[' ? end : end + 1;
                if (kind == ':')
                {
                    while (next < lower.size() && lower[next] == ':')
                        ++next;
                    while (next < lower.size() && std::string_view ("#.[:(").find (lower[next]) == std::string_view::npos)
                        ++next;
                }

                if (next < lower.size() && (kind == '[' || lower[next] == '('))
                {
                    // Goes to just past the bracket that closes the first one, so the dot in
                    // [href="a.b"] does not make a class. If nothing closes it, next stops at the
                    // end of the text.
                    int depth = 0;
                    for (; next < lower.size(); ++next)
                    {
                        const auto c = lower[next];
                        depth += (c == '[' || c == '(') ? 1 : ((c == ']' || c == ')') ? -1 : 0);
                        if (depth == 0 && (c == ']' || c == ')'))
                        {
                            ++next;
                            break;
                        }
                    }
                }
            }
            else if (kind == '#')
                compound.ids.push_back (lower.substr (end + 1, next - end - 1));
            else if (kind == '.')
                compound.classes.push_back (lower.substr (end + 1, next - end - 1));
            end = next;
        }
        return compound;
    }

    // A combinator is stored when the next compound begins, not when its sign is read, because
    // only then is it known that something follows. In "a > b" the blanks end a and leave pending
    // alone, > sets it to child, and b stores it.
    Selector parseSelector (std::string_view text)
    {
        Selector selector;
        std::string compound;
        auto pending = Combinator::descendant;
        Nesting nesting;

        const auto flush = [&]
        {
            if (! compound.empty())
                selector.parts.push_back (parseCompound (compound));
            compound.clear();
        };

        for (const auto c : text)
        {
            // read has to see every character to keep its state, so it stands first in the
            // condition. Inside brackets, blanks and signs stay in the compound, as the ~ in
            // [class~=x] does.
            if (nesting.read (c) && (isBlank (c) || c == '>' || c == '+' || c == '~'))
            {
                flush();
                if (! isBlank (c))
                    pending = c == '>' ? Combinator::child : (c == '+' ? Combinator::adjacent : Combinator::general);
                continue;
            }

            if (compound.empty() && ! selector.parts.empty())
                selector.combinators.push_back (pending);
            // Reset for the next gap: blanks alone then mean a descendant.
            pending = Combinator::descendant;
            compound += c;
        }
        flush();
        // workOf reads combinators[part - 1] for each part after the first, so there has to be
        // exactly one fewer than parts.
        selector.combinators.resize (selector.parts.empty() ? 0 : selector.parts.size() - 1);
        return selector;
    }

    //==============================================================================
    class Estimate
    {
    public:
        // The three buffers get one slot per element here and are reused for each selector. Their
        // slots are written before they are read, so nothing carries over.
        Estimate (const std::vector<Element>& e, double l)
            : elements (e), limit (l), tries (e.size()), next (e.size()), reach (e.size())
        {
        }

        // Work equal to the limit is not past it. This is asked between selectors, so the last one
        // is counted whole, while the imports and font names of later rules go uncounted.
        bool pastLimit() const { return figures.work > limit; }

        /** A style sheet's rules, @media blocks included. */
        void addStyleSheet (std::string_view css, int nesting = 0)
        {
            for (size_t pos = 0; pos < css.size() && ! pastLimit();)
            {
                // What stands before the next of these marks is a prelude. A { opens its block, a
                // ; ends a statement without one, and a stray } is stepped over.
                const auto end = css.find_first_of ("{;}", pos);
                if (end == std::string_view::npos)
                    break;

                const auto prelude = trimmed (css.substr (pos, end - pos));
                if (css[end] != '{')
                {
                    if (startsWithWord (prelude, "@import"))
                        ++figures.imports;
                    pos = end + 1;
                    continue;
                }

                // For an unclosed block, close is css.size(): the block is all that remains, and
                // pos lands beyond the end, which ends the loop.
                const auto close = closingBrace (css, end);
                const auto block = css.substr (end + 1, close - end - 1);
                pos = close + 1;

                // Other at-rules with a block, such as @font-face, are skipped whole, and so are
                // @media and @supports blocks nested too deep.
                if (prelude.empty() || prelude.front() != '@')
                    addRule (prelude, block);
                else if ((startsWithWord (prelude, "@media") || startsWithWord (prelude, "@supports")) && nesting < maxNesting)
                    addStyleSheet (block, nesting + 1);
            }
        }

        /** A style attribute's declarations. */
        int addDeclarations (std::string_view text)
        {
            int count = 0;
            for (const auto declaration : splitOutside (text, ';'))
            {
                const auto colon = declaration.find (':');
                // "color: red; ; x" counts as one declaration: the second piece is blank and the
                // third has no colon.
                if (trimmed (declaration).empty() || colon == std::string_view::npos)
                    continue;
                ++count;

                const auto name = lowerCase (trimmed (declaration.substr (0, colon)));
                // The comma-separated pieces are counted, whatever they hold. In "font: 12px
                // Arial, serif" the size shares the first piece with a name, so the figure is 2.
                if (name == "font-family" || name == "font")
                    figures.mostFontNames = std::max (figures.mostFontNames, (int) splitOutside (declaration.substr (colon + 1), ',').size());
            }
            return count;
        }

        StyleCost::Figures figures;

    private:
        // open is the index of the opening brace itself, so depth is 1 after the first step and
        // back to 0 at its match. A brace inside quotes, as in content: "}", does not count.
        static size_t closingBrace (std::string_view css, size_t open)
        {
            int depth = 0;
            char quote = 0;
            for (auto i = open; i < css.size(); ++i)
            {
                const auto c = css[i];
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '{')
                    ++depth;
                else if (c == '}' && --depth == 0)
                    return i;
            }
            return css.size();
        }

        void addRule (std::string_view selectors, std::string_view block)
        {
            // Read once for the rule and before its selectors, so its font names count even if
            // nothing matches. The number is then charged for each selector of the list.
            const auto declarations = addDeclarations (block);
            for (const auto text : splitOutside (selectors, ','))
            {
                if (pastLimit())
                    return;
                const auto selector = parseSelector (text);
                // Puts work past the limit without working the selector out, so that pastLimit
                // stops whatever follows.
                if (selector.parts.size() > maxSelectorParts)
                    figures.work = limit + 1;
                else if (! selector.parts.empty())
                    figures.work += workOf (selector, declarations);
            }
        }

        /** The tries of one selector on every element, its left side tried on every element
            each combinator reaches, and the declarations of every element it may match. */
        double workOf (const Selector& selector, int declarations)
        {
            // Needs at least one part, which addRule checks. After each round, tries[e] is the
            // cost of matching the parts read so far with the last of them on element e. Take "div
            // p" with two declarations on a div that holds one p: the first round gives 1 and 1,
            // the second leaves the div at 1 and makes the p 1 + 1 = 2. The work is 1 + 2 + 2 = 5.
            const auto n = elements.size();
            for (size_t e = 0; e < n; ++e)
                tries[e] = selector.parts.front().cost (elements[e]);

            for (size_t part = 1; part < selector.parts.size(); ++part)
            {
                const auto& compound = selector.parts[part];
                const auto combinator = selector.combinators[part - 1];

                for (size_t e = 0; e < n; ++e)
                {
                    const auto& element = elements[e];
                    const auto parent = element.parent, previous = element.previous;

                    switch (combinator)
                    {
                        case Combinator::descendant:
                            // The tries of all ancestors: the parent's own, and those above it,
                            // which reach[parent] already holds from earlier in this same loop.
                            reach[e] = parent < 0 ? 0 : reach[(size_t) parent] + tries[(size_t) parent];
                            break;
                        case Combinator::child:
                            reach[e] = parent < 0 ? 0 : tries[(size_t) parent];
                            break;
                        case Combinator::adjacent:
                            // Found by walking the siblings from the first.
                            reach[e] = element.nodesBefore * nodePassed + (previous < 0 ? 0 : tries[(size_t) previous]);
                            break;
                        case Combinator::general:
                            // Every node before it is visited, every element tried.
                            reach[e] = previous < 0 ? element.nodesBefore * nodePassed
                                                    : reach[(size_t) previous] + tries[(size_t) previous]
                                                          + (element.nodesBefore - elements[(size_t) previous].nodesBefore - 1) * nodePassed;
                            break;
                    }
                    // The left side is charged only where this compound may match; elsewhere the
                    // try ends at the compound.
                    next[e] = compound.cost (element) + (compound.mayMatch (element) ? reach[e] : 0);
                }
                // Later elements still read the previous part's tries during the loop, so the new
                // figures go to next and change places only here.
                std::swap (tries, next);
            }

            double work = 0;
            const auto& rightmost = selector.parts.back();
            // The left side is taken to match, so the rightmost part alone decides whether the
            // declarations are charged.
            for (size_t e = 0; e < n; ++e)
                work += tries[e] + (rightmost.mayMatch (elements[e]) ? declarations : 0);
            return work;
        }

        // Only a reference: the vector has to outlive the Estimate and keep its size, since the
        // buffers were sized from it.
        const std::vector<Element>& elements;
        const double limit;
        std::vector<double> tries, next, reach;
    };

    std::string withoutComments (const std::string& css)
    {
        std::string result;
        result.reserve (css.size());
        for (size_t pos = 0; pos < css.size();)
        {
            const auto open = css.find ("/*", pos);
            result.append (css, pos, open == std::string::npos ? std::string::npos : open - pos);
            if (open == std::string::npos)
                break;
            const auto close = css.find ("*/", open + 2);
            pos = close == std::string::npos ? css.size() : close + 2;
        }
        return result;
    }
} // namespace

StyleCost::Figures StyleCost::measure (const GumboInternalNode& root, double limit)
{
    // Declared before estimate, which refers to its elements.
    const auto document = collect (root);
    Estimate estimate (document.elements, limit);

    // A style attribute has no selector to try, so the returned count is dropped and only the font
    // names matter.
    for (const auto& attribute : document.styleAttributes)
        estimate.addDeclarations (attribute);

    // Comments go first, because a brace, semicolon or quote inside one would be read as part of
    // the rules.
    for (const auto& sheet : document.styleSheets)
        estimate.addStyleSheet (withoutComments (sheet));

    return estimate.figures;
}
} // namespace juce_litehtml
