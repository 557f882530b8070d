#include "gui/widgets/MoreButton.h"

namespace kestro::gui
{
MoreButton::MoreButton() : juce::Button ("more")
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void MoreButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) std::max (getWidth() - 2, 0);
    const auto h = (float) std::max (getHeight() - 2, 0);

    auto fill = findColour (juce::ResizableWindow::backgroundColourId).withAlpha ((juce::uint8) 191);
    if (down)
        fill = fill.withBrightness (0.9f);
    else if (highlighted)
        fill = fill.withBrightness (0.95f);

    g.setColour (fill);
    g.fillRoundedRectangle (1.0f, 1.0f, w, h, h / 2.0f);

    auto line = findColour (juce::TextButton::textColourOffId).withAlpha ((juce::uint8) 230);
    if (! isEnabled())
        line = line.withMultipliedAlpha (0.4f);

    g.setColour (line);
    g.drawRoundedRectangle (1.5f, 1.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f), h / 2.0f, 2.0f);

    const auto dot = std::max (0.12f * h, 3.0f);
    const auto cy = h / 2.0f + 1.0f;
    const auto cx = w / 2.0f + 1.0f;

    for (const auto offset : { -0.22f * w, 0.0f, 0.22f * w })
        g.fillRect (juce::Rectangle<float> (dot, dot).withCentre ({ cx + offset, cy }));
}
} // namespace kestro::gui
