#pragma once

#include "gui/widgets/Checkbox.h"

namespace kestro::gui
{
/** A framed column of format check boxes. VST3 is always installed, so its box is disabled. Only
    the formats an installer gives on this system are shown; the others (AU, and VST2 and AAX here)
    keep their state for whoever reads it. */
class PluginFormatsComponent : public juce::Component
{
public:
    PluginFormatsComponent (bool vst, bool vst3, bool au, bool aax, bool standalone);

    Checkbox vst { "VST" }, vst3 { "VST3" }, au { "AU" }, aax { "AAX" }, standalone { "Standalone" };

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    /** In their order from the top. */
    juce::Array<Checkbox*> shownBoxes();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginFormatsComponent)
};
} // namespace kestro::gui
