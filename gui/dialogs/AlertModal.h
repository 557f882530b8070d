#pragma once

#include "gui/dialogs/ModalComponent.h"
#include "gui/widgets/TextboxComponent.h"

namespace kestro::gui
{
/** "Error": a message beside a coloured bar, above every sibling. */
class AlertModal : public ModalComponent
{
public:
    explicit AlertModal (const juce::String& message);

    /** The bar's colour for a kind: 1 orange-red, 2 accent, 3 green, anything else red. */
    static juce::Colour barColourFor (int kind);

    void layoutContent (juce::Rectangle<int> area) override;
    int getPreferredHeight() override { return 250; }
    void paintOverChildren (juce::Graphics&) override;

    const gui::TextboxComponent& getMessage() const noexcept { return message; }

private:
    gui::TextboxComponent message;
    int kind = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlertModal)
};
} // namespace kestro::gui
