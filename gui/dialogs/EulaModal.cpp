#include "gui/dialogs/EulaModal.h"

#include "gui/dialogs/DialogLayout.h"

namespace kestro::gui
{
namespace
{
    struct EulaSizes
    {
        static constexpr int preferredWidth = 707;
        static constexpr int viewportLeft = 20, gapAboveButtons = 36, textInset = 20;
    };
} // namespace

EulaModal::EulaModal (gui::TextboxComponent& text)
    : ModalComponent ("License Agreement"),
      licenceText (&text)
{
    styleAsOutline (backButton);

    // A viewport always shows its viewed component from the component's top-left corner, so the
    // text's margin is a component of its own around it.
    margin.addAndMakeVisible (licenceText);
    viewport.setViewedComponent (&margin, false);
    registerChoice (backChoice, backButton);

    addContentComponent (backButton);
    addContentComponent (viewport);
}

EulaModal::~EulaModal()
{
    // The text box belongs to the main component and outlives this dialog.
    viewport.setViewedComponent (nullptr, false);
    margin.removeChildComponent (licenceText);
}

int EulaModal::getPreferredWidth()
{
    return EulaSizes::preferredWidth;
}

int EulaModal::getTextWidth()
{
    return EulaSizes::preferredWidth - EulaSizes::viewportLeft - EulaSizes::textInset - juce::Viewport().getScrollBarThickness();
}

void EulaModal::layoutContent (juce::Rectangle<int> area)
{
    DialogButtonStrip::layOut (area, { &backButton });
    area.removeFromBottom (EulaSizes::gapAboveButtons);
    viewport.setBounds (area.withTrimmedLeft (EulaSizes::viewportLeft));

    const int textWidth = getTextWidth();
    const int textHeight = licenceText->getTextHeight (textWidth);
    licenceText->setBounds (EulaSizes::textInset, EulaSizes::textInset, juce::jmax (textWidth, 0), juce::jmax (textHeight, 0));
    margin.setSize (licenceText->getRight(), licenceText->getBottom());
}
} // namespace kestro::gui
