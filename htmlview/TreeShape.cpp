#include "htmlview/TreeShape.h"

#include "htmlview/StyleCost.h"

#include <juce_core/juce_core.h>

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <utility>
#include <vector>

namespace juce_litehtml
{
namespace
{
    /** Every block the parser holds is linked here, so an abandoned parse can be freed whole. */
    struct alignas (std::max_align_t) BlockHeader
    {
        BlockHeader* previous;
        BlockHeader* next;
    };

    struct Arena
    {
        std::jmp_buf exhausted;
        size_t allocationsLeft = 0;
        BlockHeader live { &live, &live };
    };

    // Leaves the parser by longjmp when the budget is spent: the parser is C, holds nothing but
    // memory from here, and the frames it skips have nothing to destroy.
    void* allocate (void* userData, size_t size)
    {
        auto& arena = *static_cast<Arena*> (userData);
        if (arena.allocationsLeft == 0)
            std::longjmp (arena.exhausted, 1);
        --arena.allocationsLeft;

        auto* header = static_cast<BlockHeader*> (std::malloc (sizeof (BlockHeader) + size));
        if (header == nullptr)
            std::longjmp (arena.exhausted, 1);

        header->previous = &arena.live;
        header->next = arena.live.next;
        arena.live.next->previous = header;
        arena.live.next = header;
        return header + 1;
    }

    void deallocate (void*, void* block)
    {
        if (block == nullptr)
            return;
        auto* header = static_cast<BlockHeader*> (block) - 1;
        header->previous->next = header->next;
        header->next->previous = header->previous;
        std::free (header);
    }

    void releaseAll (Arena& arena)
    {
        while (arena.live.next != &arena.live)
            deallocate (&arena, arena.live.next + 1);
    }

    /** The parser's output, or null when it ran out of budget. */
    GumboOutput* parseWithin (Arena& arena, const GumboOptions& options, const char* text, size_t numBytes)
    {
        if (setjmp (arena.exhausted) != 0)
            return nullptr;
        return gumbo_parse_with_options (&options, text, numBytes);
    }

