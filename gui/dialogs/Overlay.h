#pragma once

#include "gui/dialogs/ModalComponent.h"

#include <deque>
#include <memory>

namespace kestro::gui
{
/** The one holder of the dialog on screen. It deletes the dialog it replaces and clears itself on
    the message-loop turn after the held dialog reports a choice or a close request, never from
    inside that dialog's own callback. */
class Overlay : public ModalComponent::Listener
{
public:
    struct Listener
    {
        /** shown (a dialog where there was none), cleared, or replaced (a dialog took another's place). */
        enum class Change
        {
            shown,
            cleared,
            replaced
        };

        virtual void overlayChanged (Change change) = 0;

    protected:
        ~Listener() = default;
    };

    Overlay() = default;

    /** The change's name ("shown", "cleared", "replaced"), as the test trace writes it. */
    static juce::String changeName (Listener::Change change);

    /** Deletes the held dialog without telling anyone. */
    ~Overlay();

    /** Holds the dialog (or nothing, for null); the one it replaces is deleted now. A clear
        asked for from inside that deletion leaves the new dialog in place. Once nothing is
        held, the first message waiting for its turn is shown. */
    void show (std::unique_ptr<ModalComponent> modal);

    /** Shows a message the user must read (an alert, a notice): as show does, unless a message
        shown this way is still up; then it waits until that one and those before it have been
        closed. Several outcomes arriving together are each read, none replaced unread. */
    void showInTurn (std::unique_ptr<ModalComponent> message);

    /** Clears the dialog and drops the messages waiting: what they were about is over. */
    void closeAll();

    /** How many messages wait for their turn. */
    int getNumWaiting() const noexcept { return (int) waiting.size(); }

    ModalComponent* getCurrentModal() const noexcept { return current.get(); }

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void onChoiceSelected (juce::WeakReference<ModalComponent> modal, int choice) override;
    void onCloseRequested (ModalComponent& modal) override;

private:
    void clearAsync (juce::WeakReference<ModalComponent> modal);

    std::unique_ptr<ModalComponent> current;
    std::deque<std::unique_ptr<ModalComponent>> waiting;
    juce::ListenerList<Listener> listeners;
    bool deletingReplaced = false;
    bool currentIsMessage = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Overlay)
    JUCE_DECLARE_NON_COPYABLE (Overlay)
};
} // namespace kestro::gui
