/*
 * Keeps a token pair in an encrypted file that several processes may share, and renews it through
 * ApiClient. refreshPair loads the file under the session lock and either answers at once or frees
 * the lock and sends the refresh token; handleRefreshResponse locks again, checks that the file
 * still holds the pair it sent, and stores the new one. finishRefresh then answers the caller that
 * began the refresh and those that queued meanwhile. The controllers of one process share a single
 * RefreshState, so one refresh runs at a time. Saving and clearing need the session lock.
 */
#include "AuthSessionController.h"

#include "ApiClient.h"
#include "ApiIds.h"
#include "ResponseChecks.h"
#include "SessionCrypto.h"
#include "SessionSecret.h"

#include "platform/AtomicFile.h"

#include <juce_cryptography/juce_cryptography.h>

#include <vector>

namespace kestro::licensing
{
namespace
{
    // 65536 bytes. readStoredPair checks the size before loading, so a larger file is refused
    // without being read into memory.
    constexpr juce::int64 maxSessionFileBytes = 64 * 1024;

    juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

    // The key is the 32-byte SHA-256 of the account text followed by the secret, so a change in
    // either makes an existing file undecryptable. An empty secret yields an empty block, which
    // callers take as "no key", rather than a key made from the account text alone.
    juce::MemoryBlock keyFor (const juce::String& secret)
    {
        if (secret.isEmpty())
            return {};

        const auto text = getAccountText() + secret;
        return juce::SHA256 (text.toRawUTF8(), text.getNumBytesAsUTF8()).getRawData();
    }

    // The type test matters because juce::var turns numbers into text: a token sent as the number
    // 123 would otherwise pass as "123".
    bool isNonEmptyText (const juce::var& v) { return v.isString() && v.toString().isNotEmpty(); }

    /** A refresh answer that can replace the stored pair. */
    bool isCompletePair (const juce::var& response)
    {
        auto* object = response.getDynamicObject();

        return object != nullptr
               && ! backend::isFailureResponse (response)
               && isNonEmptyText (object->getProperty (ApiIds::token))
               && isNonEmptyText (object->getProperty (ApiIds::refreshToken))
               && object->hasProperty (ApiIds::expiresIn)
               && object->hasProperty (ApiIds::refreshExpiresIn);
    }