    bool isBlank (juce::juce_wchar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

    bool isAsciiLetter (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    /** The tokenizer's states inside a tag. */
    enum TagState
    {
        tagName,
        beforeName,
        name,
        afterName,
        beforeValue,
        doubleQuoted,
        singleQuoted,
        unquoted,
        afterQuoted,
        selfClosing,
        numTagStates
    };

    struct TagStep
    {
        int state; // -1: the tag ended
        bool newAttribute;
    };

    /** One character of a tag, as the tokenizer reads it. */
    TagStep stepTag (int state, char c)
    {
        const bool blank = isBlank ((juce::juce_wchar) (unsigned char) c);
        const TagStep ended { -1, false };

        switch (state)
        {
            case tagName:
                if (blank)
                    return { beforeName, false };
                break;
            case beforeName:
                if (blank)
                    return { beforeName, false };
                if (c != '/' && c != '>')
                    return { name, true };
                break;
            case name:
                if (blank)
                    return { afterName, false };
                if (c == '=')
                    return { beforeValue, false };
                break;
            case afterName:
                if (blank)
                    return { afterName, false };
                if (c == '=')
                    return { beforeValue, false };
                if (c != '/' && c != '>')
                    return { name, true };
                break;
            case beforeValue:
                if (blank)
                    return { beforeValue, false };
                if (c == '"')
                    return { doubleQuoted, false };
                if (c == '\'')
                    return { singleQuoted, false };
                return c == '>' ? ended : TagStep { unquoted, false };
            case doubleQuoted:
                return { c == '"' ? afterQuoted : doubleQuoted, false };
            case singleQuoted:
                return { c == '\'' ? afterQuoted : singleQuoted, false };
            case unquoted:
                if (blank)
                    return { beforeName, false };
                return c == '>' ? ended : TagStep { unquoted, false };
            case afterQuoted:
            case selfClosing:
                // Anything but the tag's end is read again as the start of a name.
                return stepTag (beforeName, c);
            default:
                return ended;
        }

        // What ends a name, or a tag, in the states that keep collecting one.
        if (c == '/')
            return { selfClosing, false };
        if (c == '>')
            return ended;
        return { state, false };
    }

    /** Whether the tag at text[at] is named this (lower case), in any case. */
    bool tagNamed (const char* text, size_t numBytes, size_t at, const char* name)
    {
        size_t i = 0;
        for (; name[i] != 0; ++i)
            if (at + i >= numBytes || (text[at + i] | 0x20) != name[i])
                return false;
        return at + i == numBytes || isBlank ((juce::juce_wchar) (unsigned char) text[at + i]) || text[at + i] == '/' || text[at + i] == '>';
    }

    /** The most attributes the parser can give one element, counted no further than limit + 1,
        in one pass.

        Whether a '<' opens a tag depends on where the parser is (text, comment, script, an
        attribute value), so every '<' before a letter, and every "</" before one, is taken for
        the start of a tag, and all of them are followed at once: for each state a tag can be in,
        the most attributes of the tags now in it. Tags in the same state read the rest alike, so
        only the most of them matters, and the parser's own tags are among those followed.

        The attributes of every html start tag go to one element, and those of every body start
        tag to another: for each, every place where any such tag may start an attribute is
        counted, which the parser's own such tags cannot exceed. */
    int mostAttributesOfATag (const char* text, size_t numBytes, int limit)
    {
        std::array<int, numTagStates> counts, next;
        counts.fill (-1);
        int most = 0;

        struct MergedTags
        {
            const char* name;
            std::array<bool, numTagStates> live {}, next {};
            int attributes = 0;
        };
        std::array<MergedTags, 2> merged { { { "html" }, { "body" } } };

        for (size_t i = 0; i < numBytes; ++i)
        {
            const auto c = text[i];
            next.fill (-1);

            for (int state = 0; state < numTagStates; ++state)
            {
                if (counts[(size_t) state] < 0)
                    continue;

                const auto step = stepTag (state, c);
                if (step.state < 0)
                    continue;

                const auto count = counts[(size_t) state] + (step.newAttribute ? 1 : 0);
                next[(size_t) step.state] = juce::jmax (next[(size_t) step.state], count);
                most = juce::jmax (most, count);
            }

            for (auto& tags : merged)
            {
                tags.next.fill (false);
                bool newAttribute = false;

                for (int state = 0; state < numTagStates; ++state)
                {
                    if (! tags.live[(size_t) state])
                        continue;
                    const auto step = stepTag (state, c);
                    if (step.state >= 0)
                        tags.next[(size_t) step.state] = true;
                    newAttribute = newAttribute || step.newAttribute;
                }

                if (c == '<' && tagNamed (text, numBytes, i + 1, tags.name))
                    tags.next[tagName] = true;
                tags.attributes += newAttribute ? 1 : 0;
                tags.live = tags.next;
                most = juce::jmax (most, tags.attributes);
            }

            if (most > limit)
                return most;

            const auto opensTag = i + 1 < numBytes && isAsciiLetter (text[i + 1])
                                  && (c == '<' || (c == '/' && i > 0 && text[i - 1] == '<'));
            if (opensTag)
                next[tagName] = juce::jmax (next[tagName], 0);

            counts = next;
        }
        return most;
    }

    /** The layout gives each of these a box of its own, so lines may break around them. */
    bool isIdeograph (juce::juce_wchar c) { return c >= 0x4e00 && c <= 0x9fcc; }

    void countWords (const char* text, TreeShape& shape)
    {
        int run = 0;
        for (juce::CharPointer_UTF8 p (text); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            if (isBlank (c))
            {
                run = 0;
            }
            else if (isIdeograph (c))
            {
                ++shape.words;
                shape.longestWord = juce::jmax (shape.longestWord, 1);
                run = 0;
            }
            else
            {
                if (run++ == 0)
                    ++shape.words;
                shape.longestWord = juce::jmax (shape.longestWord, run);
            }
        }
    }

    bool isLaidOut (const GumboNode& textNode)
    {
        const auto* parent = textNode.parent;
        return parent == nullptr || parent->type != GUMBO_NODE_ELEMENT
               || (parent->v.element.tag != GUMBO_TAG_STYLE && parent->v.element.tag != GUMBO_TAG_SCRIPT);
    }

    void measureTree (const GumboNode& root, TreeShape& shape)
    {
        std::vector<std::pair<const GumboNode*, int>> pending { { &root, 1 } };

        while (! pending.empty())
        {
            const auto [node, level] = pending.back();
            pending.pop_back();

            switch (node->type)
            {
                case GUMBO_NODE_ELEMENT:
                case GUMBO_NODE_TEMPLATE:
                {
                    ++shape.elements;
                    shape.depth = juce::jmax (shape.depth, level);
                    const auto& children = node->v.element.children;
                    for (unsigned int i = 0; i < children.length; ++i)
                        pending.emplace_back (static_cast<const GumboNode*> (children.data[i]), level + 1);
                    break;
                }
                case GUMBO_NODE_TEXT:
                case GUMBO_NODE_CDATA:
                    if (isLaidOut (*node))
                        countWords (node->v.text.text, shape);
                    break;
                case GUMBO_NODE_DOCUMENT:
                case GUMBO_NODE_COMMENT:
                case GUMBO_NODE_WHITESPACE:
                    break;
            }
        }
    }
} // namespace

TreeShape TreeShape::measure (const char* utf8, size_t numBytes, Budget budget)
{
    Arena arena;
    arena.allocationsLeft = budget.allocations;

    auto options = kGumboDefaultOptions;
    options.allocator = allocate;
    options.deallocator = deallocate;
    options.userdata = &arena;
    options.max_errors = budget.errors;

    TreeShape shape;
    if ((size_t) std::count (utf8, utf8 + numBytes, '<') > budget.tags)
        return shape;

    shape.attributesPerTag = mostAttributesOfATag (utf8, numBytes, budget.attributesPerTag);
    if (shape.attributesPerTag > budget.attributesPerTag)
        return shape;

    if (auto* output = parseWithin (arena, options, utf8, numBytes))
    {
        shape.complete = true;
        shape.errors = (int) output->errors.length;
        measureTree (*output->root, shape);
        const auto style = StyleCost::measure (*output->root, budget.styleWork);
        shape.styleWork = style.work;
        shape.styleImports = style.imports;
        shape.mostFontNames = style.mostFontNames;
        gumbo_destroy_output (&options, output);
    }

    releaseAll (arena);
    return shape;
}
} // namespace juce_litehtml
