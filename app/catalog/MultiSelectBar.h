#pragma once

#include "app/catalog/SelectionSummary.h"
#include "gui/widgets/MoreButton.h"
#include "gui/widgets/TextButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The strip above the catalog from which batches start: "Select" / "Done", an install button and
    a "more" button with the uninstall choice. It knows no products; its owner gives it a state. */
class MultiSelectBar : public juce::Component
{
public:
    MultiSelectBar();

    std::function<void()> onToggleSelectMode;
    std::function<void()> onInstallSelected;
    std::function<void()> onUninstallSelected;

    void setState (const SelectionSummary&);
    const SelectionSummary& getState() const noexcept { return state; }

    /** The one-item uninstall menu as the more button shows it. */
    juce::PopupMenu buildUninstallMenu() const;

    juce::TextButton& getSelectButton() noexcept { return selectButton; }
    kestro::gui::TextButton& getInstallButton() noexcept { return installButton; }
    kestro::gui::MoreButton& getMoreButton() noexcept { return moreButton; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    /** Brings the buttons and their texts to the state. */
    void showState();

    void showUninstallPopup();

    SelectionSummary state;
    juce::TextButton selectButton;
    kestro::gui::TextButton installButton { "Install", nullptr };
    kestro::gui::MoreButton moreButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiSelectBar)
};
