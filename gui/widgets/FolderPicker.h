#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kestro::gui
{
/** Asks the user for one folder without blocking: the desktop's folder dialog, or JUCE's own when
    the desktop offers none. Owned by the dialog that asks; deleting it (or asking again) drops a
    pending answer. A test hook answers in place of the chooser. */
class FolderPicker
{
public:
    /** The chosen folder, or an empty File when the user cancelled. */
    using Done = std::function<void (const juce::File& folder)>;
    using Hook = std::function<void (const juce::String& title, const juce::File& start, Done done)>;

    FolderPicker() = default;
    ~FolderPicker();

    void launch (const juce::String& title, const juce::File& start, Done done);

    static void setHookForTests (Hook hook);

private:
    std::unique_ptr<juce::FileChooser> chooser;
    std::shared_ptr<bool> alive;

    JUCE_DECLARE_NON_COPYABLE (FolderPicker)
};
} // namespace kestro::gui
