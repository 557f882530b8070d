#pragma once

#include "TokenPair.h"

#include "platform/UserLock.h"

#include <atomic>
#include <functional>
#include <memory>

namespace kestro::licensing
{
class ApiClient;

/** The outcome of a session refresh. */
enum class RefreshPairResult
{
    Refreshed, // a new pair was received, saved and handed to the web API client
    StillValid, // the stored access token is still valid and was handed to the client
    Failed, // no usable session now; the stored session is left as it was
    Expired // the refresh token is missing, past its expiry or rejected: session deleted
};

/** Keeps the token pair in the encrypted per-user session file, serialises every
        read-modify-write of that file with a two-level lock (process-wide, then per user across
        processes), and refreshes the pair once for all waiting callers.

        Everything here runs on the message thread.
    */
class AuthSessionController
{
public:
    /** Scoped result of lockSession; releases once when destroyed or released early. */
    class SessionLock
    {
    public:
        SessionLock() = default;
        SessionLock (AuthSessionController* owner, bool held);
        SessionLock (SessionLock&& other) noexcept;
        SessionLock& operator= (SessionLock&& other) noexcept;
        ~SessionLock();

        bool isHeld() const noexcept { return held; }
        explicit operator bool() const noexcept { return held; }
        void release();

    private:
        AuthSessionController* owner = nullptr;
        bool held = false;

        JUCE_DECLARE_NON_COPYABLE (SessionLock)
    };

    explicit AuthSessionController (TokenPair& tokens);
    ~AuthSessionController();

    TokenPair& getTokens() noexcept { return tokens; }
    const TokenPair& getTokens() const noexcept { return tokens; }

    //==============================================================================
    /** Re-entrant per controller: while held, further calls only count. */
    SessionLock lockSession (int timeoutMs);
    bool isSessionLocked() const noexcept { return lockCount > 0; }

    bool isAccessTokenValid() const;

    /** Reads and decrypts the session file into the pair; false leaves the pair unchanged. */
    bool loadSession();

    /** Writes the pair (both tokens set, lock held). Unless `replace` is true, a pair that
            another process saved since this controller last loaded or saved is kept: the save
            is skipped and false returned. */
    bool saveSession (bool replace = false);

    /** Deletes the session file (lock held) and empties the pair; a missing file counts as cleared. */
    bool clearSession();

    static juce::File getSessionFile();
    static juce::MemoryBlock makeSessionKey();
    static juce::CriticalSection& getProcessLock();

    /** The name of the inter-process session lock. */
    static constexpr const char* sessionLockName = "KestroAuthSession";

    //==============================================================================
    /** Makes sure the client holds a usable access token; the callback is called once on the
            message thread (unless the client is destroyed first). Only one refresh runs at a time
            in the process: later calls wait for it and share its outcome. */
    void refreshPair (ApiClient& api, std::function<void (RefreshPairResult)> callback, bool forced);

    /** Answers this controller's running refresh and its waiters with Failed; a late answer
            of the server is dropped. */
    void cancelPendingRefreshes();

private:
    struct RefreshWaiter;
    struct RefreshState;

    void releaseOnce();
    void finishRefresh (RefreshPairResult result);
    void handleRefreshResponse (ApiClient& api, const juce::var& response, const juce::String& sentRefreshToken);
    static RefreshState& refreshState();

    /** Reads the stored pair without touching `tokens`. */
    static bool readStoredPair (TokenPair& result);

    TokenPair& tokens;
    kestro::platform::UserLock sessionLock { sessionLockName };
    int lockCount = 0;
    std::shared_ptr<std::atomic<bool>> alive;
    std::function<void (RefreshPairResult)> pendingCallback;

    // the refresh token this controller last loaded or saved: a different stored one is newer
    juce::String lastKnownRefreshToken;

    JUCE_DECLARE_NON_COPYABLE (AuthSessionController)
};
} // namespace kestro::licensing
