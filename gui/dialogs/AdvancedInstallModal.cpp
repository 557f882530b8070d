/*
 * Offers the plug-in formats for installing one product. The toggles start from the user settings
 * and are not written back here; pressing the button reads them through getFormats() and hands
 * them to onInstall with the product.
 */
#include "gui/dialogs/AdvancedInstallModal.h"

#include "gui/dialogs/DialogLayout.h"
#include "gui/look/Fonts.h"

namespace kestro::gui
{
AdvancedInstallModal::AdvancedInstallModal (UserSettings& s, const licensing::ProductModel& p)
    : ModalComponent (p.title + " - Advanced Install"),
      settings (s),
      product (p),
      formats (s.getInstallVst(), s.getInstallVst3(), s.getInstallAu(), s.getInstallAax(), s.getInstallStandalone())
{
    styleAsAccent (installButton);
    // The ticks are read when the choice is made, so the callback gets their state at that moment.
    // With no onInstall set, the choice does nothing here.
    registerChoice (installChoice, installButton, [this]
                    {
        // Copies: the owner may delete this dialog inside the call.
        if (auto callback = onInstall)
            callback (licensing::ProductModel (product), getFormats()); });
    addContentComponent (caption);
    addContentComponent (formats);
    addContentComponent (installButton);
}

backend::InstrumentInstallJob::Formats AdvancedInstallModal::getFormats() const
{
    backend::InstrumentInstallJob::Formats chosen;
    chosen.vst = formats.vst.getToggleState();
    chosen.vst3 = formats.vst3.getToggleState();
    chosen.au = formats.au.getToggleState();
    chosen.aax = formats.aax.getToggleState();
    chosen.standalone = formats.standalone.getToggleState();
    // The result is what installedHere() makes of the ticks, not the raw ticks themselves.
    return chosen.installedHere();
}

void AdvancedInstallModal::layoutContent (juce::Rectangle<int> area)
{
    caption.setFont (getSansFont().withHeight (FormatsDialogLayout::captionFontHeight));

    FormatsDialogLayout layout (area);
    caption.setBounds (layout.formats.caption);
    formats.setBounds (layout.formats.field);
    DialogButtonStrip::layOut (layout.buttonStrip, { &installButton });
}
} // namespace kestro::gui
