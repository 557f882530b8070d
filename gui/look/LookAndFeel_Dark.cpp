/*
 * Draws text buttons, tick boxes and progress bars for the theme and picks the combo box font. A
 * text button with an icon is handed on at once; one without gets its font from shrinkToFit, then
 * a key naming all its visible state, and goes to the drawings member with a lambda that paints
 * it. Toggle buttons reach drawTickBox through drawToggleButton, while Checkbox calls drawTickBox
 * directly with its own rectangle. Colours for ticks and bars are looked up on the component, so a
 * derived theme can change them without new drawing code.
 */
#include "gui/look/LookAndFeel_Dark.h"

#include "gui/look/ColourIds.h"
#include "gui/look/FontFitting.h"
#include "gui/look/Fonts.h"
#include "gui/look/Palette.h"

namespace kestro::gui
{
using kestro::gui::nearest;

LookAndFeel_Dark::LookAndFeel_Dark()
{
    using namespace kestro::gui;
    // A derived theme can replace these, since its constructor runs later and the last setColour
    // for an id wins.
    setColour (kestro_sectionTitle_textColourId, Palette::white);
    setColour (kestro_productTile_textColourId, Palette::white);
    setColour (kestro_textboxComponent_textColourId, Palette::white);
    setColour (releaseNotesTextColourId, Palette::white);
}

void LookAndFeel_Dark::drawTextButton (juce::Graphics& g, kestro::gui::TextButton& button, bool highlighted, bool down)
{
    if (button.getIcon() != nullptr)
    {
        // The inner call runs first: the pill lies under the icon and text, and its result is what
        // the icon drawing takes.
        drawTextButtonWithIcon (g, button, drawTextButtonPill (g, button, highlighted, down));
        return;
    }

    const auto colours = getPillColours (button, highlighted, down);
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    const auto text = button.getButtonText();
    // A button 120 wide and 40 high gets an inset of 12, leaving an area of 96 by 16 for the text.
    const auto inset = (float) nearest (0.3 * h);
    // Clamped because a narrow button can be smaller than its two insets: 20 wide and 40 high
    // would give -4.
    const auto contentWidth = std::max (w - 2.0f * inset, 0.0f);
    const auto contentHeight = std::max (h - 2.0f * inset, 0.0f);

    // The height asked for starts at the full button height, not the inset one; only the width
    // decides the fit. At height 40, 99 % still rounds to 40 and 98 % gives 39. The comparison is
    // strict, so text exactly as wide as the area shrinks further, and with no area at all the
    // font ends at 1 %.
    auto [font, textWidth] = shrinkToFit (
        text, 1,
        [&] (int percent) { return getTextButtonFont (button, nearest (h * (float) percent / 100.0f)); },
        [&] (int width) { return (float) width < contentWidth; });

    // Set after the fitting, so hovering does not alter the size, and before the key, so the
    // underlined drawing has a key of its own.
    if (highlighted && wantsLinkStyleHover (button))
        font.setUnderline (true);

    // Everything the drawing depends on besides its size, the text last.
    const auto key = "kit-button " + colours.fill.toString() + " " + colours.outline.toString() + " "
                     + colours.text.toString() + " " + font.getTypefaceName() + ";" + font.getTypefaceStyle() + ";" + juce::String (font.getHeight(), 4) + ";"
                     + juce::String (font.getHorizontalScale(), 4) + ";" + juce::String (font.getExtraKerningFactor(), 4) + (font.isUnderlined() ? ";underlined " : "; ") + text;

    // The lambda refers to locals of this call, so it must run before the method returns. Anything
    // new it reads must also go into the key, or two different looks would share one.
    drawings->draw (g, button.getWidth(), button.getHeight(), key, [&, font = font, textWidth = textWidth] (juce::Graphics& drawing)
                    {
                        // Called for a button of some width only.
                        drawPill (drawing, w, h, colours);

                        const auto fontHeight = font.getHeight();
                        const auto x = inset + (contentWidth - (float) textWidth) / 2.0f;
                        // Text taller than the area stays centred: with inset 12, area height 16
                        // and font height 40, y is 12 + (16 - 40) / 2 = 0.
                        const auto y = inset + (contentHeight - fontHeight) / 2.0f;
                        drawing.setColour (colours.text);
                        drawing.setFont (font);
                        drawing.drawFittedText (text, nearest (x), nearest (y), textWidth, nearest (fontHeight), juce::Justification::centred, 1); });
}

void LookAndFeel_Dark::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    // The box is at most 20 and keeps 4 free in lower buttons: height 30 gives a side of 20 at y
    // 5, height 18 a side of 14 at y 2.
    const auto side = std::min (20, button.getHeight() - 4);
    drawTickBox (g, button, 4.0f, (float) ((button.getHeight() - side) / 2), (float) side, (float) side, button.getToggleState(), button.isEnabled(), highlighted, down);
}

