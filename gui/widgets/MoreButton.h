#pragma once

#include "gui/look/DrawingCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** A pill with three dots that opens a product's menu. */
class MoreButton : public juce::Button
{
public:
    MoreButton();

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    // Every tile has one, drawn alike.
    juce::SharedResourcePointer<DrawingCache> drawings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MoreButton)
};
} // namespace kestro::gui
