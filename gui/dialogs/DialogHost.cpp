/*
 * Each change the overlay reports ends in bringToFront, which makes the current dialog a child of
 * the host, fits it and raises it, and later host resizes fit it again.
 */
#include "gui/dialogs/DialogHost.h"

namespace kestro::gui
{
DialogHost::DialogHost (juce::Component& h) : host (h)
{
    overlay.addListener (this);
    host.addComponentListener (this);
}

DialogHost::~DialogHost()
{
    host.removeComponentListener (this);
    overlay.removeListener (this);
    overlay.show (nullptr);
}

void DialogHost::bringToFront()
{
    if (auto* dialog = overlay.getCurrentModal())
    {
        host.addAndMakeVisible (dialog);
        dialog->setBounds (host.getLocalBounds());
        dialog->toFront (false);
    }
}

void DialogHost::overlayChanged (Overlay::Listener::Change)
{
    bringToFront();
}

void DialogHost::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // A move alone needs nothing, since the dialog's bounds are relative to the host.
    if (auto* dialog = overlay.getCurrentModal(); dialog != nullptr && wasResized)
        dialog->setBounds (host.getLocalBounds());
}
} // namespace kestro::gui
