/*
 * Shows a message beside a thin vertical bar whose colour tells the kind of alert. The kind is
 * fixed at construction, where it also picks the title: "Error" for an error, "Notice" for every
 * other kind.
 */
#include "gui/dialogs/AlertModal.h"

#include "gui/look/Palette.h"

namespace kestro::gui
{
namespace
{
    struct AlertSizes
    {
        static constexpr int margin = 10, barWidth = 2;
    };
} // namespace

AlertModal::AlertModal (const juce::String& text, Kind k) : ModalComponent (k == Kind::error ? "Error" : "Notice"), kind (k)
{
    message.setText (text);
    setAlwaysOnTop (true);
    addContentComponent (message);
}

juce::Colour AlertModal::barColourFor (Kind k)
{
    switch (k)
    {
        case Kind::warning:
            return Palette::alertOrangeRed;
        case Kind::notice:
            return Palette::accent;
        case Kind::success:
            return Palette::green;
        case Kind::error:
            // Leaves the switch for the red below, which also serves a value outside the enum.
            break;
    }
    return Palette::darkRed;
}

void AlertModal::layoutContent (juce::Rectangle<int> area)
{
    // Measured at the width it gets, so no wrapped line is lost; a long one overflows the box.
    const auto column = area.reduced (AlertSizes::margin, 0);
    message.setBounds (column.withSizeKeepingCentre (column.getWidth(), message.getTextHeight (column.getWidth())));
}

void AlertModal::paintOverChildren (juce::Graphics& g)
{
    g.setColour (barColourFor (kind));
    // The margin comes off all four sides first: a 300 by 100 area gives a bar 2 wide and 80 high,
    // 10 in from the left.
    g.fillRect (getContentArea().getBounds().reduced (AlertSizes::margin).removeFromLeft (AlertSizes::barWidth));
}
} // namespace kestro::gui