    // The cast also accepts a status sent as the text "401". The presence test keeps objects
    // without a status out.
    bool isUnauthorised (const juce::var& response)
    {
        auto* object = response.getDynamicObject();
        return object != nullptr && object->hasProperty (ApiIds::status) && (int) object->getProperty (ApiIds::status) == 401;
    }
} // namespace

//==============================================================================
struct AuthSessionController::RefreshWaiter
{
    // Raw pointers: the controller's destructor withdraws its queued entries through
    // cancelPendingRefreshes, while the client has to outlive the wait.
    AuthSessionController* controller = nullptr;
    ApiClient* api = nullptr;
    std::function<void (RefreshPairResult)> callback;
};

struct AuthSessionController::RefreshState
{
    juce::CriticalSection lock;
    bool inFlight = false;
    // The controller running the refresh. If it is destroyed midway, cancelPendingRefreshes
    // recognises it here and frees the others from waiting.
    AuthSessionController* owner = nullptr;
    std::vector<RefreshWaiter> waiters;
};

AuthSessionController::RefreshState& AuthSessionController::refreshState()
{
    static RefreshState state;
    return state;
}

//==============================================================================
AuthSessionController::SessionLock::SessionLock (AuthSessionController* o, bool h)
    : owner (o),
      held (h)
{
}

// Emptying the source leaves a single object responsible for the release; otherwise both
// destructors would lower lockCount.
AuthSessionController::SessionLock::SessionLock (SessionLock&& other) noexcept
    : owner (std::exchange (other.owner, nullptr)),
      held (std::exchange (other.held, false))
{
}

AuthSessionController::SessionLock& AuthSessionController::SessionLock::operator= (SessionLock&& other) noexcept
{
    if (this != &other)
    {
        // Gives back the hold this object already has before taking over the other, or lockCount
        // would never return to zero.
        release();
        owner = std::exchange (other.owner, nullptr);
        held = std::exchange (other.held, false);
    }

    return *this;
}

AuthSessionController::SessionLock::~SessionLock()
{
    release();
}

void AuthSessionController::SessionLock::release()
{
    if (held && owner != nullptr)
        owner->releaseOnce();

    // Makes a second call do nothing: refreshPair releases early, and the destructor calls this
    // again at the end of the scope.
    owner = nullptr;
}

//==============================================================================
AuthSessionController::AuthSessionController (TokenPair& t)
    : tokens (t),
      alive (std::make_shared<std::atomic<bool>> (true))
{
}

AuthSessionController::~AuthSessionController()
{
    cancelPendingRefreshes();

    // Both locks were entered once, however deeply the holds were nested, so one exit of each is
    // enough whatever lockCount says.
    if (lockCount > 0)
    {
        sessionLock.exit();
        getProcessLock().exit();
        lockCount = 0;
    }

    pendingCallback = nullptr;
    alive.reset();
}

juce::CriticalSection& AuthSessionController::getProcessLock()
{
    static juce::CriticalSection processLock;
    return processLock;
}

juce::File AuthSessionController::getSessionFile()
{
    const auto secretFile = SessionSecret::getFile();
    // The session file lies beside the secret file. Without a secret location the result is an
    // empty File, which readStoredPair treats as no session.
    return secretFile == juce::File() ? juce::File() : secretFile.getSiblingFile (".session");
}

juce::MemoryBlock AuthSessionController::makeSessionKey()
{
    return keyFor (SessionSecret::load());
}

//==============================================================================
AuthSessionController::SessionLock AuthSessionController::lockSession (int timeoutMs)
{
    // Nested calls only count. Two holds give lockCount 2, and the locks are left when the second
    // one is released.
    if (lockCount > 0)
    {
        ++lockCount;
        return { this, true };
    }

    auto& processLock = getProcessLock();

    // Zero tries once, a negative value waits without limit, and a positive one polls every 10 ms
    // until the time is up.
    if (timeoutMs == 0)
    {
        if (! processLock.tryEnter())
            return {};
    }
    else if (timeoutMs < 0)
    {
        processLock.enter();
    }
    else
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();

        while (! processLock.tryEnter())
        {
            if (start + timeoutMs <= juce::Time::getMillisecondCounterHiRes())
                return {};

            juce::Thread::sleep (10);
        }
    }

    // The session lock gets the full time-out again, so a call with 10000 can last about 20
    // seconds. On failure the process lock has to be given back, or other controllers would stay
    // blocked.
    if (! sessionLock.enter (timeoutMs))
    {
        processLock.exit();
        return {};
    }

    lockCount = 1;
    return { this, true };
}

void AuthSessionController::releaseOnce()
{
    if (lockCount <= 0)
        return;

    if (--lockCount == 0)
    {
        sessionLock.exit();
        getProcessLock().exit();
    }
}

bool AuthSessionController::isAccessTokenValid() const
{
    // The comparison is strict: a token counts as expired at the very millisecond of expiresAt.
    return tokens.token.isNotEmpty() && nowMs() < tokens.expiresAt;
}

//==============================================================================
bool AuthSessionController::readStoredPair (TokenPair& result)
{
    const auto file = getSessionFile();

    if (file == juce::File() || ! file.existsAsFile() || file.getSize() > maxSessionFileBytes)
        return false;

    juce::MemoryBlock blob;

    if (! file.loadFileAsData (blob))
        return false;

    const auto key = makeSessionKey();

    if (key.isEmpty())
        return false;

    const auto plain = decryptBlob (key, blob);

    if (plain.isEmpty())
        return false;

    // The decrypted block has no terminating zero, so its length is passed explicitly.
    const auto json = juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (plain.getData()), (int) plain.getSize()));

    if (json.getDynamicObject() == nullptr || json.isArray())
        return false;

    // The result is written only here, after every check, so a failed read leaves the caller's
    // pair untouched.
    result.fromVar (json);
    return true;
}

bool AuthSessionController::loadSession()
{
    TokenPair loaded;

    if (! readStoredPair (loaded))
        return false;

    tokens = loaded;
    // Remembers which pair the file held when last loaded or saved; saveSession uses it to notice
    // a write by another process.
    lastKnownRefreshToken = tokens.refreshToken;
    return true;
}

