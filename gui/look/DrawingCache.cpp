#include "gui/look/DrawingCache.h"

#include <cmath>

namespace kestro::gui
{
namespace
{
    size_t bytesOf (int width, int height) { return (size_t) width * (size_t) height * 4; } // ARGB
} // namespace

DrawingCache::DrawingCache (size_t maxBytesToKeep) : maxBytes (maxBytesToKeep) {}

void DrawingCache::draw (juce::Graphics& g, int width, int height, const juce::String& key, const std::function<void (juce::Graphics&)>& drawing)
{
    if (width <= 0 || height <= 0)
        return;

    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto imageWidth = (int) std::ceil ((float) width * scale);
    const auto imageHeight = (int) std::ceil ((float) height * scale);
    const auto fullKey = key + "@" + juce::String (width) + "x" + juce::String (height) + "*" + juce::String (scale);
    auto found = copies.find (fullKey);

    if (found == copies.end())
    {
        const auto bytes = bytesOf (imageWidth, imageHeight);

        // Too large to be worth keeping: drawn as it is.
        if (bytes > maxBytes / 4)
        {
            drawing (g);
            return;
        }

        makeRoomFor (bytes);

        // Drawn onto a clear image: over what lies below, the copy then gives the same pixels
        // the drawing would have, give or take a level's rounding at its soft edges.
        juce::Image image (juce::Image::ARGB, imageWidth, imageHeight, true);
        {
            juce::Graphics imageGraphics (image);
            imageGraphics.addTransform (juce::AffineTransform::scale (scale));
            drawing (imageGraphics);
        }

        ++numDrawn;
        bytesHeld += bytes;
        found = copies.emplace (fullKey, Copy { std::move (image) }).first;
    }

    found->second.lastDrawn = ++drawCounter;

    const juce::Graphics::ScopedSaveState saved (g);
    g.setColour (juce::Colours::black); // an image is drawn with the colour's opacity
    g.drawImageTransformed (found->second.image, juce::AffineTransform::scale ((float) width / (float) imageWidth, (float) height / (float) imageHeight), false);
}

void DrawingCache::makeRoomFor (size_t bytes)
{
    while (! copies.empty() && bytesHeld + bytes > maxBytes)
    {
        auto oldest = copies.begin();

        for (auto it = copies.begin(); it != copies.end(); ++it)
            if (it->second.lastDrawn < oldest->second.lastDrawn)
                oldest = it;

        bytesHeld -= bytesOf (oldest->second.image.getWidth(), oldest->second.image.getHeight());
        copies.erase (oldest);
    }
}
} // namespace kestro::gui
