#pragma once

#include "gui/ModalComponent.h"
#include "gui/licensing/TextboxComponent.h"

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

    const licensing::ui::TextboxComponent& getMessage() const noexcept { return message; }

private:
    licensing::ui::TextboxComponent message;
    int kind = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlertModal)
};
} // namespace kestro::gui
