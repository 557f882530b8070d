#include "app/catalog/TileImagePool.h"

TileImagePool::TileImagePool (size_t maxSpareBytes, std::function<void (juce::Image)> letGoOf) : maxSpare (maxSpareBytes), letGo (letGoOf != nullptr ? std::move (letGoOf) : [] (juce::Image) {}) {}

juce::Image TileImagePool::take (int width, int height)
{
    for (auto it = spares.begin(); it != spares.end(); ++it)
    {
        if (it->getWidth() == width && it->getHeight() == height)
        {
            auto image = std::move (*it);
            spares.erase (it);
            spareBytes -= bytesOf (image);
            return image;
        }
    }

    // Drawn opaque, so no alpha: the window copies it rather than blending it.
    return juce::Image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
}

void TileImagePool::giveBack (juce::Image image)
{
    // A picture still drawn from it elsewhere keeps it; it can't be shared with a tile.
    if (! image.isValid() || image.getReferenceCount() > 1)
        return;

    const auto bytes = bytesOf (image);

    // The oldest go first: a window resized to other tile sizes leaves its old ones behind.
    while (! spares.empty() && spareBytes + bytes > maxSpare)
    {
        spareBytes -= bytesOf (spares.front());
        letGo (std::move (spares.front()));
        spares.erase (spares.begin());
    }

    if (bytes > maxSpare)
    {
        letGo (std::move (image));
        return;
    }

    spares.push_back (std::move (image));
    spareBytes += bytes;
}

size_t TileImagePool::bytesOf (const juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    return (size_t) pixels.lineStride * (size_t) pixels.height;
}
