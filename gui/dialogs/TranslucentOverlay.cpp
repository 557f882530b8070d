/*
 * Fills the component's bounds with one translucent black shape; both setters store their value
 * and request a repaint, so changes show at the next paint.
 */
#include "gui/dialogs/TranslucentOverlay.h"

#include "gui/look/Palette.h"

namespace kestro::gui
{
void TranslucentOverlay::setOpacity (float newOpacity)
{
    opacity = newOpacity;
    repaint();
}

void TranslucentOverlay::setCornerSize (float newCornerSize)
{
    cornerSize = newCornerSize;
    repaint();
}

void TranslucentOverlay::paint (juce::Graphics& g)
{
    g.setColour (Palette::black.withAlpha (opacity));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), cornerSize);
}
} // namespace kestro::gui
