// Writes one PNG showing every embedded icon at 24 px and at its own size, on a dark and a light
// ground, followed by the raster images, so a reviewer sees the whole set at once.
// Usage: kestro-contact-sheet <output.png>
#include <BinaryData.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <webp/decode.h>

#include <iostream>

namespace
{
const juce::Colour darkGround (0xff1a1a1a), lightGround (0xfff2f2f2);
const juce::Colour onDark (0xffe6e6e6), onLight (0xff1a1a1a);
// After reduced (2) a cell is 396 by 60 px. The name takes the first 168 px and the swatches
// follow; a 56 px square fits the remaining height.
constexpr int columns = 3, cellWidth = 400, cellHeight = 64, nameWidth = 168, swatch = 56;

// Returns a copy of the embedded bytes. An unknown name gives an empty block instead of a null
// pointer, so the callers see it as an icon that does not parse or an image that is not valid.
juce::MemoryBlock resource (const char* name)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (name, size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}

// Returns null when the resource is not XML, and then leaves nativeSize untouched. Read nativeSize
// only after checking the result; a missing width or height counts as 24.
std::unique_ptr<juce::Drawable> icon (const char* name, juce::Point<int>& nativeSize)
{
    const auto xml = juce::parseXML (resource (name).toString());
    if (xml == nullptr)
        return {};
    nativeSize = { xml->getIntAttribute ("width", 24), xml->getIntAttribute ("height", 24) };
    return juce::Drawable::createFromSVG (*xml);
}

// Black icons are shown white on the dark ground (as the icon buttons recolour them), white icons
// dark on the light ground; other colours stay as drawn.
void drawSwatch (juce::Graphics& g, const juce::Drawable& source, juce::Rectangle<int> area, juce::Point<int> size, bool dark)
{
    g.setColour (dark ? darkGround : lightGround);
    g.fillRect (area);
    // replaceColour changes the drawable in place and one source serves four swatches. Without the
    // copy, black turned pale for the dark ground would stay pale on the light one.
    auto copy = source.createCopy();
    copy->replaceColour (dark ? juce::Colours::black : juce::Colours::white, dark ? onDark : onLight);
    const auto target = area.withSizeKeepingCentre (size.x, size.y).toFloat();
    copy->drawWithin (g, target, juce::RectanglePlacement::centred, 1.0f);
}

// Returns an invalid image when the bytes do not decode, which render skips.
juce::Image decodeWebp (const juce::MemoryBlock& bytes)
{
    int w = 0, h = 0;
    auto* rgba = WebPDecodeRGBA (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize(), &w, &h);
    if (rgba == nullptr)
        return {};
    // The pixels start uncleared because the loop below writes each one.
    juce::Image image (juce::Image::ARGB, w, h, false);
    juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Four bytes per pixel in the order red, green, blue, alpha, with rows packed end to
            // end. With w = 10, pixel (3, 2) starts at 4 * (2 * 10 + 3) = 92.
            const auto* p = rgba + 4 * (y * w + x);
            out.setPixelColour (x, y, juce::Colour (p[0], p[1], p[2], p[3]));
        }
    // The decoder allocated this buffer, so its own function has to free it, once the pixels are
    // copied.
    WebPFree (rgba);
    return image;
}

// The suffix of the resource name picks the decoder, as JUCE's image loader has no WebP support.
juce::Image raster (const char* name)
{
    const auto bytes = resource (name);
    if (juce::String (name).endsWith ("_webp"))
        return decodeWebp (bytes);
    return juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
}

