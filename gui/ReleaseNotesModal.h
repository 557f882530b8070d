#pragma once

#include "gui/ColourIds.h"
#include "gui/ModalComponent.h"
#include "htmlview/WebLoader.h"
#include "htmlview/WebPage.h"
#include "htmlview/WebView.h"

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

    juce_litehtml::WebView& getView() noexcept { return view; }
    juce_litehtml::WebPage& getPage() noexcept { return page; }

    /** Removes the loading attributes from the tags that load things. Kept for what it removes;
        what keeps the page from loading is the resource policy. */
    static juce::String cleanReleaseNotes (const juce::String& html);
    static juce::String buildPage (const juce::String& releaseNotesHtml, juce::Colour textColour);

    /** The bytes of the program's embedded resource with this original file name, or none. */
    static juce::MemoryBlock lookupEmbeddedResource (const juce::String& originalFileName);

private:
    const juce::String releaseNotes;
    juce_litehtml::WebView view;
    juce_litehtml::WebPage page; // destroyed first, while the view's renderer still exists

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReleaseNotesModal)
};
} // namespace kestro::gui
