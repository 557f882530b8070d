#pragma once

#include "gui/dialogs/ModalComponent.h"
#include "gui/widgets/TextButton.h"
#include "gui/widgets/TextboxComponent.h"

namespace kestro::gui
{
/** "License Agreement": scrolls the licence text that the main component owns and lays out once,
    and offers "Back" (choice 0). */
class EulaModal : public ModalComponent
{
public:
    enum Choice
    {
        backChoice = 0
    };

    explicit EulaModal (gui::TextboxComponent& licenceText);
    ~EulaModal() override;

    /** The width the licence text is laid out at: the viewport's width less its scroll bar. */
    static int getTextWidth();

    void layoutContent (juce::Rectangle<int> area) override;
    int getPreferredWidth() override;
    int getPreferredHeight() override { return 728; }

    juce::Viewport& getViewport() noexcept { return viewport; }
    TextButton& getBackButton() noexcept { return backButton; }

private:
    gui::TextboxComponent* licenceText;
    juce::Component margin; // what the viewport scrolls: the text inset from its top and left
    juce::Viewport viewport;
    TextButton backButton { "Back", nullptr };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EulaModal)
};
} // namespace kestro::gui