bool AuthSessionController::saveSession (bool replace)
{
    if (lockCount <= 0 || tokens.token.isEmpty() || tokens.refreshToken.isEmpty())
        return false;

    // With A last known and B to be saved, a file holding A or B, or one that cannot be read, is
    // overwritten, while a file holding C is left alone. With replace set this comparison is
    // skipped.
    if (! replace)
    {
        TokenPair stored;

        // another process refreshed since we last looked: its pair is the newer one
        if (readStoredPair (stored) && stored.refreshToken != lastKnownRefreshToken && stored.refreshToken != tokens.refreshToken)
            return false;
    }

    const auto key = keyFor (SessionSecret::loadOrCreate());

    if (key.isEmpty())
        return false;

    const auto text = juce::JSON::toString (tokens.toVar(), false, 15);
    const auto blob = encryptBlob (key, juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));

    if (blob.isEmpty() || SessionSecret::ensurePrivateFolder() == juce::File())
        return false;

    // Octal 0600 gives read and write permission to the owner alone.
    if (kestro::platform::replaceFileAtomically (getSessionFile(), blob, 0600).failed())
        return false;

    // Updated only after a successful write, so a failed save leaves the next comparison based on
    // what the file really held.
    lastKnownRefreshToken = tokens.refreshToken;
    return true;
}

bool AuthSessionController::clearSession()
{
    if (lockCount < 1)
        return false;

    const auto file = getSessionFile();

    // A missing file counts as cleared. If deletion fails, the tokens in memory stay too, so
    // memory and file do not drift apart.
    if (file.existsAsFile() && ! file.deleteFile())
        return false;

    tokens.clear();
    lastKnownRefreshToken = {};
    return true;
}

//==============================================================================
void AuthSessionController::refreshPair (ApiClient& api, std::function<void (RefreshPairResult)> callback, bool forced)
{
    auto& state = refreshState();

    {
        const juce::ScopedLock sl (state.lock);

        // A queued caller sends no request of its own and takes the running result. Its forced
        // flag is not kept.
        if (state.inFlight)
        {
            state.waiters.push_back ({ this, &api, std::move (callback) });
            return;
        }

        state.inFlight = true;
        state.owner = this;
        pendingCallback = std::move (callback);
    }

    auto lock = lockSession (10000);
    RefreshPairResult result;

    // The file is read again even when tokens are in memory, because another process may have
    // stored a newer pair.
    if (! lock.isHeld() || ! loadSession())
    {
        result = RefreshPairResult::Failed;
    }
    else if (isAccessTokenValid() && ! forced)
    {
        api.setAccessToken (tokens.token);
        result = RefreshPairResult::StillValid;
    }
    else if (tokens.refreshToken.isNotEmpty() && nowMs() < tokens.refreshExpiresAt)
    {
        // Freed for the duration of the network exchange, so that other processes and controllers
        // need not wait for it. The file may change meanwhile, which is why handleRefreshResponse
        // checks it again.
        lock.release();
        api.clearAccessToken();

        const auto sent = tokens.refreshToken;
        auto* client = &api;

        // The lambda holds its own copy of the flag, so it can test it after the controller is
        // gone; cancelPendingRefreshes sets that flag to false, and the answer is then dropped
        // before this is used.
        api.restoreSession (sent, [this, client, flag = alive, sent] (juce::var response)
                            {
                                    if (! flag->load())
                                        return;

                                    handleRefreshResponse (*client, response, sent); });
        return;
    }
    else
    {
        clearSession();
        result = RefreshPairResult::Expired;
    }

    finishRefresh (result);
}

