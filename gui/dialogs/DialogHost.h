#pragma once

#include "gui/dialogs/Overlay.h"

namespace kestro::gui
{
/** Shows the overlay's dialog over a component: the dialog becomes the component's child,
    covers it, follows its size and stays in front of what the component shows. */
class DialogHost : private Overlay::Listener,
                   private juce::ComponentListener
{
public:
    explicit DialogHost (juce::Component& host);

    /** Takes the dialog down while the host still exists. */
    ~DialogHost() override;

    Overlay& getOverlay() noexcept { return overlay; }

    /** Puts the dialog back in front, after the host added a child of its own. */
    void bringToFront();

private:
    void overlayChanged (Overlay::Listener::Change change) override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    juce::Component& host;
    Overlay overlay;

    JUCE_DECLARE_NON_COPYABLE (DialogHost)
};
} // namespace kestro::gui
