/*
 * Draws stock JUCE widgets and the kit's text buttons from a colour table filled in the
 * constructor. Colours are looked up at paint time, mostly through the component being drawn, so a
 * colour set on that component overrides the table. Kit buttons pass through drawTextButton, which
 * paints the pill and then either lays out text with an icon or draws one line of text; plain JUCE
 * buttons have separate background and text methods. Many sizes are fractions of the component's
 * height, and nothing computed here is kept between paints.
 */
#include "gui/look/BaseLookAndFeel.h"

#include "gui/look/ColourIds.h"
#include "gui/look/FontFitting.h"
#include "gui/look/Fonts.h"
#include "gui/look/Palette.h"

#include <cmath>

namespace kestro::gui
{
// The three hover colours of kit buttons are left out of the table on purpose of lookup: they are
// read only after isColourSpecified has found them on the button itself, so findColour is not
// asked for an id without a value.
BaseLookAndFeel::BaseLookAndFeel()
{
    using namespace Palette;

    setColour (juce::ResizableWindow::backgroundColourId, background);
    setColour (kestro_AlertComponentBase_backgroundColour, background);
    setColour (kestro_AlertComponentBase_outlineColour, outlineGrey);
    setColour (kestro_AlertComponentBase_textColour, white);
    setColour (juce::ComboBox::outlineColourId, midGrey);
    setColour (juce::ComboBox::arrowColourId, midGrey);
    setColour (juce::ListBox::outlineColourId, midGrey);
    setColour (juce::ListBox::backgroundColourId, background);
    setColour (juce::PopupMenu::backgroundColourId, background.brighter (0.03f));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, background.brighter (0.3f));
    setColour (juce::PopupMenu::textColourId, white);
    setColour (juce::PopupMenu::highlightedTextColourId, white);
    setColour (juce::PopupMenu::headerTextColourId, white);
    setColour (juce::TextButton::buttonColourId, white);
    setColour (juce::TextButton::buttonOnColourId, white);
    // The outline is still stroked on each kit button, but stays invisible until a button sets its
    // own colour under this id.
    setColour (kestro_textButton_outlineColourId, transparent);
    setColour (kestro_textButton_disabledColourId, disabledFill);
    setColour (kestro_textButton_disabledTextColourId, midGrey);
    setColour (juce::TextButton::textColourOnId, black);
    setColour (juce::TextButton::textColourOffId, black);
    setColour (kestro_sectionTitle_textColourId, white);
    setColour (kestro_textboxComponent_textColourId, white);
    setColour (juce::ScrollBar::thumbColourId, accent);
    setColour (juce::ProgressBar::backgroundColourId, background);
    setColour (juce::ProgressBar::foregroundColourId, accent);
    setColour (juce::TextEditor::backgroundColourId, background);
    setColour (juce::TextEditor::outlineColourId, outlineGrey);
    setColour (juce::TextEditor::textColourId, white);
    setColour (juce::TextEditor::highlightColourId, outlineGrey);
    setColour (juce::CaretComponent::caretColourId, lightGrey);
}

// isColourSpecified looks at the button alone, not at this table, so a single hover colour set on
// the button is enough to turn the underline off.
bool BaseLookAndFeel::wantsLinkStyleHover (const juce::Button& button)
{
    return ! button.isColourSpecified (kestro_textButton_hoverTextColourId) && ! button.isColourSpecified (kestro_textButton_hoverButtonColourId)
           && ! button.isColourSpecified (kestro_textButton_hoverOutlineColourId);
}

