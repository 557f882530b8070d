#pragma once

#include "gui/widgets/IconButton.h"

namespace kestro::gui
{
/** An icon button with one icon per toggle state (the view switch); toggling swaps the icon but
    does not brighten it. */
class DualIconButton : public IconButton
{
public:
    DualIconButton (const juce::String& name, const char* offSvgText, const char* onSvgText);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    std::unique_ptr<juce::Drawable> offIcon;
    std::unique_ptr<juce::Drawable> onIcon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DualIconButton)
};
} // namespace kestro::gui
