/*
 * Works out a progress bar's visible flag by walking from its holder up through the parents, once
 * at construction and again at each visibility change it is told of.
 */
#include "gui/widgets/ProgressBarVisibility.h"

namespace kestro::gui
{
ProgressBarVisibility::ProgressBarVisibility (juce::Component& h, juce::ProgressBar& b)
    : juce::ComponentMovementWatcher (&h), holder (h), bar (b)
{
    update();
}

void ProgressBarVisibility::componentVisibilityChanged (juce::Component& changed)
{
    // This override replaces the base class's own handling, so that is called explicitly.
    juce::ComponentMovementWatcher::componentVisibilityChanged (changed);
    update();
}

void ProgressBarVisibility::update()
{
    bool visibleAllTheWayUp = true;

    for (auto* c = &holder; c != nullptr && visibleAllTheWayUp; c = c->getParentComponent())
        visibleAllTheWayUp = c->isVisible();

    bar.setVisible (visibleAllTheWayUp);
}
} // namespace kestro::gui
