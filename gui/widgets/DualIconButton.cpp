/*
 * Parses both icons once at construction and picks one by toggle state at each paint.
 */
#include "gui/widgets/DualIconButton.h"

namespace kestro::gui
{
DualIconButton::DualIconButton (const juce::String& name, const char* offSvgText, const char* onSvgText)
    : IconButton (name), offIcon (parseIcon (offSvgText)), onIcon (parseIcon (onSvgText))
{
}

void DualIconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The order matters: disabled beats hover and hover beats pressed, so 1.0 needs down without
    // highlighted.
    const auto opacity = ! isEnabled() ? 0.1f : highlighted ? 0.9f
                                            : down          ? 1.0f
                                                            : 0.85f;
    const auto* icon = getToggleState() ? onIcon.get() : offIcon.get();
    // A small icon stays at its own size, centred.
    drawIcon (g, icon, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, opacity);
}
} // namespace kestro::gui
