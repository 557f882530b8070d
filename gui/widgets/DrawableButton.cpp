/*
 * Passes the slots' drawables to the JUCE button, which has no separate disabled images.
 */
#include "gui/widgets/DrawableButton.h"

namespace kestro::gui
{
void DrawableButton::updateImages()
{
    auto* const fallback = normalOn.drawable.get();
    // JUCE copies the drawables, so a recoloured slot shows after another call.
    setImages (normal.drawable.get(), over.drawable.get(), down.drawable != nullptr ? down.drawable.get() : fallback, nullptr, normalOn.drawable.get(), overOn.drawable.get(), downOn.drawable != nullptr ? downOn.drawable.get() : fallback, nullptr);
}
} // namespace kestro::gui