void LookAndFeel_Dark::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w, float h, bool ticked, bool isEnabled, bool, bool)
{
    // Gives the caller its own colour back after the box is drawn.
    juce::Graphics::ScopedSaveState state (g);

    // The outline has this colour in every state; being enabled changes the tick alone.
    g.setColour (component.findColour (juce::ToggleButton::tickDisabledColourId));
    g.drawRect (x, y, w, h, 1.0f);

    if (! ticked)
        return;

    g.setColour (component.findColour (isEnabled ? juce::ToggleButton::tickColourId : juce::ToggleButton::tickDisabledColourId));
    // A 20 by 20 box leaves 12 by 10 for the tick. A box up to 8 wide or 10 high leaves nothing,
    // and just the outline is drawn.
    const juce::Rectangle<float> area (x + 4.0f, y + 5.0f, std::max (w - 8.0f, 0.0f), std::max (h - 10.0f, 0.0f));

    if (! area.isEmpty())
    {
        auto tick = getTickShape (0.75f);
        // With false the tick is stretched to fill the area instead of keeping its proportions.
        g.fillPath (tick, tick.getTransformToScaleToFit (area, false));
    }
}

void LookAndFeel_Dark::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress, const juce::String& text)
{
    const auto style = bar.getStyle().value_or (getDefaultProgressBarStyle (bar));

    if (style == juce::ProgressBar::Style::circular)
    {
        juce::LookAndFeel_V4::drawProgressBar (g, bar, width, height, progress, text);
        return;
    }

    const auto w = (float) width;
    const auto h = (float) height;
    // The track is the lowest tenth: a bar 30 high has it from 27 to 30, and the text gets the 27
    // above.
    const auto t = std::min (h, 0.1f * h);
    const juce::Rectangle<float> track (0.0f, h - t, w, t);

    g.setColour (bar.findColour (juce::ProgressBar::backgroundColourId));
    g.fillRect (track);

    // A value outside 0 to 1, which JUCE uses for unknown progress, leaves the empty track.
    if (progress >= 0.0 && progress <= 1.0)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (track.getSmallestIntegerContainer());
        g.setColour (bar.findColour (juce::ProgressBar::foregroundColourId));
        g.fillRect (0.0f, h - t, (float) progress * w, t);
    }

    if (text.isNotEmpty())
    {
        g.setColour (Palette::white);
        g.setFont (kestro::gui::getSansFont().withHeight (0.6f * (h - t)));
        g.drawText (text, 0, 0, width, nearest (h - t), juce::Justification::topLeft, false);
    }
}

juce::Font LookAndFeel_Dark::getComboBoxFont (juce::ComboBox& box)
{
    // A box 32 high gives 19.2, rounded to a font height of 19.
    return kestro::gui::getSansFont().withHeight ((float) nearest (0.6 * box.getHeight()));
}
} // namespace kestro::gui