// For fill and text the disabled colour wins over hover, and hover counts only if the button
// specifies that colour; otherwise the normal colour applies. The three are chosen separately, so
// a button that sets just a hover fill keeps its usual text and outline. The outline has no
// disabled variant, and the toggle state plays no part.
BaseLookAndFeel::PillColours BaseLookAndFeel::getPillColours (const TextButton& button, bool highlighted, bool down)
{
    const bool disabled = ! button.isEnabled();

    auto fill = disabled                                                                            ? button.findColour (kestro_textButton_disabledColourId)
                : (highlighted && button.isColourSpecified (kestro_textButton_hoverButtonColourId)) ? button.findColour (kestro_textButton_hoverButtonColourId)
                                                                                                    : button.findColour (juce::TextButton::buttonColourId);
    auto outline = (highlighted && button.isColourSpecified (kestro_textButton_hoverOutlineColourId)) ? button.findColour (kestro_textButton_hoverOutlineColourId)
                                                                                                      : button.findColour (kestro_textButton_outlineColourId);
    auto text = disabled                                                                          ? button.findColour (kestro_textButton_disabledTextColourId)
                : (highlighted && button.isColourSpecified (kestro_textButton_hoverTextColourId)) ? button.findColour (kestro_textButton_hoverTextColourId)
                                                                                                  : button.findColour (juce::TextButton::textColourOnId);
    // Darkening keeps the alpha, so a transparent outline stays invisible while pressed.
    if (down)
        return { fill.darker (0.2f), outline.darker (0.2f), text.darker (0.2f) };

    return { fill, outline, text };
}

void BaseLookAndFeel::drawPill (juce::Graphics& g, float w, float h, const PillColours& colours)
{
    g.setColour (colours.fill);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, h / 2.0f);

    g.setColour (colours.outline);
    // A 2-pixel stroke is centred on its path, so insetting the path by 1 keeps the whole outline
    // inside the bounds. The clamps stop tiny buttons from giving negative sizes.
    g.drawRoundedRectangle (1.0f, 1.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f), h / 2.0f, 2.0f);
}

juce::Colour BaseLookAndFeel::drawTextButtonPill (juce::Graphics& g, TextButton& button, bool highlighted, bool down)
{
    const auto colours = getPillColours (button, highlighted, down);
    drawPill (g, (float) button.getWidth(), (float) button.getHeight(), colours);
    return colours.text;
}

// Reserves a margin at both ends, centres the text in the left part and puts the icon against the
// right margin. For a 200 by 40 button, p is 20 and contentWidth 160, of which 128 is the text
// part; b is 12, so textBox is 104 by 16 at (32, 12). With c at 4, iconWidth is 24 and iconHeight
// 32.
void BaseLookAndFeel::drawTextButtonWithIcon (juce::Graphics& g, TextButton& button, juce::Colour textColour)
{
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    const auto text = button.getButtonText();

    const auto p = (float) nearest (0.1 * w);
    const auto contentWidth = std::max (w - 2.0f * p, 0.0f);
    const auto textPartWidth = 0.8f * contentWidth;
    const auto b = (float) nearest (0.3 * h);
    const juce::Rectangle<float> textBox (p + b, b, std::max (textPartWidth - 2.0f * b, 0.0f), std::max (h - 2.0f * b, 0.0f));
    const auto c = (float) nearest (0.1 * h);
    const auto iconWidth = std::max (std::min (contentWidth - textPartWidth, h) - 2.0f * c, 0.0f);
    const auto iconHeight = std::max (h - 2.0f * c, 0.0f);

    // Candidate fonts are made for a percentage of the button's height, and a text width is
    // accepted if it fits beside the icon. In the 200 by 40 case that allows text up to 136 wide.
    // The sum is cut to a whole number, so an overrun of less than a pixel still passes.
    const auto [font, textWidth] = shrinkToFit (
        text, 1,
        [&] (int percent) { return getTextButtonFont (button, nearest (h * (float) percent / 100.0f)); },
        [&] (int width) { return (float) (int) ((float) width + iconWidth) <= contentWidth; });

    const auto fontHeight = font.getHeight();
    // The box only supplies a centre and may be smaller than the text: a font 26 high in a box 16
    // high at y 12 starts at y 7.
    const auto x = textBox.getX() + (textBox.getWidth() - (float) textWidth) / 2.0f;
    const auto y = textBox.getY() + (textBox.getHeight() - fontHeight) / 2.0f;

    g.setColour (textColour);
    g.setFont (font);
    // The font is already fitted, so a minimum scale of 1 rules out squeezing the glyphs further.
    g.drawFittedText (text, nearest (x), nearest (y), nearest (textWidth), nearest (fontHeight), juce::Justification::centred, 1, 1.0f);

    // The icon follows the fitted font rather than the space reserved for it, so it shrinks along
    // with the text. A font 26 high gives a side of 19.5, placed from x 160.5 to 180 in the
    // 200-wide button.
    const auto side = 0.75f * fontHeight;
    const juce::Rectangle<float> iconArea (p + contentWidth - side, c + (iconHeight - side) / 2.0f, side, side);
    // Must precede the draw, as the text colour differs between the normal, hover, pressed and
    // disabled states.
    button.setIconColour (textColour);

    if (auto* icon = button.getIcon())
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred, 1.0f);
}

