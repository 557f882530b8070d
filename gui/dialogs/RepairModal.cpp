#include "gui/dialogs/RepairModal.h"

namespace kestro::gui
{
ProductRepairModal::ProductRepairModal (const juce::String& title, const licensing::ProductModel& p, const juce::String& primaryText, const juce::String& messageText)
    : ModalComponent (title),
      product (p),
      primaryButton (createAccentButton (primaryText)),
      removeButton (createOutlineButton ("Remove"))
{
    registerChoice (primaryChoice, *primaryButton, [this] { answer (primaryChoice); });
    registerChoice (removeChoice, *removeButton, [this] { answer (removeChoice); });
    message.setText (messageText);

    addContentComponent (*primaryButton);
    addContentComponent (*removeButton);
    addContentComponent (message);
}

void ProductRepairModal::answer (Choice choice)
{
    // Copies: the owner may delete this dialog inside the call.
    if (auto callback = onChosen)
        callback (licensing::ProductModel (product), choice);
}

void ProductRepairModal::layoutContent (juce::Rectangle<int> area)
{
    const int innerWidth = juce::jmax (area.getWidth() - 40, 0);
    const int innerHeight = juce::jmax (area.getHeight() - 20, 0);
    const int strip = juce::jmin (innerHeight, 72);

    message.setBounds (area.getX() + 20, area.getY() + 10, innerWidth, innerHeight - strip);

    const int buttonsTop = area.getY() + 10 + innerHeight - strip;
    const int buttonHeight = juce::jmin (strip, 36);
    const int middle = area.getX() + area.getWidth() / 2;
    const int primaryWidth = juce::jmin (innerWidth, 132);
    primaryButton->setBounds (middle - 142, buttonsTop, primaryWidth, buttonHeight);
    removeButton->setBounds (middle + 10, buttonsTop, juce::jmin (innerWidth - primaryWidth, 132), buttonHeight);
}

RepairModal::RepairModal (const licensing::ProductModel& p)
    : ProductRepairModal ("Repair product", p, "Reinstall", "Cannot locate product resources.\n\nHow would you like to proceed?")
{
}

ExpansionRepairModal::ExpansionRepairModal (const licensing::ProductModel& p)
    : ProductRepairModal ("Repair expansion", p, "Relink",
                          "We can't find this expansion at its saved location.\nRelink the folder that contains it, or remove to stop tracking it.")
{
}
} // namespace kestro::gui
