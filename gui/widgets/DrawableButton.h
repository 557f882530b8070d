#pragma once

#include "gui/look/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kestro::gui
{
/** A JUCE drawable button that owns its state drawables and the colour each shows now, so the
    owner can recolour them and hand them over again. */
class DrawableButton : public juce::DrawableButton
{
public:
    using juce::DrawableButton::DrawableButton;

    struct Slot
    {
        std::unique_ptr<juce::Drawable> drawable;
        juce::Colour colour { Palette::black };
    };

    // In declaration order: normal-on, over-on, over, down-on, down, normal.
    Slot normalOn, overOn, over, downOn, down, normal;

    /** Gives the slots to the button; an empty down slot shows the normal-on drawable. */
    virtual void updateImages();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrawableButton)
};
} // namespace kestro::gui