// The pill comes first because the text goes on top of it and uses the colour it returns. Buttons
// with an icon leave early, so the hover underline below applies to text-only buttons.
void BaseLookAndFeel::drawTextButton (juce::Graphics& g, TextButton& button, bool highlighted, bool down)
{
    const auto textColour = drawTextButtonPill (g, button, highlighted, down);

    if (button.getIcon() != nullptr)
    {
        drawTextButtonWithIcon (g, button, textColour);
        return;
    }

    const auto w = button.getWidth();
    const auto h = button.getHeight();
    auto font = getTextButtonFont (button, h);

    if (highlighted && wantsLinkStyleHover (button))
        font.setUnderline (true);

    if (w > 0)
    {
        g.setColour (textColour);
        g.setFont (font);
        g.drawFittedText (button.getButtonText(), 1, 1, std::max (w - 2, 0), std::max (h - 2, 0), juce::Justification::centred, 1);
    }
}

// Shared by kit and plain buttons, with or without an icon, so an override changes the text of
// them all. A height of 40 gives a font of 26.
juce::Font BaseLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return getSansFont().withHeight (0.65f * (float) buttonHeight);
}

void BaseLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour, bool highlighted, bool down)
{
    // Pressed is tested before hover, since a pressed button is normally also under the mouse.
    // withBrightness sets an absolute level instead of scaling: white drops to 0.9 and then 0.8,
    // while a dark colour would become lighter.
    auto colour = down ? backgroundColour.withBrightness (0.8f) : highlighted ? backgroundColour.withBrightness (0.9f)
                                                                              : backgroundColour;
    const auto h = (float) button.getHeight();
    g.setColour (colour);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) button.getWidth(), h, h / 2.0f);
}

void BaseLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto w = button.getWidth();
    const auto h = button.getHeight();
    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);

    if (! button.isEnabled())
        colour = colour.withMultipliedAlpha (0.5f);

    // The inset comes from the height on all four sides, so it clears the rounded ends: 12 pixels
    // for a height of 40.
    const auto e = nearest (0.3 * h);
    g.setFont (getTextButtonFont (button, h));
    g.setColour (colour);
    g.drawFittedText (button.getButtonText(), e, e, std::max (w - 2 * e, 0), std::max (h - 2 * e, 0), juce::Justification::centred, 1);
}

// Stretches the tick to fill the area without keeping its proportions. An empty area is skipped
// because there is nothing to scale to.
static void fillTick (juce::Graphics& g, juce::Path tick, juce::Rectangle<float> area)
{
    if (! area.isEmpty())
        g.fillPath (tick, tick.getTransformToScaleToFit (area, false));
}

void BaseLookAndFeel::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w, float h, bool ticked, bool, bool, bool)
{
    g.setColour (component.findColour (juce::ToggleButton::tickDisabledColourId));
    g.drawRect (x, y, w, h, 2.0f);

    if (ticked)
    {
        g.setColour (component.findColour (juce::ToggleButton::tickColourId));
        // A 20 by 20 box leaves a 12 by 10 tick. A box up to 8 wide or 10 high leaves an empty
        // area, so fillTick draws nothing.
        fillTick (g, getTickShape (0.75f), { x + 4.0f, y + 5.0f, std::max (w - 8.0f, 0.0f), std::max (h - 10.0f, 0.0f) });
    }
}

void BaseLookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height, bool vertical, int thumbStart, int thumbSize, bool mouseOver, bool)
{
    // thumbStart and thumbSize run along the scrolling axis, and the other axis takes the bar's
    // full thickness. No track is painted.
    auto thumb = vertical ? juce::Rectangle<int> (x, thumbStart, width, thumbSize) : juce::Rectangle<int> (thumbStart, y, thumbSize, height);
    thumb = thumb.reduced (1);

    auto colour = bar.findColour (juce::ScrollBar::thumbColourId);
    g.setColour (mouseOver ? colour.brighter (0.25f) : colour);
    g.fillRect (thumb);
}

void BaseLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int, int, juce::TextEditor& editor)
{
    const auto bounds = editor.getLocalBounds().toFloat();
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRect (bounds);
    // The outline is drawn after the fill, which would otherwise cover it.
    g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
    g.drawRect (bounds, 2.0f);
}

juce::Font BaseLookAndFeel::getPopupMenuFont()
{
    return getSansFont();
}

void BaseLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColourToUse)
{
    if (isSeparator)
    {
        const auto h = std::max (area.getHeight(), 0);
        // Puts a dark line just above the middle and a light one right below it. For a height of
        // 10, l is 4, so the lines lie 4 and 5 pixels down.
        const auto l = std::min (h / 2 - 1, h);
        juce::Rectangle<int> row (area.getX() + 5, area.getY() + l, std::max (area.getWidth() - 10, 0), 1);
        g.setColour (juce::Colour (0x33000000));
        g.fillRect (row);
        g.setColour (juce::Colour (0x66ffffff));
        g.fillRect (row.translated (0, 1));
        return;
    }

    // A colour passed for the item replaces the table's text colour, but the highlighted text
    // colour below replaces both.
    auto textColour = textColourToUse != nullptr ? *textColourToUse : findColour (juce::PopupMenu::textColourId);
    auto r = area.reduced (1);

    if (isHighlighted)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (r);
        textColour = findColour (juce::PopupMenu::highlightedTextColourId);
    }

    g.setColour (textColour);

    if (! isActive)
        g.setOpacity (0.3f);

    auto font = getPopupMenuFont().withHeight ((float) (int) (0.7f * (float) area.getHeight()));

    // The square column is removed even without an icon or tick, so the texts of all items line
    // up. An item 22 high leaves r 20 high; the column is 20 by 20, and taking 8 off each side
    // leaves a 4 by 4 mark. An icon takes precedence over the tick dot.
    auto iconArea = r.removeFromLeft (std::min (r.getWidth(), r.getHeight())).toFloat();
    iconArea = iconArea.reduced ((float) nearest (r.getHeight() / 2.5));

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }
    else if (isTicked)
    {
        g.setColour (Palette::white);
        g.fillEllipse (iconArea);
    }

    if (hasSubMenu)
    {
        const auto a = 0.6f * font.getAscent();
        // Taking the strip out of r keeps the item's text and shortcut clear of the submenu arrow.
        const auto strip = r.removeFromRight ((int) a).toFloat();
        const auto cy = (float) r.getCentreY();
        juce::Path arrow;
        arrow.addTriangle (strip.getX(), cy - a / 2.0f, strip.getX(), cy + a / 2.0f, strip.getX() + 0.6f * a, cy);
        g.setColour (textColour);
        g.fillPath (arrow);
    }

    r.removeFromRight (3);
    // The tick dot may have left white as the current colour. Setting a colour also resets the
    // opacity, so an inactive item has to be dimmed again.
    g.setColour (textColour);

    if (! isActive)
        g.setOpacity (0.3f);

    g.setFont (font);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        // The shortcut shares r with the text, aligned to the opposite edge in a smaller, slightly
        // narrowed font.
        g.setFont (font.withHeight (0.75f * font.getHeight()).withHorizontalScale (0.95f));
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void BaseLookAndFeel::drawComboBox (juce::Graphics& g, int, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto bw = (float) box.getWidth();
    const auto bh = (float) box.getHeight();
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRect (0.0f, 0.0f, bw, bh, 2.0f);

    // The arrow points down and is half as wide again as it is high. For a 200 by 40 box, i is 14,
    // x0 is 162 and a is 12, giving corners at (162, 14), (180, 14) and (171, 26).
    const auto i = 0.35f * (float) height;
    const auto x0 = bw - std::min (bw, 0.8f * (float) height) - 0.5f * (float) height + i;
    const auto y0 = i;
    const auto a = std::max (bh - 2.0f * i, 0.0f);

    juce::Path arrow;
    arrow.addTriangle (x0, y0, x0 + 1.5f * a, y0, x0 + 0.75f * a, y0 + a);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 1.0f : 0.2f));
    g.fillPath (arrow);
}

