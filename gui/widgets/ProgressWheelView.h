#pragma once

#include "gui/widgets/HeightScaledLabel.h"
#include "gui/widgets/ProgressWheel.h"

namespace kestro::gui
{
/** A 40-pixel spinning wheel with a message line under it, centred: the loading
   screen and the waiting state of the scan dialog. */
class ProgressWheelView : public juce::Component
{
public:
    ProgressWheelView();

    void setMessage (const juce::String& text);
    const juce::String& getMessage() const noexcept { return message.getText(); }

    void resized() override;

private:
    ProgressWheel wheel;
    kestro::gui::HeightScaledLabel message;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressWheelView)
};
} // namespace kestro::gui
