#include "gui/dialogs/EulaModal.h"

namespace kestro::gui
{
EulaModal::EulaModal (gui::TextboxComponent& text)
    : ModalComponent ("License Agreement"),
      licenceText (&text),
      backButton (createOutlineButton ("Back"))
{
    // A viewport always shows its viewed component from the component's top-left corner, so the
    // text's margin is a component of its own around it.
    margin.addAndMakeVisible (licenceText);
    viewport.setViewedComponent (&margin, false);
    registerChoice (backChoice, *backButton);

    addContentComponent (*backButton);
    addContentComponent (viewport);
}

EulaModal::~EulaModal()
{
    // The text box belongs to the main component and outlives this dialog.
    viewport.setViewedComponent (nullptr, false);
    margin.removeChildComponent (licenceText);
}

int EulaModal::getTextWidth()
{
    return 667 - juce::Viewport().getScrollBarThickness();
}

void EulaModal::layoutContent (juce::Rectangle<int> area)
{
    const int strip = juce::jmin (area.getHeight(), 72);
    viewport.setBounds (area.getX() + 20, area.getY(), juce::jmax (area.getWidth() - 20, 0), juce::jmax (area.getHeight() - strip - 36, 0));

    const int textWidth = getTextWidth();
    const int textHeight = licenceText->getTextHeight (textWidth);
    licenceText->setBounds (20, 20, juce::jmax (textWidth, 0), juce::jmax (textHeight, 0));
    margin.setSize (licenceText->getRight(), licenceText->getBottom());

    backButton->setBounds (area.getX() + (area.getWidth() - 132) / 2, area.getBottom() - strip, 132, juce::jmin (strip, 36));
}
} // namespace kestro::gui
