/*
 * Draws an outlined pill with three dots through a shared drawing cache. Each paint turns the
 * button's state into two colours, builds a key from them, and hands the cache the size, the key
 * and a function that does the drawing.
 */
#include "gui/widgets/MoreButton.h"

namespace kestro::gui
{
namespace
{
    struct MoreButtonSizes
    {
        static constexpr float inset = 1.0f, outlineInset = 0.5f, outlineThickness = 2.0f;
        static constexpr float dotShare = 0.12f, minimumDot = 3.0f; // of the height
        static constexpr float dotSpacing = 0.22f; // of the width
    };
} // namespace

MoreButton::MoreButton() : juce::Button ("more")
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void MoreButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto fill = findColour (juce::ResizableWindow::backgroundColourId).withAlpha ((juce::uint8) 191);
    // Pressed is tested before highlighted, so a pressed button under the mouse takes the darker
    // fill.
    if (down)
        fill = fill.withBrightness (0.9f);
    else if (highlighted)
        fill = fill.withBrightness (0.95f);

    auto line = findColour (juce::TextButton::textColourOffId).withAlpha ((juce::uint8) 230);
    if (! isEnabled())
        line = line.withMultipliedAlpha (0.4f);

    const auto pill = getLocalBounds().toFloat().reduced (MoreButtonSizes::inset);
    // Whatever alters the drawing, besides the size, has to show in the key; the button's state
    // gets in through the two colours.
    const auto key = "more-button " + fill.toString() + " " + line.toString();

    drawings->draw (g, getWidth(), getHeight(), key, [&] (juce::Graphics& drawing)
                    {
                        const auto w = pill.getWidth(), h = pill.getHeight();

                        drawing.setColour (fill);
                        drawing.fillRoundedRectangle (pill, h / 2.0f);

                        drawing.setColour (line);
                        // The stroke is centred on its path, so it reaches 0.5 beyond the pill,
                        // within the margin of 1 around it.
                        drawing.drawRoundedRectangle (pill.reduced (MoreButtonSizes::outlineInset), h / 2.0f, MoreButtonSizes::outlineThickness);

                        // A pill 20 high would give 2.4, so the minimum of 3 applies; the share
                        // takes over above 25.
                        const auto dot = std::max (MoreButtonSizes::dotShare * h, MoreButtonSizes::minimumDot);
                        const auto centre = pill.getCentre();

                        for (const auto offset : { -MoreButtonSizes::dotSpacing * w, 0.0f, MoreButtonSizes::dotSpacing * w })
                            drawing.fillRect (juce::Rectangle<float> (dot, dot).withCentre (centre.translated (offset, 0.0f))); });
}
} // namespace kestro::gui
