#include "gui/dialogs/Overlay.h"

namespace kestro::gui
{
Overlay::~Overlay()
{
    if (current != nullptr)
        current->removeListener (this);

    masterReference.clear();
    listeners.clear();
    waiting.clear();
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
    currentIsMessage = false;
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
        const auto change = hasOne ? (hadOne ? Listener::Change::replaced : Listener::Change::shown) : Listener::Change::cleared;
        listeners.call ([change] (Listener& l)
                        { l.overlayChanged (change); });
    }

    if (current == nullptr && ! waiting.empty())
    {
        auto next = std::move (waiting.front());
        waiting.pop_front();
        showInTurn (std::move (next));
    }
}

void Overlay::showInTurn (std::unique_ptr<ModalComponent> message)
{
    if (message == nullptr)
        return;

    if (current != nullptr && currentIsMessage)
    {
        waiting.push_back (std::move (message));
        return;
    }

    auto* shown = message.get();
    show (std::move (message));

    // A listener told of the change may have shown something else meanwhile.
    currentIsMessage = current.get() == shown;
}

void Overlay::closeAll()
{
    waiting.clear();
    show (nullptr);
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
    juce::MessageManager::callAsync ([overlay = juce::WeakReference<Overlay> (this), modal]
                                     {
        // Stale requests (overlay gone, dialog gone or replaced) do nothing.
        if (overlay != nullptr && modal != nullptr && overlay->current.get() == modal.get())
            overlay->show (nullptr); });
}

juce::String Overlay::changeName (Listener::Change change)
{
    switch (change)
    {
        case Listener::Change::shown:
            return "shown";
        case Listener::Change::cleared:
            return "cleared";
        case Listener::Change::replaced:
            return "replaced";
    }

    return {};
}
} // namespace kestro::gui
