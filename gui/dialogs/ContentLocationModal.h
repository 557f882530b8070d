#pragma once

#include "account/ProductModel.h"
#include "gui/dialogs/ModalComponent.h"
#include "gui/look/Palette.h"
#include "gui/widgets/FileChooserComponent.h"
#include "gui/widgets/FolderPicker.h"
#include "gui/widgets/TextboxComponent.h"

#include <functional>

namespace kestro::gui
{
/** Shows the folder recorded for a product's content, or lets the user pick the folder that holds
    an expansion pack's content. Only a folder that holds the content is reported. */
class ContentLocationModal : public ModalComponent
{
public:
    enum Mode
    {
        locateContent = 0,
        contentLocation = 1
    };

    ContentLocationModal (const licensing::ProductModel& product, Mode mode);

    /** Called with the product id and the picked folder; it may delete this dialog. */
    std::function<void (int productId, const juce::File& folder)> onFolderChosen;

    void layoutContent (juce::Rectangle<int> area) override;
    int getPreferredHeight() override { return 275; }

    const licensing::ProductModel& getProduct() const noexcept { return product; }
    FileChooserComponent& getFolderField() noexcept { return folderField; }
    const gui::TextboxComponent& getHint() const noexcept { return hint; }

    /** Whether the product's content lies in the folder, by the one rule install and uninstall use. */
    static bool isContentPresent (const licensing::ProductModel& product, const juce::String& folder);

    static inline const juce::Colour missingColour { Palette::red }, normalColour { Palette::lightGrey };

private:
    void openFolderChooser();
    void folderChosen (const juce::File& folder);
    void setHint (const juce::String& text);

    licensing::ProductModel product;
    Mode mode;
    FolderPicker folderPicker;
    FileChooserComponent folderField;
    gui::TextboxComponent hint;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ContentLocationModal)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContentLocationModal)
};
} // namespace kestro::gui
