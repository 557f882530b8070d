/*
 * Paints one status line in a colour chosen from its kind. Kind and text are given at construction
 * and have no setters.
 */
#include "gui/widgets/Message.h"

#include "gui/look/Fonts.h"
#include "gui/look/Palette.h"

namespace kestro::gui
{
using kestro::gui::nearest;

Message::Message (Kind messageKind, const juce::String& messageText) : kind (messageKind), text (messageText)
{
}

juce::Colour Message::colourForKind (Kind kind)
{
    return kind == Kind::success ? Palette::green : kind == Kind::error ? Palette::accent
                                                                        : Palette::midGrey;
}

void Message::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // A tenth of the height stays free above and below: at a height of 30 the inset is 3 and the
    // font 24 high.
    const auto inset = 0.1f * h;

    g.setColour (colourForKind (kind));
    g.setFont (kestro::gui::getDisplayFont().withHeight (std::max (h - 2.0f * inset, 0.0f)));
    g.drawFittedText (text, 0, nearest (inset), nearest (w), nearest (0.8 * h), juce::Justification::centredLeft, 1);
}
} // namespace kestro::gui
