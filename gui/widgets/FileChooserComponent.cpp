/*
 * Shows a path in a read-only field beside a browse button. The full path is kept apart from the
 * shown text, so each setPath or resize cuts it afresh and getPath returns it whole.
 */
#include "gui/widgets/FileChooserComponent.h"

#include "gui/look/Fonts.h"
#include "gui/look/Palette.h"

namespace kestro::gui
{
namespace
{
    struct FileChooserSizes
    {
        static constexpr int buttonWidth = 36, buttonInset = 5, gap = 10;
    };

    std::unique_ptr<juce::Drawable> icon (const void* data, size_t size, juce::Colour colour)
    {
        auto drawable = juce::Drawable::createFromImageData (data, size);
        // Only this exact black is replaced, so the icon must be drawn in it. Data that cannot be
        // read gives null.
        if (drawable != nullptr)
            drawable->replaceColour (Palette::black, colour);
        return drawable;
    }

    float glyphWidth (const juce::Font& font, const juce::String& text)
    {
        // Measured outside getTextWidth's cache, so trial cuts do not fill it.
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    }
} // namespace

FileChooserComponent::FileChooserComponent (const juce::String& name, const void* svgData, size_t svgSize, juce::Colour pressed, juce::Colour hover, juce::Colour normal)
    : pathField (name, 0)
{
    pathField.setReadOnly (true);

    // The two down slots stay empty; updateImages shows the normal-on drawable for them, hence the
    // pressed colour.
    const std::pair<DrawableButton::Slot*, juce::Colour> slots[] = {
        { &browseButton.normal, normal }, { &browseButton.over, hover }, { &browseButton.overOn, hover }, { &browseButton.normalOn, pressed }
    };
    for (auto [slot, colour] : slots)
    {
        slot->drawable = icon (svgData, svgSize, colour);
        slot->colour = colour;
    }
    browseButton.updateImages();

    addAndMakeVisible (pathField);
    addAndMakeVisible (browseButton);
}

void FileChooserComponent::setPath (const juce::String& newPath)
{
    path = newPath;
    updateDisplayedPath();
}

void FileChooserComponent::resized()
{
    auto area = getLocalBounds();
    // At 300 by 40 the button is 26 by 30 and the field gets 254.
    browseButton.setBounds (area.removeFromRight (FileChooserSizes::buttonWidth).reduced (FileChooserSizes::buttonInset));
    area.removeFromRight (FileChooserSizes::gap);
    pathField.setBounds (area);
    updateDisplayedPath();
}

void FileChooserComponent::updateDisplayedPath()
{
    const auto border = pathField.getBorder();
    const float available = (float) (pathField.getWidth() - border.getLeftAndRight() - pathField.getLeftIndent()) - 4.0f;
    const auto font = pathField.getFont();

    auto shown = path;
    // Before layout there is no width to cut to, so the path stays whole.
    if (available > 0.0f && getTextWidth (font, path) > available)
    {
        // The longest start of the path that fits with the ellipsis; a search over its length
        // measures a few candidates instead of one per dropped character.
        int fits = 0, tooLong = path.length();
        // fits stays a length that fits and tooLong one that does not; 0 is taken to fit
        // unmeasured. With 10 characters of which 6 fit, it tries 5, 7 and 6, then stops. If none
        // fit, "..." stands alone.
        while (tooLong - fits > 1)
        {
            const auto middle = fits + (tooLong - fits) / 2;
            (glyphWidth (font, path.substring (0, middle) + "...") > available ? tooLong : fits) = middle;
        }
        shown = path.substring (0, fits) + "...";
    }

    pathField.setText (shown, juce::dontSendNotification);
    pathField.setTooltip (path);
}
} // namespace kestro::gui
