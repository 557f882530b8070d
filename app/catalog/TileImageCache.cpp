/*
 * Draws an opaque component into a pooled image and copies that image to the window. Both paint
 * and drawAhead go through drawAt, which swaps the image when its size no longer fits and draws
 * just the areas missing from validArea. That list is in the component's own coordinates: drawing
 * fills it, and a repaint cuts pieces out.
 */
#include "app/catalog/TileImageCache.h"

#include "app/catalog/TileImagePool.h"

TileImageCache::TileImageCache (juce::Component& c, TileImagePool& p) : owner (c), pool (p) {}

TileImageCache::~TileImageCache()
{
    releaseResources();
}

void TileImageCache::drawAhead()
{
    drawAt (pool.getScale());
}

bool TileImageCache::isDrawn() const
{
    return image.isValid() && validArea.containsRectangle (owner.getLocalBounds());
}

void TileImageCache::drawAt (float scale)
{
    const auto bounds = owner.getLocalBounds();
    // Rounded outwards so that part of a pixel is still covered: 101 by 50 at a scale of 1.5 is
    // 151.5 by 75 and gives 152 by 75.
    const auto imageBounds = (bounds.toFloat() * scale).getSmallestIntegerContainer();

    if (imageBounds.isEmpty())
        return;

    if (! image.isValid() || image.getBounds() != imageBounds)
    {
        pool.giveBack (std::move (image));
        image = pool.take (imageBounds.getWidth(), imageBounds.getHeight());
        validArea.clear();
    }

    if (validArea.containsRectangle (bounds))
        return;

    // What the image held of the areas still valid stays; the owner paints every pixel of the
    // rest, being opaque, so a spare image's old pixels never show.
    {
        juce::Graphics g (image);
        auto& context = g.getInternalContext();
        context.addTransform (juce::AffineTransform::scale (scale));

        for (const auto& area : validArea)
            context.excludeClipRectangle (area);

        // Marked before the painting: an area invalidated while the owner paints is then cut out
        // again and stays due, where marking afterwards would hide it.
        validArea = bounds;

        if (! context.isClipEmpty())
            owner.paintEntireComponent (g, true);
    }
}

void TileImageCache::paint (juce::Graphics& g)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    pool.setScale (scale);
    drawAt (scale);

    if (! image.isValid())
        return;

    const auto bounds = owner.getLocalBounds();
    g.setColour (juce::Colours::black.withAlpha (owner.getAlpha()));
    // The factors come from the real sizes, not from 1 / scale, so a rounded-up image ends at the
    // component's edge: 101 / 152 rather than 1 / 1.5.
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) bounds.getWidth() / (float) image.getWidth(), (float) bounds.getHeight() / (float) image.getHeight()), false);
}

bool TileImageCache::invalidateAll()
{
    validArea.clear();
    return true;
}

bool TileImageCache::invalidate (const juce::Rectangle<int>& area)
{
    validArea.subtract (area);
    return true;
}

void TileImageCache::releaseResources()
{
    validArea.clear();
    pool.giveBack (std::move (image)); // leaves it null
}
