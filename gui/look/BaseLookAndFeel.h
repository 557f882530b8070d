#pragma once

#include "gui/look/DrawingCache.h"
#include "gui/look/Palette.h"
#include "gui/widgets/TextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** The kit's base look: the colour table, the two typefaces and the drawing of buttons, tick
    boxes, combo boxes, menus, scroll bars, editors, progress bars and the window border.
    Owned by the component that installs it (through LookAndFeel_Dark), never global. */
class BaseLookAndFeel : public juce::LookAndFeel_V4, public TextButton::LookAndFeelMethods
{
public:
    BaseLookAndFeel();

    // Kit text buttons
    void drawTextButton (juce::Graphics&, TextButton&, bool highlighted, bool down) override;

    // Plain JUCE buttons
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool isEnabled, bool highlighted, bool down) override;

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height, bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool mouseDown) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    juce::Font getPopupMenuFont() override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    juce::Font getLabelFont (juce::Label&) override;

    void drawResizableWindowBorder (juce::Graphics&, int w, int h, const juce::BorderSize<int>&, juce::ResizableWindow&) override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress, const juce::String& text) override;

    // JUCE 8 keeps the V3 window-texture colour private; it shows nowhere here (native title bar,
    // border drawn below), so the palette's is given.
    juce::Colour getWindowColour() const noexcept { return Palette::windowColour; }

protected:
    /** The colours of a kit text button in the given state. */
    struct PillColours
    {
        juce::Colour fill, outline, text;
    };
    static PillColours getPillColours (const TextButton&, bool highlighted, bool down);

    /** The pill and outline every kit text button shares, of the given size. */
    static void drawPill (juce::Graphics&, float width, float height, const PillColours&);

    /** The pill and outline of the button; returns the text colour to draw with. */
    juce::Colour drawTextButtonPill (juce::Graphics&, TextButton&, bool highlighted, bool down);

    /** Text and icon of a kit button that has an icon: the font shrinks until both fit. */
    void drawTextButtonWithIcon (juce::Graphics&, TextButton&, juce::Colour textColour);

    /** A button sets no hover colour of its own: its text is underlined under the mouse instead. */
    static bool wantsLinkStyleHover (const juce::Button&);

    /** Shared by every look of the kit: the same buttons repeat across the program's views. */
    juce::SharedResourcePointer<DrawingCache> drawings;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BaseLookAndFeel)
};
} // namespace kestro::gui
