#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace juce_litehtml
{
class WebPage;
class Renderer;

/** Paints an attached WebPage's document, scrolls it with two 10-pixel bars and forwards mouse
    input to it. The view never owns its page; it detaches the page when it is destroyed. */
class WebView : public juce::Component
{
public:
    WebView();
    ~WebView() override;

    /** Attaches a page (null detaches). A detached page releases its document. */
    void setPage (WebPage* page);
    WebPage* getPage() const;

    Renderer& getRenderer();
    juce::ScrollBar& getVerticalScrollBar();
    juce::ScrollBar& getHorizontalScrollBar();
    juce::Point<int> getScrollPosition() const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    class Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};
} // namespace juce_litehtml
