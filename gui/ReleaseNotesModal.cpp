/*
 * Wraps a release notes fragment in a complete styled HTML page and shows it in an embedded view.
 * The raw notes are kept, so every colour change can rebuild the page from them: colourChanged()
 * calls buildPage(), which passes the notes through cleanReleaseNotes() before adding them to the
 * body. While the page loads, shouldLoadResource() decides which addresses may be fetched.
 */
#include "gui/ReleaseNotesModal.h"

#include <BinaryData.h>

#include <regex>

namespace kestro::gui
{
namespace
{
    const juce::StringArray& strippedTags()
    {
        static const juce::StringArray tags { "img", "link", "script", "iframe", "video", "audio", "source" };
        return tags;
    }

    const std::regex& loadingAttribute()
    {
        // Takes the whitespace before the attribute along with it, and a value in double quotes,
        // in single quotes or bare: img src="a.png" alt="x" becomes img alt="x".
        static const std::regex pattern (R"(\s+(src|href|srcset|data-src)\s*=\s*("[^"]*"|'[^']*'|[^\s>]+))",
                                         std::regex::ECMAScript | std::regex::icase);
        return pattern;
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
    // Does the first load, so it comes last: the resource lookup, the view's page and the client
    // must be in place before anything is requested.
    colourChanged();
}

void ReleaseNotesModal::layoutContent (juce::Rectangle<int> area)
{
    // Insets of 25 at the sides and 10 above and below, so a 400 wide area gives a 350 wide view;
    // jmax keeps a tiny area from giving a negative size.
    view.setBounds (area.getX() + 25, area.getY() + 10, juce::jmax (area.getWidth() - 50, 0), juce::jmax (area.getHeight() - 20, 0));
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
    auto text = html;

    for (const auto& name : strippedTags())
    {
        const auto opening = "<" + name;

        for (int pos = 0;;)
        {
            const auto start = text.indexOfIgnoreCase (pos, opening);
            if (start < 0)
                break;

            // Moves past the name before the checks below, so that continue cannot find the same
            // spot again.
            pos = start + opening.length();
            if (pos < text.length() && juce::CharacterFunctions::isLetterOrDigit (text[pos]))
                continue; // a longer tag name that merely begins with this one

            // A tag that is never closed ends the search for this name and stays as it is.
            const auto end = text.indexOfChar (start, '>');
            if (end < 0)
                break;

            const auto tag = text.substring (start, end + 1).toStdString();
            const auto cleaned = juce::String::fromUTF8 (std::regex_replace (tag, loadingAttribute(), "").c_str());
            text = text.substring (0, start) + cleaned + text.substring (end + 1);
            // Resumes behind the shortened tag, as the old end no longer matches the rebuilt text.
            pos = start + cleaned.length();
        }
    }
    return text;
}

juce::String ReleaseNotesModal::buildPage (const juce::String& releaseNotesHtml, juce::Colour textColour)
{
    // The mask drops the alpha, and the padding restores leading zeros: opaque blue gives "ff",
    // then "#0000FF".
    const auto colour = "#" + juce::String::toHexString ((int) (textColour.getARGB() & 0xffffff)).paddedLeft ('0', 6).toUpperCase();

    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;padding:0;background:#1A1A1A;color:"
           + colour
           + ";font-family:\"Funnel Sans\",sans-serif;font-size:16px;line-height:1.45;}body{padding:0 8px 16px 0;}"
             "h1{font-family:\"Funnel Display\",sans-serif;font-size:1.35em;font-weight:600;margin:0 0 0.6em;}"
             "h2{font-family:\"Funnel Display\",sans-serif;font-size:1.2em;font-weight:600;margin:0 0 0.5em;}"
             "h3{font-family:\"Funnel Display\",sans-serif;font-size:1.1em;font-weight:600;margin:0 0 0.4em;}"
             "p{margin:0 0 0.8em;}ul,ol{margin:0 0 0.8em;padding-left:1.4em;}li{margin:0 0 0.25em;}"
             "a{color:inherit;text-decoration:none;}</style></head><body>"
           + cleanReleaseNotes (releaseNotesHtml) + "</body></html>";
}

juce::MemoryBlock ReleaseNotesModal::lookupEmbeddedResource (const juce::String& originalFileName)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        // Both tables share an index: the original file name is matched here, and the resource
        // name at the same place fetches the bytes.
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
