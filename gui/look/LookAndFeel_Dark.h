#pragma once

#include "gui/look/BaseLookAndFeel.h"

namespace kestro::gui
{
/** The theme of the main screen and every dialog: the kit's base with tick-only toggles, a thin
    bottom-track progress bar and text buttons whose font shrinks to their inset area. */
class LookAndFeel_Dark : public kestro::gui::BaseLookAndFeel
{
public:
    LookAndFeel_Dark();

    void drawTextButton (juce::Graphics&, kestro::gui::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool isEnabled, bool highlighted, bool down) override;
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress, const juce::String& text) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel_Dark)
};
} // namespace kestro::gui
