#include "gui/dialogs/Overlay.h"

namespace kestro::gui
{
Overlay::~Overlay()
{
    if (current != nullptr)
        current->removeListener (this);

    masterReference.clear();
    listeners.clear();
    current.reset();
}

void Overlay::show (std::unique_ptr<ModalComponent> modal)
{
    // A clear asked for while a replaced dialog is being deleted is that dialog's own business:
    // it must not take the incoming dialog with it.
    if (modal == nullptr && deletingReplaced)
        return;

    if (current != nullptr)
        current->removeListener (this);

    // The old dialog is detached before it is deleted: its destructor may call back into show().
    auto previous = std::exchange (current, std::move (modal));
    const bool hadOne = previous != nullptr;
    {
        const juce::ScopedValueSetter<bool> deleting (deletingReplaced, current != nullptr);
        previous.reset();
    }

    const bool hasOne = current != nullptr;
    if (hasOne)
        current->addListener (this);

    if (hadOne || hasOne)
    {
        const int change = hasOne ? (hadOne ? Listener::replaced : Listener::shown) : Listener::cleared;
        listeners.call ([change] (Listener& l) { l.overlayChanged (change); });
    }
}

void Overlay::onChoiceSelected (juce::WeakReference<ModalComponent> modal, int)
{
    clearAsync (modal);
}

void Overlay::onCloseRequested (ModalComponent& modal)
{
    clearAsync (juce::WeakReference<ModalComponent> (&modal));
}

void Overlay::clearAsync (juce::WeakReference<ModalComponent> modal)
{
    juce::MessageManager::callAsync ([overlay = juce::WeakReference<Overlay> (this), modal] {
        // Stale requests (overlay gone, dialog gone or replaced) do nothing.
        if (overlay != nullptr && modal != nullptr && overlay->current.get() == modal.get())
            overlay->show (nullptr);
    });
}

juce::String Overlay::changeName (int change)
{
    switch (change)
    {
        case Listener::shown:
            return "shown";
        case Listener::cleared:
            return "cleared";
        case Listener::replaced:
            return "replaced";
        default:
            return juce::String (change);
    }
}
} // namespace kestro::gui
