#include "gui/dialogs/AdvancedInstallModal.h"

#include "gui/dialogs/DialogLayout.h"
#include "gui/look/Fonts.h"

namespace kestro::gui
{
AdvancedInstallModal::AdvancedInstallModal (UserSettings& s, const licensing::ProductModel& p)
    : ModalComponent (p.title + " - Advanced Install"),
      settings (s),
      product (p),
      formats (s.getInstallVst(), s.getInstallVst3(), s.getInstallAu(), s.getInstallAax(), s.getInstallStandalone()),
      installButton (createAccentButton ("Install"))
{
    registerChoice (installChoice, *installButton, [this]
                    {
        // Copies: the owner may delete this dialog inside the call.
        if (auto callback = onInstall)
            callback (licensing::ProductModel (product), getFormats()); });
    addContentComponent (caption);
    addContentComponent (formats);
    addContentComponent (*installButton);
}

backend::InstrumentInstallJob::Formats AdvancedInstallModal::getFormats() const
{
    backend::InstrumentInstallJob::Formats chosen;
    chosen.vst = formats.vst.getToggleState();
    chosen.vst3 = formats.vst3.getToggleState();
    chosen.au = formats.au.getToggleState();
    chosen.aax = formats.aax.getToggleState();
    chosen.standalone = formats.standalone.getToggleState();
    return chosen;
}

void AdvancedInstallModal::layoutContent (juce::Rectangle<int> area)
{
    caption.setFont (getSansFont().withHeight (25.0f));

    const FormatsDialogLayout layout (area);
    caption.setBounds (layout.caption);
    formats.setBounds (layout.formats);
    installButton->setBounds (layout.x + (layout.width - 132) / 2, layout.stripTop + (juce::jmin (36, layout.stripHeight) - 36) / 2, 132, 36);
}
} // namespace kestro::gui
