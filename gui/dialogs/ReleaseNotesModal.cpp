#include "gui/dialogs/ReleaseNotesModal.h"

#include "gui/look/Palette.h"
#include "htmlview/LayoutCost.h"
#include "htmlview/TreeShape.h"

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

    juce::String cssColour (juce::Colour colour)
    {
        return "#" + colour.toDisplayString (false);
    }

} // namespace

ReleaseNotesModal::ReleaseNotesModal (const juce::String& releaseNotesHtml,
                                      juce_litehtml::WebLoader::ResourceLookup resources,
                                      Trial trialPlace,
                                      const ReleaseNotesCheck::Limits& limits)
    : ModalComponent ("Release Notes"),
      releaseNotes (releaseNotesHtml),
      trial (trialPlace),
      workerLimits (limits)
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
    const auto colour = findColour (textColourId);

    if (shown == Shown::pending)
    {
        // Only the byte bound is looked at here; the quick bounds measure the notes in the worker,
        // where their cost (seconds for some shapes) is the worker's.
        if (releaseNotes.getNumBytesAsUTF8() > (size_t) maxParsedBytes)
        {
            shown = Shown::plainText;
        }
        else if (trial == Trial::here)
        {
            shown = htmlBodyOf (releaseNotes).has_value() ? Shown::html : Shown::plainText;
        }
        else
        {
            // The plain text shows while the worker tries the notes, and stays when it says no.
            if (check == nullptr)
                check = std::make_unique<ReleaseNotesCheck> (releaseNotes, workerLimits, [this] (bool html)
                                                             { decide (html); });
            showPlainText (colour);
            return;
        }
    }

    if (shown == Shown::html)
    {
        pageShowsPlainText = false;
        if (! page.loadFromString (pageAround (cleanReleaseNotes (releaseNotes), colour)))
            shown = Shown::plainText;
    }

    if (shown == Shown::plainText)
        showPlainText (colour);
}

void ReleaseNotesModal::showPlainText (juce::Colour colour)
{
    page.loadFromString (pageAround (asPlainText (releaseNotes), colour));
    pageShowsPlainText = true;
}

void ReleaseNotesModal::decide (bool html)
{
    shown = html ? Shown::html : Shown::plainText;
    if (html || ! pageShowsPlainText)
        colourChanged();
    if (onDecided != nullptr)
        onDecided (showsPlainText());
}

void ReleaseNotesModal::documentFailed()
{
    if (shown != Shown::html)
        return;

    // Told from inside the view's layout or paint: the plain text is loaded after it.
    shown = Shown::plainText;
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ReleaseNotesModal> (this)]
                                     {
                                         if (safe != nullptr)
                                             safe->colourChanged(); });
}

bool ReleaseNotesModal::shouldShow (litehtml::document& document)
{
    return juce_litehtml::LayoutCost::extraLayouts (document.root(), maxExtraLayouts) <= maxExtraLayouts;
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
    // The first '>' at or after the last place looked from; none stays none, so a tag left
    // open is found open once, not once per tag.
    size_t nextClose = 0;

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
        if (nameLength > 0 && nextClose != std::string::npos && nextClose < open + nameLength)
            nextClose = text.find ('>', open + nameLength);
        const auto close = nameLength > 0 ? nextClose : std::string::npos;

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
    const auto bytes = cleanedHtml.getNumBytesAsUTF8();
    if (bytes > (size_t) maxParsedBytes)
        return false;

    const juce_litehtml::TreeShape::Budget budget { maxParsedTags, maxParseAllocations, maxParseErrors, maxAttributesPerTag, maxStyleWork };
    const auto shape = juce_litehtml::TreeShape::measure (cleanedHtml.toRawUTF8(), bytes, budget);
    return shape.complete && shape.errors < budget.errors && shape.depth <= maxParsedDepth
           && shape.elements <= maxParsedElements && shape.longestWord <= maxWordLength && shape.styleWork <= maxStyleWork
           && shape.styleImports <= maxStyleImports && shape.mostFontNames <= maxFontListNames;
}

std::optional<juce::String> ReleaseNotesModal::htmlBodyOf (const juce::String& releaseNotesHtml)
{
    // The size bound comes first: whatever else looks at the notes reads them whole.
    if (releaseNotesHtml.getNumBytesAsUTF8() > (size_t) maxParsedBytes)
        return std::nullopt;

    auto cleaned = cleanReleaseNotes (releaseNotesHtml);
    if (! fitsParser (cleaned))
        return std::nullopt;
    return cleaned;
}

juce::String ReleaseNotesModal::bodyOf (const juce::String& releaseNotesHtml)
{
    if (auto html = htmlBodyOf (releaseNotesHtml))
        return *html;
    return asPlainText (releaseNotesHtml);
}

juce::String ReleaseNotesModal::buildPage (const juce::String& releaseNotesHtml, juce::Colour textColour)
{
    return pageAround (bodyOf (releaseNotesHtml), textColour);
}

juce::String ReleaseNotesModal::pageAround (const juce::String& body, juce::Colour textColour)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;padding:0;background:"
           + cssColour (Palette::background) + ";color:" + cssColour (textColour)
           + ";font-family:\"Funnel Sans\",sans-serif;font-size:16px;line-height:1.45;}body{padding:0 8px 16px 0;}"
             "h1{font-family:\"Funnel Display\",sans-serif;font-size:1.35em;font-weight:600;margin:0 0 0.6em;}"
             "h2{font-family:\"Funnel Display\",sans-serif;font-size:1.2em;font-weight:600;margin:0 0 0.5em;}"
             "h3{font-family:\"Funnel Display\",sans-serif;font-size:1.1em;font-weight:600;margin:0 0 0.4em;}"
             "p{margin:0 0 0.8em;}ul,ol{margin:0 0 0.8em;padding-left:1.4em;}li{margin:0 0 0.25em;}"
             "</style></head><body>"
           + body + "</body></html>";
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
