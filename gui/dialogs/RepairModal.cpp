/*
 * Builds a two-button dialog about a product and hands the button clicked, with that product, to
 * the owner's onChosen. The base class does all the work; the two classes derived from it supply
 * just the title, the first button's label and the message. A click runs the lambda registered for
 * its button, which calls answer.
 */
#include "gui/dialogs/RepairModal.h"

#include "gui/dialogs/DialogLayout.h"

namespace kestro::gui
{
namespace
{
    struct RepairSizes
    {
        static constexpr int marginX = 20, marginY = 10;
    };
} // namespace

ProductRepairModal::ProductRepairModal (const juce::String& title, const licensing::ProductModel& p, const juce::String& primaryText, const juce::String& messageText)
    : ModalComponent (title),
      product (p),
      primaryButton (primaryText, nullptr),
      removeButton ("Remove", nullptr)
{
    styleAsAccent (primaryButton);
    styleAsOutline (removeButton);
    // onChosen is looked up at the click, not here, so the owner can set it after construction.
    registerChoice (primaryChoice, primaryButton, [this] { answer (primaryChoice); });
    registerChoice (removeChoice, removeButton, [this] { answer (removeChoice); });
    message.setText (messageText);

    addContentComponent (primaryButton);
    addContentComponent (removeButton);
    addContentComponent (message);
}

// With no onChosen set, a click does nothing here. The temporary product lives until the call
// returns, so the callback's reference outlasts the dialog's own member.
void ProductRepairModal::answer (Choice choice)
{
    // Copies: the owner may delete this dialog inside the call.
    if (auto callback = onChosen)
        callback (licensing::ProductModel (product), choice);
}

void ProductRepairModal::layoutContent (juce::Rectangle<int> area)
{
    auto inner = area.reduced (RepairSizes::marginX, RepairSizes::marginY);
    // The buttons are placed first; the message gets inner as it stands after that.
    DialogButtonStrip::layOut (inner, { &primaryButton, &removeButton });
    message.setBounds (inner);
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