void AuthSessionController::handleRefreshResponse (ApiClient& api, const juce::var& response, const juce::String& sentRefreshToken)
{
    auto lock = lockSession (10000);

    if (! lock.isHeld())
        return finishRefresh (RefreshPairResult::Failed);

    RefreshPairResult result;

    // The answer applies only to the pair it was requested for. If A was sent and the file now
    // holds C, the answer is ignored and C is used if its access token is still valid.
    if (loadSession() && tokens.refreshToken == sentRefreshToken)
    {
        // Taken before fromVar can overwrite the pair; it lets a failed refresh, such as one made
        // offline, fall back on an access token that has not expired.
        const auto wasValid = isAccessTokenValid();

        if (isCompletePair (response))
        {
            const auto previous = tokens;
            tokens.fromVar (response);

            // Stored first and handed to the client afterwards, so the client never works with a
            // pair that the file lacks.
            if (saveSession())
            {
                api.setAccessToken (tokens.token);
                result = RefreshPairResult::Refreshed;
            }
            else
            {
                tokens = previous;
                result = RefreshPairResult::Failed;
            }
        }
        else if (isUnauthorised (response))
        {
            // Only a 401 discards the session. Other failures keep the file, so a later refresh
            // can try the same token again.
            clearSession();
            api.clearAccessToken();
            result = RefreshPairResult::Expired;
        }
        else if (wasValid)
        {
            api.setAccessToken (tokens.token);
            result = RefreshPairResult::StillValid;
        }
        else
        {
            result = RefreshPairResult::Failed;
        }
    }
    else if (isAccessTokenValid())
    {
        // another process refreshed first: its stored pair stands
        api.setAccessToken (tokens.token);
        result = RefreshPairResult::StillValid;
    }
    else
    {
        result = RefreshPairResult::Failed;
    }

    finishRefresh (result);
}

void AuthSessionController::finishRefresh (RefreshPairResult result)
{
    // Runs while inFlight is still true: a refresh requested from inside this callback joins the
    // waiters and is answered by the loop below. Emptying pendingCallback first prevents a second
    // call.
    if (auto callback = std::exchange (pendingCallback, nullptr))
        callback (result);

    auto& state = refreshState();
    std::vector<RefreshWaiter> taken;

    {
        const juce::ScopedLock sl (state.lock);
        state.inFlight = false;
        state.owner = nullptr;
        // Taking the list and resetting inFlight under one lock means a later caller starts a new
        // refresh instead of queueing where nobody would answer. The callbacks then run outside
        // the lock.
        taken.swap (state.waiters);
    }

    for (auto& waiter : taken)
    {
        auto answer = result;
        const bool known = waiter.controller != nullptr && waiter.api != nullptr;

        if (known && (result == RefreshPairResult::Refreshed || result == RefreshPairResult::StillValid))
        {
            // Each waiting controller has its own copy of the tokens and must load the new pair
            // itself. A time-out of zero avoids stalling the other waiters; if the lock is busy,
            // this waiter gets Failed.
            auto waiterLock = waiter.controller->lockSession (0);

            if (waiterLock.isHeld() && waiter.controller->loadSession())
                waiter.api->setAccessToken (waiter.controller->tokens.token);
            else
                answer = RefreshPairResult::Failed;
        }
        else if (known && result == RefreshPairResult::Expired)
        {
            waiter.api->clearAccessToken();
            waiter.controller->tokens.clear();
        }

        if (waiter.callback)
            waiter.callback (answer);
    }
}

void AuthSessionController::cancelPendingRefreshes()
{
    if (alive != nullptr)
        alive->store (false);

    // A fresh flag lets the controller start another refresh after a cancellation, while answers
    // to earlier requests still see the old false one.
    alive = std::make_shared<std::atomic<bool>> (true);

    auto& state = refreshState();
    std::vector<RefreshWaiter> cancelled;
    bool wasOwner = false;

    {
        const juce::ScopedLock sl (state.lock);

        for (auto it = state.waiters.begin(); it != state.waiters.end();)
        {
            if (it->controller == this)
            {
                cancelled.push_back (std::move (*it));
                it = state.waiters.erase (it);
            }
            else
            {
                ++it;
            }
        }

        if (state.owner == this)
        {
            wasOwner = true;
            state.owner = nullptr;
            state.inFlight = false;

            // With the owner gone, finishRefresh will not run for this refresh, so waiters of
            // other controllers are failed as well instead of waiting forever.
            for (auto& w : state.waiters)
                cancelled.push_back (std::move (w));

            state.waiters.clear();
        }
    }

    // Callbacks run after the state is consistent and unlocked, so one that starts a new refresh
    // does not disturb the list being walked.
    if (wasOwner)
        if (auto callback = std::exchange (pendingCallback, nullptr))
            callback (RefreshPairResult::Failed);

    for (auto& w : cancelled)
        if (w.callback)
            w.callback (RefreshPairResult::Failed);
}
} // namespace kestro::licensing
