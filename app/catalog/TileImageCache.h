#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TileImagePool;

/** Keeps an opaque component's drawing in an image from the pool, so that the window copies it
    rather than drawing the component again, and lets it be drawn ahead of the paint that shows
    it: a tile about to be scrolled into view. A child that repaints marks its area to be drawn
    again. */
class TileImageCache : public juce::CachedComponentImage
{
public:
    TileImageCache (juce::Component& owner, TileImagePool&);
    ~TileImageCache() override;

    /** Draws what is not drawn yet, at the pool's scale. */
    void drawAhead();

    /** True when the image holds the whole component as it is now. */
    bool isDrawn() const;

    void paint (juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>&) override;
    void releaseResources() override;

private:
    void drawAt (float scale);

    juce::Component& owner;
    TileImagePool& pool;
    juce::Image image;
    juce::RectangleList<int> validArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TileImageCache)
};
