#pragma once

#include "account/ProductModel.h"
#include "gui/dialogs/ModalComponent.h"
#include "gui/widgets/TextButton.h"
#include "gui/widgets/TextboxComponent.h"

namespace kestro::gui
{
/** A product whose files are missing: a message, a primary choice (0) and "Remove" (1), each
    answered through onChosen with the product. */
class ProductRepairModal : public ModalComponent
{
public:
    enum Choice
    {
        primaryChoice = 0,
        removeChoice = 1
    };

    /** The choice clicked; the dialog may be deleted inside the call. */
    std::function<void (const licensing::ProductModel&, Choice)> onChosen;

    const licensing::ProductModel& getProduct() const noexcept { return product; }
    TextButton& getPrimaryButton() noexcept { return primaryButton; }
    TextButton& getRemoveButton() noexcept { return removeButton; }
    const gui::TextboxComponent& getMessage() const noexcept { return message; }

    void layoutContent (juce::Rectangle<int> area) override;

protected:
    ProductRepairModal (const juce::String& title, const licensing::ProductModel& product, const juce::String& primaryText, const juce::String& messageText);

private:
    void answer (Choice choice);

    licensing::ProductModel product;
    TextButton primaryButton, removeButton;
    gui::TextboxComponent message;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductRepairModal)
};

/** An instrument whose resources cannot be found: "Reinstall" or "Remove". */
class RepairModal : public ProductRepairModal
{
public:
    explicit RepairModal (const licensing::ProductModel& product);
};

/** A sound expansion pack missing at its saved folder: "Relink" or "Remove". */
class ExpansionRepairModal : public ProductRepairModal
{
public:
    explicit ExpansionRepairModal (const licensing::ProductModel& product);
};
} // namespace kestro::gui
