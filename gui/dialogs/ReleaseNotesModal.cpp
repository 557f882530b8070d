#include "gui/dialogs/ReleaseNotesModal.h"

#include "gui/look/Palette.h"

#include <BinaryData.h>

namespace kestro::gui
{
namespace
{
    struct PageSizes
    {
        static constexpr int marginX = 25, marginY = 10;
    };

    const char* const strippedTags[] = { "img", "link", "script", "iframe", "video", "audio", "source" };
    const char* const loadingAttributes[] = { "src", "href", "srcset", "data-src" };

    bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

    char lowerAscii (char c) { return c >= 'A' && c <= 'Z' ? (char) (c + 'a' - 'A') : c; }

    /** Length of the word at text[pos] when it is this name in any case, else 0. */
    size_t matchName (const std::string& text, size_t pos, const char* name)
    {
        size_t i = 0;
        for (; name[i] != 0; ++i)
            if (pos + i >= text.size() || lowerAscii (text[pos + i]) != name[i])
                return 0;
        return i;
    }

    /** The end of a loading attribute (blanks, name, "=", value) that starts at pos, or pos when
        none does. Each call reads ahead at most to the end of the value it finds, except for an
        unclosed quote, which can happen once per quote character in a tag. */
    size_t loadingAttributeEnd (const std::string& tag, size_t pos)
    {
        auto i = pos;
        while (i < tag.size() && isSpace (tag[i]))
            ++i;
        if (i == pos)
            return pos;

        for (const auto* name : loadingAttributes)
        {
            const auto length = matchName (tag, i, name);
            if (length == 0)
                continue;

            auto j = i + length;
            while (j < tag.size() && isSpace (tag[j]))
                ++j;
            if (j >= tag.size() || tag[j] != '=')
                continue; // "src" may be the start of "srcset"
            ++j;
            while (j < tag.size() && isSpace (tag[j]))
                ++j;

            if (j < tag.size() && (tag[j] == '"' || tag[j] == '\''))
                if (const auto close = tag.find (tag[j], j + 1); close != std::string::npos)
                    return close + 1;

            auto k = j;
            while (k < tag.size() && ! isSpace (tag[k]) && tag[k] != '>')
                ++k;
            return k > j ? k : pos;
        }
        return pos;
    }

    /** Appends the tag without its loading attributes, each with the blanks before it. */
    void appendCleanedTag (const std::string& tag, std::string& out)
    {
        for (size_t pos = 0; pos < tag.size();)
        {
            if (const auto end = loadingAttributeEnd (tag, pos); end != pos)
            {
                pos = end;
                continue;
            }

            // A run of blanks not followed by a loading attribute, or a run of other characters.
            auto next = pos;
            if (isSpace (tag[next]))
                while (next < tag.size() && isSpace (tag[next]))
                    ++next;
            else
                while (next < tag.size() && ! isSpace (tag[next]))
                    ++next;
            out.append (tag, pos, next - pos);
            pos = next;
        }
    }

    /** The length of "<name" when a listed tag starts at pos, else 0. */
    size_t strippedTagAt (const std::string& text, size_t pos)
    {
        for (const auto* name : strippedTags)
        {
            const auto length = matchName (text, pos + 1, name);
            if (length == 0)
                continue;

            const auto after = pos + 1 + length;
            if (after < text.size())
            {
                // A longer name that merely begins with this one (imgur, sourceCode) is another tag.
                auto next = juce::CharPointer_UTF8 (text.c_str() + after);
                if (juce::CharacterFunctions::isLetterOrDigit (*next))
                    continue;
            }
            return length + 1;
        }
        return 0;
    }

    //==============================================================================
    // Nesting: what the parser's time grows with, counted the way the tree would nest.