juce::Font BaseLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return getSansFont().withHeight ((float) box.getHeight());
}

// A 200 by 40 box puts the label at (3, 2) with a size of 194 by 36. The font is based on the box,
// not on the slightly smaller label.
void BaseLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    const auto dy = nearest (0.05 * box.getHeight());
    const auto dx = nearest (0.015 * box.getWidth());
    label.setBounds (dx, dy, std::max (box.getWidth() - 2 * dx, 0), std::max (box.getHeight() - 2 * dy, 0));
    label.setFont (getComboBoxFont (box));
}

// Searches all ancestors for a combo box so that its label gets the same font as
// positionComboBoxText sets. Other labels use the display typeface at 0.4 of their height, so 50
// gives 20.
juce::Font BaseLookAndFeel::getLabelFont (juce::Label& label)
{
    for (auto* parent = label.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        if (auto* box = dynamic_cast<juce::ComboBox*> (parent))
            return getComboBoxFont (*box);

    return getDisplayFont().withHeight (0.4f * (float) label.getHeight());
}

void BaseLookAndFeel::drawResizableWindowBorder (juce::Graphics& g, int, int, const juce::BorderSize<int>&, juce::ResizableWindow&)
{
    // Fills the whole clip region, so the border sizes passed in have no effect.
    g.fillAll (Palette::windowColour);
}

void BaseLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress, const juce::String& text)
{
    // Square bars are left to JUCE's own V4 drawing; the code below handles the rectangular ones.
    if (width == height)
    {
        juce::LookAndFeel_V4::drawProgressBar (g, bar, width, height, progress, text);
        return;
    }

    const auto w = (float) width;
    const auto h = (float) height;
    // Serves as both the frame's inset and its thickness: 1 pixel for a bar 20 high.
    const auto b = 0.05f * h;

    g.setColour (bar.findColour (juce::ProgressBar::backgroundColourId));
    g.fillRect (0.0f, 0.0f, w, h);

    g.setColour (bar.findColour (juce::ProgressBar::foregroundColourId));
    g.drawRect (b, b, std::max (w - 2.0f * b, 0.0f), std::max (h - 2.0f * b, 0.0f), b);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (0, 0, width, height);
        // At 200 by 20, half progress fills from x 1 to 99 and full progress to 199, the frame's
        // inner inset. Negative progress clamps to no fill, and the clip cuts off anything above
        // 1.
        g.fillRect (b, b, std::max ((float) progress * w - 2.0f * b, 0.0f), std::max (h - 2.0f * b, 0.0f));
    }

    if (text.isNotEmpty())
    {
        g.setColour (Palette::white);
        g.setFont (getSansFont().withHeight (0.6f * h));
        g.drawText (text, 0, 0, width, height, juce::Justification::centred, false);
    }
}
} // namespace kestro::gui
