#pragma once

#include "AuthSessionController.h"
#include "UserModel.h"

#include <juce_events/juce_events.h>

namespace kestro::licensing
{
class ApiClient;

/** Turns the screens' sign-in, restore and sign-out requests into session steps and reports
        the outcome to its listeners; also refreshes the session when the web API client meets
        HTTP 401. Everything runs on the message thread.
    */
class LoginController
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void loggedOut (LoginController&) {}
        virtual void loginBusyChanged (LoginController&, bool busy) {}
        virtual void loginFailed (LoginController&, const juce::String& message) {}
        virtual void sessionRestoreFailed (LoginController&) {}
        virtual void userLoaded (LoginController&, const UserModel&) {}
    };

    LoginController (ApiClient& api, AuthSessionController& session, UserModel& user);
    ~LoginController();

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    void attemptLogin (const juce::String& username, const juce::String& password);

    /** Always true; the outcome reaches the listeners. */
    bool restoreSavedSession();

    void logout();

private:
    void loadUser();
    void refreshStoredSession (std::function<void (bool)> done);
    void fail (const juce::String& message);

    ApiClient& api;
    TokenPair& tokens;
    AuthSessionController& session;
    UserModel& user;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LoginController)
    JUCE_DECLARE_NON_COPYABLE (LoginController)
};
} // namespace kestro::licensing
