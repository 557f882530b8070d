/*
 * Paints components into memory images and checks the pixels against expected colours. snapshot
 * goes through snapshotOn, anyPixelNear goes through countPixels, and near decides whether two
 * colours match within a tolerance. Images can also be saved as PNG under one folder tree, and a
 * separate check reports missing fonts.
 */
#include "support/PixelProbes.h"

#include <cstdlib>

namespace kestro::test
{
namespace
{
    // Channels are compared one by one, alpha included, and a difference equal to tol still
    // passes: with tol 2, red 100 matches 98 to 102.
    bool near (juce::Colour a, juce::Colour b, int tol)
    {
        return std::abs (a.getAlpha() - b.getAlpha()) <= tol && std::abs (a.getRed() - b.getRed()) <= tol && std::abs (a.getGreen() - b.getGreen()) <= tol
               && std::abs (a.getBlue() - b.getBlue()) <= tol;
    }
} // namespace

juce::Image snapshot (juce::Component& component)
{
    return snapshotOn (component, juce::Colours::transparentBlack);
}

juce::Image snapshotOn (juce::Component& component, juce::Colour ground)
{
    // At least 1 by 1, since a component without a size would otherwise ask for an empty image.
    // The software type is used whatever the platform's native image type is.
    juce::Image image (juce::Image::ARGB, std::max (component.getWidth(), 1), std::max (component.getHeight(), 1), true, juce::SoftwareImageType());
    juce::Graphics g (image);

    if (! ground.isTransparent())
        g.fillAll (ground);

    // true ignores the component's own alpha, so a faded component is drawn at full strength.
    component.paintEntireComponent (g, true);
    return image;
}

::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tol)
{
    const auto actual = image.getPixelAt (x, y);

    if (near (actual, expected, tol))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is 0x" << actual.toDisplayString (true) << ", expected 0x" << expected.toDisplayString (true);
}

int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& predicate)
{
    int count = 0;
    // Clipped to the image, so an area that hangs over the edge counts only real pixels, and one
    // fully outside gives 0.
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (predicate (image.getPixelAt (x, y)))
                ++count;

    return count;
}

bool anyPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tol)
{
    return countPixels (image, area, [&] (juce::Colour c)
                        { return near (c, colour, tol); })
           > 0;
}

juce::File picturesFolder (const juce::String& path)
{
    auto folder = juce::File (KESTRO_PICTURES_DIR).getChildFile (path);
    folder.createDirectory();
    return folder;
}

juce::File saveTestPicture (const juce::Image& image, const juce::String& folder, const juce::String& fileName)
{
    auto file = picturesFolder ("tests/" + folder).getChildFile (fileName);
    // FileOutputStream writes at the end of an existing file, so an old picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    if (out.openedOk())
        png.writeImageToStream (image, out);

    return file;
}

::testing::AssertionResult funnelFontsInstalled()
{
    const auto names = juce::Font::findAllTypefaceNames();

    if (names.contains ("Funnel Sans") && names.contains ("Funnel Display"))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "the Funnel Sans / Funnel Display fonts are missing: run scripts/bootstrap";
}
} // namespace kestro::test
