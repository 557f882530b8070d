#pragma once

#include "gui/look/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kestro::gui
{
/** A button that is one SVG icon; its opacity shows the state. Each click flips the toggle state. */
class IconButton : public juce::Button
{
public:
    explicit IconButton (const juce::String& name);

    /** Parses the SVG text and recolours the icon from black to white. */
    IconButton (const juce::String& name, const char* svgText);

    /** Swaps the icon's current colour for a new one (the close button of dialogs is orange). */
    void setIconColour (juce::Colour newColour);

    juce::Colour getIconColour() const noexcept { return iconColour; }

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    /** An icon from SVG text; empty when the text does not parse. */
    static std::unique_ptr<juce::Drawable> parseIcon (const char* svgText);

protected:
    /** Draws an icon centred in the button at the given opacity. */
    void drawIcon (juce::Graphics&, const juce::Drawable* drawable, int placement, float opacity) const;

private:
    std::unique_ptr<juce::Drawable> icon;
    juce::Colour iconColour { Palette::black };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};
} // namespace kestro::gui
