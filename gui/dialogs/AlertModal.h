#pragma once

#include "gui/dialogs/ModalComponent.h"
#include "gui/widgets/TextboxComponent.h"

namespace kestro::gui
{
/** "Error": a message beside a coloured bar, above every sibling. */
class AlertModal : public ModalComponent
{
public:
    /** What the bar's colour says. */
    enum class Kind
    {
        error,
        warning,
        notice,
        success
    };

    /** Titled "Error" for an error, "Notice" for any other kind. */
    explicit AlertModal (const juce::String& message, Kind kind = Kind::error);

    /** The bar's colour for a kind: warning orange-red, notice accent, success green, error red. */
    static juce::Colour barColourFor (Kind kind);

    void layoutContent (juce::Rectangle<int> area) override;
    int getPreferredHeight() override { return 250; }
    void paintOverChildren (juce::Graphics&) override;

    const gui::TextboxComponent& getMessage() const noexcept { return message; }

private:
    gui::TextboxComponent message;
    Kind kind = Kind::error;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlertModal)
};
} // namespace kestro::gui