juce::Image render()
{
    juce::StringArray icons;
    // The two BinaryData lists share their index. The test needs the original file name, because
    // in the resource name the dot has become an underscore.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (juce::String (BinaryData::originalFilenames[i]).endsWith (".svg"))
            icons.add (BinaryData::namedResourceList[i]);

    // Rounds up, so a part-filled last column still fits: 7 icons give (7 + 2) / 3 = 3 rows.
    const int rows = (icons.size() + columns - 1) / columns;
    // 40 px of heading, the icon rows and a 16 px gap. Three rows put the raster strip at 40 + 192
    // + 16 = 248.
    const int rasterTop = 40 + rows * cellHeight + 16;
    juce::Image sheet (juce::Image::ARGB, columns * cellWidth, rasterTop + 220, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff808080));
    g.setFont (juce::FontOptions (14.0f));
    g.setColour (juce::Colours::black);
    g.drawText ("Embedded icons: name | 24 px dark | own size dark | 24 px light | own size light", 8, 8, sheet.getWidth() - 16, 24, juce::Justification::centredLeft);

    g.setFont (juce::FontOptions (12.0f));
    for (int i = 0; i < icons.size(); ++i)
    {
        // Fills downwards first. With 3 rows, icon 4 lands in column 1, row 1, at x = 400, y =
        // 104. With no icons rows is 0, but then the loop body never divides by it.
        const auto cell = juce::Rectangle<int> ((i / rows) * cellWidth, 40 + (i % rows) * cellHeight, cellWidth, cellHeight).reduced (2);
        juce::Point<int> native;
        const auto drawable = icon (icons[i].toRawUTF8(), native);
        g.setColour (juce::Colours::black);
        g.drawText (icons[i], cell.withWidth (nameWidth).reduced (4, 0), juce::Justification::centredLeft);
        // The name is already drawn, so an icon that fails to load shows as a name without
        // swatches.
        if (drawable == nullptr)
            continue;
        auto area = cell.withTrimmedLeft (nameWidth);
        for (const bool dark : { true, false })
        {
            drawSwatch (g, *drawable, area.removeFromLeft (swatch).withSizeKeepingCentre (swatch, swatch), { 24, 24 }, dark);
            area.removeFromLeft (2);
            drawSwatch (g, *drawable, area.removeFromLeft (swatch).withSizeKeepingCentre (swatch, swatch), native, dark);
            area.removeFromLeft (6);
        }
    }

    // Raster images, scaled to a common height, on the dark ground (the logos are white).
    auto strip = juce::Rectangle<int> (0, rasterTop, sheet.getWidth(), 200).reduced (8, 0);
    g.setColour (darkGround);
    g.fillRect (strip);
    for (const char* name : { "Kestro_Logo_WHITE_png", "Kestro_Logo_WHITE_C_png", "KTgrey_png", "icon_png", "icon_ico", "fallbackproductimage_webp" })
    {
        const auto image = raster (name);
        if (! image.isValid())
            continue;
        // Tall images shrink to 110 px and smaller ones keep their size. Multiplying before
        // dividing keeps the integer width close: 400 by 200 becomes 220 by 110.
        const int h = juce::jmin (image.getHeight(), 110);
        const int w = image.getWidth() * h / image.getHeight();
        auto slot = strip.removeFromLeft (w + 16).reduced (8, 8);
        g.drawImage (image, slot.removeFromTop (h).withWidth (w).toFloat(), juce::RectanglePlacement::centred);
        g.setColour (onDark);
        // What is left of the slot below the picture holds the name. A narrow image still gets 120
        // px for it.
        g.drawText (name, slot.withWidth (juce::jmax (w, 120)), juce::Justification::centredLeft);
    }
    return sheet;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: kestro-contact-sheet <output.png>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    out.getParentDirectory().createDirectory();
    // A JUCE file stream appends to an existing file, so an old sheet has to go first.
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat png;
    // The stream is tested first, so nothing is rendered when the file cannot be opened.
    if (! stream.openedOk() || ! png.writeImageToStream (render(), stream))
    {
        std::cerr << "kestro-contact-sheet: cannot write " << out.getFullPathName() << "\n";
        return 1;
    }
    std::cout << out.getFullPathName() << "\n";
    return 0;
}
