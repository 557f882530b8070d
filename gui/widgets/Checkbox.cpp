/*
 * Paints a toggle as a square tick box, as wide as the checkbox is high, with text on one side.
 * The box is drawn by the current look-and-feel, while font, text colour and spacing are decided
 * here.
 */
#include "gui/widgets/Checkbox.h"

#include "gui/look/Fonts.h"

namespace kestro::gui
{
namespace
{
    struct CheckboxSizes
    {
        static constexpr double fontShare = 0.85; // of the height
        static constexpr int textGapLeft = 10; // between the tick box and text after it
        static constexpr int textGapRight = 11, tickRightInset = 4;
    };
} // namespace

Checkbox::Checkbox (const juce::String& text) : juce::ToggleButton (text) {}

void Checkbox::setTextJustification (int newJustification)
{
    textJustification = newJustification;
    repaint();
}

void Checkbox::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto area = getLocalBounds();
    const int h = area.getHeight();
    // Height 20 gives 17. The lower limit keeps the font height above zero when the component has
    // no height yet.
    g.setFont (getSansFont().withHeight ((float) juce::jlimit (0.1, 10000.0, (double) nearest (CheckboxSizes::fontShare * h))));

    const bool enabled = isEnabled();
    g.setColour (findColour (enabled ? juce::ToggleButton::textColourId : juce::ToggleButton::tickDisabledColourId));

    // Any other justification takes the branch with the box at the right.
    if (textJustification == juce::Justification::centredLeft)
    {
        // At height 24 the box covers 0 to 24 and the text starts at 34.
        const auto tick = area.removeFromLeft (h).toFloat();
        getLookAndFeel().drawTickBox (g, *this, tick.getX(), tick.getY(), tick.getWidth(), tick.getHeight(), getToggleState(), enabled, highlighted, down);
        // Set again because the look-and-feel draws on the same context and may leave another
        // colour.
        g.setColour (findColour (enabled ? juce::ToggleButton::textColourId : juce::ToggleButton::tickDisabledColourId));
        g.drawFittedText (getButtonText(), area.withTrimmedLeft (CheckboxSizes::textGapLeft), juce::Justification::centredLeft, 1);
    }
    else
    {
        // For 200 by 24 the box covers 172 to 196 and the text ends at 161.
        area.removeFromRight (CheckboxSizes::tickRightInset);
        const auto tick = area.removeFromRight (h).toFloat();
        g.drawFittedText (getButtonText(), area.withTrimmedRight (CheckboxSizes::textGapRight), juce::Justification::centredRight, 1);
        getLookAndFeel().drawTickBox (g, *this, tick.getX(), tick.getY(), tick.getWidth(), tick.getHeight(), getToggleState(), enabled, highlighted, down);
    }
}
} // namespace kestro::gui
