#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

/** The images the catalog's tiles are drawn into, kept for the next tile once a tile far from
    the screen lets its own go. A fresh image of a tile's size is new memory, and touching its
    pages costs more than drawing the tile: a scroll takes the ones the tiles it left gave back. */
class TileImagePool
{
public:
    /** Keeps up to this many bytes of images no tile holds; those past it go to letGo, which
        can free them away from the message thread (freeing a large image unmaps its memory). */
    explicit TileImagePool (size_t maxSpareBytes = 8 * 1024 * 1024, std::function<void (juce::Image)> letGo = {});

    /** An opaque image of this size: a spare one if any, its pixels left as they were. */
    juce::Image take (int width, int height);

    /** Keeps the image for a later take(), or lets it go when the spares are at their limit. */
    void giveBack (juce::Image);

    /** The scale the window was last painted at: tiles drawn ahead are drawn at it. */
    float getScale() const noexcept { return scale; }
    void setScale (float newScale) noexcept { scale = newScale; }

    size_t getSpareBytes() const noexcept { return spareBytes; }

private:
    static size_t bytesOf (const juce::Image&);

    std::vector<juce::Image> spares;
    size_t spareBytes = 0;
    const size_t maxSpare;
    const std::function<void (juce::Image)> letGo;
    float scale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE (TileImagePool)
};
