/*
 * Runs sign-in, session restore and sign-out as chains of asynchronous steps that end in listener
 * calls. Both attemptLogin and restoreSavedSession first obtain a usable token pair and then meet
 * in loadUser, which hands the token to the API client, fetches the account and fills the shared
 * user model. The token pair belongs to the session controller and is used here by reference, so
 * what the session refreshes is what loadUser reads. The callbacks hold weak references, because
 * an answer may arrive after this object is gone.
 */
#include "LoginController.h"

#include "AccountCatalogCache.h"
#include "ApiClient.h"
#include "ApiIds.h"
#include "ResponseChecks.h"

namespace kestro::licensing
{
LoginController::LoginController (ApiClient& a, AuthSessionController& s, UserModel& u)
    : api (a),
      tokens (s.getTokens()),
      session (s),
      user (u)
{
    juce::WeakReference<LoginController> weakThis (this);

    // The client waits on the continuation to learn whether the session was renewed, so it is
    // answered with false even when this controller no longer exists.
    api.setAuthFailureHandler ([weakThis] (std::function<void (bool)> continuation)
                               {
                                       if (auto* self = weakThis.get())
                                           self->refreshStoredSession (std::move (continuation));
                                       else if (continuation)
                                           continuation (false); });
}

LoginController::~LoginController()
{
    // The client is held by reference and can outlive this object, so the handler is taken back;
    // clearing the master reference then turns the weak references in pending callbacks to null.
    api.setAuthFailureHandler ({});
    masterReference.clear();
}

void LoginController::fail (const juce::String& message)
{
    // The token is dropped before the listeners are told, so a request started from one of their
    // callbacks does not find it still set.
    api.clearAccessToken();
    listeners.call ([this] (Listener& l)
                    { l.loginBusyChanged (*this, false); });
    listeners.call ([this, message] (Listener& l)
                    { l.loginFailed (*this, message); });
}

void LoginController::attemptLogin (const juce::String& username, const juce::String& password)
{
    listeners.call ([this] (Listener& l)
                    { l.loginBusyChanged (*this, true); });

    juce::WeakReference<LoginController> weakThis (this);

    api.login (username, password, [weakThis] (juce::var response)
               {
                       auto* self = weakThis.get();

                       if (self == nullptr)
                           return;

                       auto* object = response.getDynamicObject();

                       // An answer counts as a sign-in only if it is an object, carries a token
                       // and is not marked as a failure; otherwise the stored pair and the tokens
                       // in memory stay as they were.
                       if (object == nullptr || ! object->hasProperty (ApiIds::token) || backend::isFailureResponse (response))
                       {
                           self->listeners.call ([self] (Listener& l) { l.loginBusyChanged (*self, false); });
                           const auto message = backend::responseMessageOr (response, "Unable to login. Please try again.");
                           self->listeners.call ([self, message] (Listener& l) { l.loginFailed (*self, message); });
                           return;
                       }

                       // Fills the session's own pair through the reference, so this must come
                       // before saveSession.
                       self->tokens.fromVar (response);

                       bool saved = false;
                       {
                           // The inner scope releases the lock before any listener is called or
                           // the next request starts. When the lock is not obtained, saved stays
                           // false and the sign-in is reported as failed.
                           auto lock = self->session.lockSession (10000);

                           // a new sign-in replaces whatever pair is stored
                           if (lock.isHeld())
                               saved = self->session.saveSession (true);
                       }

                       if (! saved)
                       {
                           self->listeners.call ([self] (Listener& l) { l.loginBusyChanged (*self, false); });
                           self->listeners.call ([self] (Listener& l) { l.loginFailed (*self, "Unable to save session."); });
                           return;
                       }

                       // The new sign-in may be for another account, so the cached catalog goes
                       // before that account's data is loaded.
                       AccountCatalogCache::instance().clear();
                       self->loadUser(); });
}

bool LoginController::restoreSavedSession()
{
    listeners.call ([this] (Listener& l)
                    { l.loginBusyChanged (*this, true); });

    juce::WeakReference<LoginController> weakThis (this);

    session.refreshPair (
        api, [weakThis] (RefreshPairResult result)
        {
                                 auto* self = weakThis.get();

                                 if (self == nullptr)
                                     return;

                                 switch (result)
                                 {
                                     case RefreshPairResult::Refreshed:
                                     // A pair that needed no refresh is as good as a new one: both
                                     // go on to loadUser.
                                     case RefreshPairResult::StillValid:
                                         self->loadUser();
                                         break;

                                     // Unlike Expired, this keeps the catalog cache and is
                                     // reported through sessionRestoreFailed, not loginFailed, so
                                     // listeners can tell a failed attempt from a session that has
                                     // ended.
                                     case RefreshPairResult::Failed:
                                         self->api.clearAccessToken();
                                         self->listeners.call ([self] (Listener& l) { l.loginBusyChanged (*self, false); });
                                         self->listeners.call ([self] (Listener& l) { l.sessionRestoreFailed (*self); });
                                         break;

                                     case RefreshPairResult::Expired:
                                         AccountCatalogCache::instance().clear();
                                         self->fail ("Session expired. Please sign in again.");
                                         break;
                                 } },
        false);
    return true;
}

void LoginController::loadUser()
{
    // Every path to loadUser has just settled the token pair; the client needs the current token
    // before getUser is sent.
    api.setAccessToken (tokens.token);

    juce::WeakReference<LoginController> weakThis (this);

    api.getUser ([weakThis] (const juce::var& response)
                 {
                         auto* self = weakThis.get();

                         if (self == nullptr)
                             return;

                         if (backend::isFailureResponse (response))
                             return self->fail (backend::responseMessageOr (response, "Unable to load account data."));

                         // Fields absent from the answer become empty strings, so nothing of a
                         // previously loaded user remains.
                         self->user.firstName = response[ApiIds::billing][ApiIds::firstName].toString();
                         self->user.lastName = response[ApiIds::billing][ApiIds::lastName].toString();
                         self->user.email = response[ApiIds::userEmail].toString();

                         // Success is announced by userLoaded alone; no loginBusyChanged with
                         // false is sent on this path, so listeners must take userLoaded as the
                         // end of the busy state.
                         self->listeners.call ([self] (Listener& l) { l.userLoaded (*self, self->user); }); });
}

void LoginController::refreshStoredSession (std::function<void (bool)> done)
{
    juce::WeakReference<LoginController> weakThis (this);

    session.refreshPair (
        api, [weakThis, done] (RefreshPairResult result)
        {
                                 // Each branch calls done exactly once, since the caller's request
                                 // waits on it. No listener is told from here, not even when the
                                 // session has expired; the caller gets false.
                                 if (weakThis.get() == nullptr)
                                     return done (false);

                                 if (result == RefreshPairResult::Expired)
                                 {
                                     AccountCatalogCache::instance().clear();
                                     return done (false);
                                 }

                                 done (result == RefreshPairResult::Refreshed || result == RefreshPairResult::StillValid); },
        true);
}

void LoginController::logout()
{
    AccountCatalogCache::instance().clear();
    // Pending refreshes are cancelled before the stored session is cleared, so that one of them
    // does not bring back the session being ended.
    session.cancelPendingRefreshes();
    api.clearAccessToken();

    bool cleared = false;
    {
        auto lock = session.lockSession (10000);

        if (lock.isHeld())
            cleared = session.clearSession();
    }

    // The user's details are blanked whether or not the stored session could be cleared; only the
    // message to the listeners depends on that.
    user.firstName = {};
    user.lastName = {};
    user.email = {};

    if (cleared)
    {
        listeners.call ([this] (Listener& l)
                        { l.loggedOut (*this); });
        return;
    }

    listeners.call ([this] (Listener& l)
                    { l.loginBusyChanged (*this, false); });
    listeners.call ([this] (Listener& l)
                    { l.loginFailed (*this, "Unable to clear session. Please try again."); });
}
} // namespace kestro::licensing
