#pragma once

#include "gui/look/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kestro::gui
{
/** A pill-shaped text button with an optional icon to the right of its text. It draws itself only
    through a kit look-and-feel; under any other look-and-feel it paints nothing. */
class TextButton : public juce::TextButton
{
public:
    struct LookAndFeelMethods
    {
        virtual ~LookAndFeelMethods() = default;
        virtual void drawTextButton (juce::Graphics&, TextButton&, bool highlighted, bool down) = 0;
    };

    TextButton (const juce::String& buttonText, std::unique_ptr<juce::Drawable> icon);
    TextButton (const juce::String& componentName, const juce::String& buttonText, std::unique_ptr<juce::Drawable> icon);

    void setIcon (std::unique_ptr<juce::Drawable> newIcon);

    /** Recolours the icon's paths; the colour is only taken over when the icon held the old one. */
    void setIconColour (juce::Colour newColour);

    juce::Drawable* getIcon() const noexcept { return icon.get(); }
    juce::Colour getIconColour() const noexcept { return currentIconColour; }

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    std::unique_ptr<juce::Drawable> icon;
    juce::Colour baseIconColour { Palette::black };
    juce::Colour currentIconColour { Palette::black };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextButton)
};

/** Light grey pill for actions that open something outside the dialog. */
void styleAsIconText (TextButton&);

/** Transparent pill with a grey outline that turns orange under the mouse: secondary choices. */
void styleAsOutline (TextButton&);

/** Orange pill: the primary choice. */
void styleAsAccent (TextButton&);
} // namespace kestro::gui
