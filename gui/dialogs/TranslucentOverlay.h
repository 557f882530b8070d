#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** A dimming backdrop behind a dialog: black at an opacity, with rounded corners. */
class TranslucentOverlay : public juce::Component
{
public:
    TranslucentOverlay() = default;

    void setOpacity (float newOpacity);
    void setCornerSize (float newCornerSize);

    float getOpacity() const noexcept { return opacity; }
    float getCornerSize() const noexcept { return cornerSize; }

    void paint (juce::Graphics&) override;

private:
    float opacity = 0.4f;
    float cornerSize = 33.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TranslucentOverlay)
};
} // namespace kestro::gui
