#pragma once

#include "account/ProductModel.h"
#include "backend/InstrumentInstallJob.h"
#include "gui/dialogs/ModalComponent.h"
#include "gui/settings/UserSettings.h"
#include "gui/widgets/PluginFormatsComponent.h"
#include "gui/widgets/ShrinkToFitLabel.h"
#include "gui/widgets/TextButton.h"

namespace kestro::gui
{
/** Picks the formats for one install of one instrument, starting from the settings but never
    changing them; "Install" is choice 0 and answers through onInstall. */
class AdvancedInstallModal : public ModalComponent
{
public:
    enum Choice
    {
        installChoice = 0
    };

    /** "Install" with the ticked formats; the dialog may be deleted inside the call. */
    std::function<void (const licensing::ProductModel&, backend::InstrumentInstallJob::Formats)> onInstall;

    AdvancedInstallModal (UserSettings& settings, const licensing::ProductModel& product);

    const licensing::ProductModel& getProduct() const noexcept { return product; }

    /** The ticked formats: vst, vst3, au (hidden, as the settings had it), aax, standalone. */
    backend::InstrumentInstallJob::Formats getFormats() const;

    PluginFormatsComponent& getFormatsComponent() noexcept { return formats; }
    TextButton& getInstallButton() noexcept { return installButton; }
    ShrinkToFitLabel& getCaption() noexcept { return caption; }

    void layoutContent (juce::Rectangle<int> area) override;
    int getPreferredHeight() override { return 380; }

private:
    UserSettings& settings;
    licensing::ProductModel product;
    ShrinkToFitLabel caption { "Select plugin formats:" };
    PluginFormatsComponent formats;
    TextButton installButton { "Install", nullptr };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdvancedInstallModal)
};
} // namespace kestro::gui
