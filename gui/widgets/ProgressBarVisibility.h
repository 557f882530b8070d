#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** Keeps a juce::ProgressBar's own visible flag in step with its holder being visible all the
    way up: JUCE animates the bar on a timer for as long as that flag of the bar's own is set,
    even under a hidden parent or on a screen taken off the window. */
class ProgressBarVisibility : private juce::ComponentMovementWatcher
{
public:
    /** The holder is the component the bar lies in; both outlive this. */
    ProgressBarVisibility (juce::Component& holder, juce::ProgressBar& bar);

private:
    // Every change of a visible flag on the way up, whether anything is on the screen or not.
    void componentVisibilityChanged (juce::Component&) override;

    void componentVisibilityChanged() override {}
    void componentPeerChanged() override {}
    void componentMovedOrResized (bool, bool) override {}

    void update();

    juce::Component& holder;
    juce::ProgressBar& bar;

    JUCE_DECLARE_NON_COPYABLE (ProgressBarVisibility)
};
} // namespace kestro::gui