    bool isTagNameChar (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

    bool isOneOf (const std::string& name, std::initializer_list<const char*> names)
    {
        for (const auto* n : names)
            if (name == n)
                return true;
        return false;
    }

    bool isVoidElement (const std::string& name)
    {
        return isOneOf (name, { "area", "base", "br", "col", "embed", "hr", "img", "image", "input", "keygen", "link", "meta", "param", "source", "track", "wbr" });
    }

    /** Elements whose content is text up to their own end tag. */
    bool isRawTextElement (const std::string& name)
    {
        return isOneOf (name, { "script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes" });
    }

    /** An element that a start tag of one of these names ends on its own (an unclosed li before
        the next li), so that lists and paragraphs written without end tags count as flat. */
    bool endsOpenSibling (const std::string& open, const std::string& starting)
    {
        if (starting == "li" || starting == "p" || starting == "option")
            return open == starting;
        if (starting == "dt" || starting == "dd")
            return open == "dt" || open == "dd";
        if (starting == "td" || starting == "th")
            return open == "td" || open == "th";
        if (starting == "tr")
            return open == "tr" || open == "td" || open == "th";
        return false;
    }

    /** The position after the '>' that ends the tag whose name ends at pos; quoted values may hold '>'. */
    size_t endOfTag (const std::string& text, size_t pos)
    {
        for (char quote = 0; pos < text.size(); ++pos)
        {
            const auto c = text[pos];
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                return pos + 1;
        }
        return text.size();
    }

    juce::String cssColour (juce::Colour colour)
    {
        return "#" + colour.toDisplayString (false);
    }

    /** The position of "</name" at or after pos, in any case, or the end of the text. */
    size_t findEndTag (const std::string& text, size_t pos, const std::string& name)
    {
        for (;; ++pos)
        {
            pos = text.find ("</", pos);
            if (pos == std::string::npos)
                return text.size();
            if (matchName (text, pos + 2, name.c_str()) == name.size())
                return pos;
        }
    }
} // namespace

ReleaseNotesModal::ReleaseNotesModal (const juce::String& releaseNotesHtml, juce_litehtml::WebLoader::ResourceLookup resources)
    : ModalComponent ("Release Notes"),
      releaseNotes (releaseNotesHtml)
{
    page.getLoader().setResourceLookup (std::move (resources));
    addContentComponent (view);
    view.setPage (&page);
    page.setClient (this);
    colourChanged();
}

void ReleaseNotesModal::layoutContent (juce::Rectangle<int> area)
{
    view.setBounds (area.reduced (PageSizes::marginX, PageSizes::marginY));
}

void ReleaseNotesModal::colourChanged()
{
    page.loadFromString (buildPage (releaseNotes, findColour (textColourId)));
}

bool ReleaseNotesModal::shouldLoadResource (const juce::URL& resolved)
{
    return resolved.toString (false).startsWithIgnoreCase ("res://");
}

juce::String ReleaseNotesModal::cleanReleaseNotes (const juce::String& html)
{
    // One pass, copying as it goes: the text may be megabytes with thousands of tags.
    const auto text = html.toStdString();
    std::string out;
    out.reserve (text.size());

    for (size_t pos = 0; pos < text.size();)
    {
        const auto open = text.find ('<', pos);
        if (open == std::string::npos)
        {
            out.append (text, pos, std::string::npos);
            break;
        }

        out.append (text, pos, open - pos);
        const auto nameLength = strippedTagAt (text, open);
        const auto close = nameLength > 0 ? text.find ('>', open + nameLength) : std::string::npos;

        if (close == std::string::npos)
        {
            // Not a listed tag, or one left open to the end of the text: kept as it is.
            out += '<';
            pos = open + 1;
            continue;
        }

        appendCleanedTag (text.substr (open, close + 1 - open), out);
        pos = close + 1;
    }

    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

int ReleaseNotesModal::nestingDepth (const juce::String& html, int limit)
{
    const auto text = html.toStdString();
    std::vector<std::string> open; // the names of the open elements, innermost last
    size_t deepest = 0;

    for (size_t pos = 0; pos < text.size() && deepest <= (size_t) limit;)
    {
        pos = text.find ('<', pos);
        if (pos == std::string::npos)
            break;

        if (text.compare (pos, 4, "<!--") == 0)
        {
            const auto end = text.find ("-->", pos + 4);
            pos = end == std::string::npos ? text.size() : end + 3;
            continue;
        }

        const bool closing = pos + 1 < text.size() && text[pos + 1] == '/';
        auto nameEnd = pos + (closing ? 2 : 1);
        while (nameEnd < text.size() && isTagNameChar (text[nameEnd]))
            ++nameEnd;

        const auto nameStart = pos + (closing ? 2 : 1);
        if (nameEnd == nameStart)
        {
            // "<!DOCTYPE", "<?", or a '<' that starts no tag.
            pos = nameStart < text.size() && (text[nameStart] == '!' || text[nameStart] == '?') ? endOfTag (text, nameStart) : pos + 1;
            continue;
        }

        std::string name;
        for (auto i = nameStart; i < nameEnd; ++i)
            name += lowerAscii (text[i]);
        pos = endOfTag (text, nameEnd);

        if (closing)
        {
            // An end tag closes its element when it is one of the innermost few; a stray one is ignored.
            for (size_t back = 1; back <= juce::jmin<size_t> (open.size(), 4); ++back)
            {
                if (open[open.size() - back] == name)
                {
                    open.resize (open.size() - back);
                    break;
                }
            }
            continue;
        }

        if (isVoidElement (name))
            continue;

        while (! open.empty() && endsOpenSibling (open.back(), name))
            open.pop_back();

        if (isRawTextElement (name))
        {
            pos = findEndTag (text, pos, name);
            deepest = juce::jmax (deepest, open.size() + 1);
            continue;
        }

        open.push_back (std::move (name));
        deepest = juce::jmax (deepest, open.size());
    }

    return (int) deepest;
}

juce::String ReleaseNotesModal::asPlainText (const juce::String& text)
{
    // Laid out word by word, so a run without blanks is broken as a browser's overflow-wrap would,
    // and only the start of a huge text is shown: measuring every word of megabytes takes minutes.
    constexpr int longestRun = 100;
    std::string escaped;
    int shown = 0, run = 0;
    auto p = text.getCharPointer();

    for (; ! p.isEmpty() && shown < maxPlainTextChars; ++shown)
    {
        const auto c = p.getAndAdvance();
        run = juce::CharacterFunctions::isWhitespace (c) ? 0 : run + 1;
        if (run > longestRun)
        {
            escaped += '\n';
            run = 1;
        }

        switch (c)
        {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += juce::String::charToString (c).toStdString();
                break;
        }
    }

    auto result = "<div style=\"white-space:pre-wrap\">" + juce::String::fromUTF8 (escaped.data(), (int) escaped.size()) + "</div>";
    if (! p.isEmpty())
        result << "<p>[" << (int) p.length() << " more characters not shown]</p>";
    return result;
}

bool ReleaseNotesModal::fitsParser (const juce::String& cleanedHtml)
{
    return cleanedHtml.getNumBytesAsUTF8() <= (size_t) maxParsedBytes && nestingDepth (cleanedHtml, maxParsedDepth) <= maxParsedDepth;
}

juce::String ReleaseNotesModal::bodyOf (const juce::String& releaseNotesHtml)
{
    // Cleaned first: an inline picture pasted into the notes is most of their size.
    auto cleaned = cleanReleaseNotes (releaseNotesHtml);
    return fitsParser (cleaned) ? cleaned : asPlainText (releaseNotesHtml);
}

juce::String ReleaseNotesModal::buildPage (const juce::String& releaseNotesHtml, juce::Colour textColour)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;padding:0;background:"
           + cssColour (Palette::background) + ";color:" + cssColour (textColour)
           + ";font-family:\"Funnel Sans\",sans-serif;font-size:16px;line-height:1.45;}body{padding:0 8px 16px 0;}"
             "h1{font-family:\"Funnel Display\",sans-serif;font-size:1.35em;font-weight:600;margin:0 0 0.6em;}"
             "h2{font-family:\"Funnel Display\",sans-serif;font-size:1.2em;font-weight:600;margin:0 0 0.5em;}"
             "h3{font-family:\"Funnel Display\",sans-serif;font-size:1.1em;font-weight:600;margin:0 0 0.4em;}"
             "p{margin:0 0 0.8em;}ul,ol{margin:0 0 0.8em;padding-left:1.4em;}li{margin:0 0 0.25em;}"
             "a{color:inherit;text-decoration:none;}</style></head><body>"
           + bodyOf (releaseNotesHtml) + "</body></html>";
}

juce::MemoryBlock ReleaseNotesModal::lookupEmbeddedResource (const juce::String& originalFileName)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (originalFileName != BinaryData::originalFilenames[i])
            continue;

        int size = 0;
        if (const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size))
            return { data, (size_t) size };
        return {};
    }
    return {};
}
} // namespace kestro::gui
