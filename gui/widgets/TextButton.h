#pragma once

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
    juce::Colour baseIconColour { juce::Colours::black };
    juce::Colour currentIconColour { juce::Colours::black };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextButton)
};

/** Light grey pill for actions that open something outside the dialog. */
std::unique_ptr<TextButton> createIconTextButton (const juce::String& text, std::unique_ptr<juce::Drawable> icon);

/** Transparent pill with a grey outline that turns orange under the mouse: secondary choices. */
std::unique_ptr<TextButton> createOutlineButton (const juce::String& text);

/** Orange pill: the primary choice. */
std::unique_ptr<TextButton> createAccentButton (const juce::String& text);
} // namespace kestro::gui
