#pragma once

#include "gui/dialogs/ModalComponent.h"
#include "gui/dialogs/ReleaseNotesCheck.h"
#include "gui/look/ColourIds.h"
#include "htmlview/WebLoader.h"
#include "htmlview/WebPage.h"
#include "htmlview/WebView.h"

#include <optional>

namespace kestro::gui
{
/** "Release Notes": a product's release notes, an HTML fragment from the web API, shown as a page
    in the program's dark style. Nothing is loaded for the page but embedded "res:" resources,
    whatever the notes contain, and no link is followed.

    Notes are shown as HTML only when a worker process built, laid out and drew them within its
    limits (ReleaseNotesCheck); until it answers they show as plain text, and stay so on any other
    answer. Notes past the byte bound show as plain text at once; the worker's own dialog
    applies the quick bounds below before it hands the notes to litehtml. */
class ReleaseNotesModal : public ModalComponent,
                          public juce_litehtml::WebPage::Client
{
public:
    enum ColourIds
    {
        textColourId = releaseNotesTextColourId
    };

    /** Where the notes are first laid out: in a worker (the program's dialog), or here (the
        worker's own dialog). */
    enum class Trial
    {
        inWorker,
        here
    };

    /** resources: embedded resources by original file name, the only thing the page may load;
        the program's own by default. */
    explicit ReleaseNotesModal (const juce::String& releaseNotesHtml,
                                juce_litehtml::WebLoader::ResourceLookup resources = lookupEmbeddedResource,
                                Trial trial = Trial::inWorker,
                                const ReleaseNotesCheck::Limits& workerLimits = {});

    void layoutContent (juce::Rectangle<int> area) override;
    int getPreferredHeight() override { return 376; }

    /** Rebuilds the page in the current text colour and shows it from its top. */
    void colourChanged() override;

    bool shouldLoadResource (const juce::URL& resolved) override;
    /** Refuses a document past maxExtraLayouts; the notes then show as plain text. */
    bool shouldShow (litehtml::document& document) override;
    /** litehtml failed on the notes after all: they show as plain text. */
    void documentFailed() override;

    /** Whether the notes show in their plain-text form. */
    bool showsPlainText() const noexcept { return shown == Shown::plainText; }
    /** False while the worker has not answered yet (the notes then show as plain text). */
    bool isDecided() const noexcept { return shown != Shown::pending; }
    /** Called once the worker's answer decided the notes' form, with true for plain text. */
    std::function<void (bool plainText)> onDecided;

    /** The worker's process id while it runs, else 0 (for tests). */
    int getWorkerProcessId() const noexcept { return check != nullptr ? check->getWorkerProcessId() : 0; }

    /** The size the worker lays the dialog out at: any size the box fits in gives the view the
        box's own. */
    static constexpr int trialWidth = 900, trialHeight = 600;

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

    /** Notes past any of these bounds are shown as plain text. The byte bound is checked in the
        program and bounds the work of everything after it; the others are a quick first filter
        in the worker, measured on the tree the parser really builds, of what is plainly no
        written notes, before litehtml gets them; its time and memory are the worker's limits'
        to bound. Written notes are a few kilobytes to about a hundred, a few dozen levels deep,
        with up to a few thousand elements (a plain 100 KB page has about 2,100). */
    static constexpr int maxParsedBytes = 256 * 1024;
    static constexpr int maxParsedDepth = 512;
    static constexpr int maxParsedElements = 10000;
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
    /** The most characters of the plain-text form shown; the rest is counted. Several screens
        of the dialog; each word of it is measured, and a sanitized build takes about a
        millisecond a word. */
    static constexpr int maxPlainTextChars = 4 * 1024;

    /** Whether the cleaned notes are within the bounds above. */
    static bool fitsParser (const juce::String& cleanedHtml);
    /** The notes escaped, their long runs without blanks broken, and cut after maxPlainTextChars. */
    static juce::String asPlainText (const juce::String& text);

    /** The bytes of the program's embedded resource with this original file name, or none. */
    static juce::MemoryBlock lookupEmbeddedResource (const juce::String& originalFileName);

private:
    enum class Shown
    {
        pending,
        html,
        plainText
    };

    void decide (bool html);
    void showPlainText (juce::Colour colour);

    const juce::String releaseNotes;
    const Trial trial;
    const ReleaseNotesCheck::Limits workerLimits;
    juce_litehtml::WebView view;
    juce_litehtml::WebPage page; // destroyed before the view, while the view's renderer still exists
    Shown shown = Shown::pending;
    bool pageShowsPlainText = false;
    std::unique_ptr<ReleaseNotesCheck> check; // destroyed first: no verdict reaches a dialog going away

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReleaseNotesModal)
};
} // namespace kestro::gui
