#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Which of the main window's screens shows: 0 login, 1 loading, 2 catalog. The header, the
    footer and the main component follow it through their attachments. Message thread only. */
class Screen
{
public:
    enum Id
    {
        login = 0,
        loading = 1,
        catalog = 2
    };

    /** The screen's name ("login", "loading", "catalog"), as the test trace writes it. */
    static juce::String nameOf (int screenId);

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void screenChanged (Screen&) = 0;
    };

    /** A listener that forwards to a callback; registered for exactly its own lifetime. */
    class Attachment : public Listener
    {
    public:
        explicit Attachment (Screen& s);
        ~Attachment() override;

        void screenChanged (Screen&) override;

        std::function<void (Screen&)> callback;

    private:
        Screen& screen;

        JUCE_DECLARE_NON_COPYABLE (Attachment)
    };

    Screen() = default;

    int getCurrent() const noexcept { return current; }

    /** Stores the number and tells every listener, in order, even when it did not change. */
    void set (int screenId);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

private:
    int current = login;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (Screen)
};
