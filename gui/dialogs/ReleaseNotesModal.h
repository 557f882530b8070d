#pragma once

#include "gui/dialogs/ModalComponent.h"
#include "gui/look/ColourIds.h"
#include "htmlview/WebLoader.h"
#include "htmlview/WebPage.h"
#include "htmlview/WebView.h"

#include <optional>

namespace kestro::gui
{
/** "Release Notes": a product's release notes, an HTML fragment from the web API, shown as a page
    in the program's dark style. Nothing is loaded for the page but embedded "res:" resources,
    whatever the notes contain, and no link is followed. */
class ReleaseNotesModal : public ModalComponent,
                          public juce_litehtml::WebPage::Client
{
public:
    enum ColourIds
    {
        textColourId = releaseNotesTextColourId
    };

    /** resources: embedded resources by original file name, the only thing the page may load;
        the program's own by default. */
    explicit ReleaseNotesModal (const juce::String& releaseNotesHtml,
                                juce_litehtml::WebLoader::ResourceLookup resources = lookupEmbeddedResource);

    void layoutContent (juce::Rectangle<int> area) override;
    int getPreferredHeight() override { return 376; }

    /** Rebuilds the page in the current text colour and shows it from its top. */
    void colourChanged() override;

    bool shouldLoadResource (const juce::URL& resolved) override;
    /** Refuses a document past maxExtraLayouts; the notes then show as plain text. */
    bool shouldShow (litehtml::document& document) override;

    /** Whether the notes show in their plain-text form. */
    bool showsPlainText() const noexcept { return plainText; }

    juce_litehtml::WebView& getView() noexcept { return view; }
    juce_litehtml::WebPage& getPage() noexcept { return page; }

    /** Removes the loading attributes from the tags that load things. Kept for what it removes;
        what keeps the page from loading is the resource policy. One pass. */
    static juce::String cleanReleaseNotes (const juce::String& html);
    /** The cleaned notes, or nothing when they don't fit the parser's bounds. */
    static std::optional<juce::String> htmlBodyOf (const juce::String& releaseNotesHtml);
    /** The cleaned notes, or the notes as plain text when they don't fit the parser's bounds. */
    static juce::String bodyOf (const juce::String& releaseNotesHtml);
    /** The page around a body. */
    static juce::String pageAround (const juce::String& body, juce::Colour textColour);
    static juce::String buildPage (const juce::String& releaseNotesHtml, juce::Colour textColour);

    /** Notes past any of these bounds are shown as plain text. They bound what the layout engine
        gets, measured on the tree the parser really builds: its time grows faster than linearly
        with the nesting (thousands of levels take seconds to minutes, and overflow the stack
        further on), with the number of boxes (floats are placed against every float before them)
        and with the length of a word (each is measured and drawn whole). Written notes are a few
        kilobytes, a few dozen levels deep, with at most a few hundred elements. */
    static constexpr int maxParsedBytes = 256 * 1024;
    static constexpr int maxParsedDepth = 512;
    static constexpr int maxParsedElements = 2000;
    static constexpr int maxWordLength = 1000;
    /** The budget of the parse that measures the notes, ample for written notes within the
        bounds above (a few tags and a few dozen allocations per element); and the parse errors
        it records, no more than litehtml's own parse may record (it copies the open elements
        into each). */
    static constexpr size_t maxParsedTags = 3 * maxParsedElements;
    static constexpr size_t maxParseAllocations = 40 * maxParsedElements;
    static constexpr int maxParseErrors = 2000;
    /** The most attributes of one element: the parser's time grows with their square. */
    static constexpr int maxAttributesPerTag = 256;
    /** Style work: the tries of selectors on elements (see StyleCost), made inside litehtml's
        build, before the layout estimate below can refuse anything. A few hundred written rules
        over the most elements allowed stay well within; a try takes litehtml about 80 ns. */
    static constexpr double maxStyleWork = 4.0e6;
    /** The notes may only import embedded resources, none of them a style sheet: a few imports
        are ignored, more are no written notes. */
    static constexpr int maxStyleImports = 4;
    /** The most names of one font list: litehtml keys every font it makes by the whole list,
        once per element that asks. Written lists have a handful. */
    static constexpr int maxFontListNames = 100;
    /** Layouts beyond one per box, estimated on the document built (see LayoutCost): boxes that
        make litehtml lay what they hold out again, nested, multiply its time. A table inside a
        table with a few hundred words in it stays well within; seven nested one-cell tables
        are the most allowed. */
    static constexpr double maxExtraLayouts = 20000;
    /** The most characters of the plain-text form shown; the rest is counted. */
    static constexpr int maxPlainTextChars = 16 * 1024;

    /** Whether the cleaned notes are within the bounds above. */
    static bool fitsParser (const juce::String& cleanedHtml);
    /** The notes escaped, their long runs without blanks broken, and cut after maxPlainTextChars. */
    static juce::String asPlainText (const juce::String& text);

    /** The bytes of the program's embedded resource with this original file name, or none. */
    static juce::MemoryBlock lookupEmbeddedResource (const juce::String& originalFileName);

private:
    const juce::String releaseNotes;
    juce_litehtml::WebView view;
    juce_litehtml::WebPage page; // destroyed first, while the view's renderer still exists
    bool plainText = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReleaseNotesModal)
};
} // namespace kestro::gui
