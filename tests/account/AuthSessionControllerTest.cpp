/*
 * Exercises how a signed-in token pair is stored in an encrypted file, guarded by a lock shared
 * between processes, and renewed against a fake server. A fixture joins one controller, its pair
 * and its client; further controllers in the same process, or child processes started from this
 * same binary, play the competing parties. Work on the file follows the order lock, load or save,
 * release, while refreshes answer through callbacks that the tests wait for by pumping. Tests
 * about timing hold the refresh request at the server, change something meanwhile, then let it go
 * and check the callbacks, the client's token and the stored pair.
 */
#include "account/AuthSessionController.h"
#include "account/ApiClient.h"
#include "account/SessionCrypto.h"
#include "account/SessionSecret.h"
#include "platform/FileInfo.h"
#include "support/Subprocess.h"
#include "platform/UserLock.h"
#include "support/FakeAccountServer.h"
#include "support/Pump.h"
#include "support/SampleAccount.h"
#include "support/Sandbox.h"
#include "support/TestEntries.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

using kestro::licensing::ApiClient;
using kestro::licensing::AuthSessionController;
using kestro::licensing::RefreshPairResult;
using kestro::licensing::TokenPair;
using kestro::test::FakeAccountServer;
using Reply = FakeAccountServer::Reply;

namespace
{
// "try": exit 0 when the session lock could be had at once, else 1.
// "refresh <base>": one forced refresh against the server; exit code is the result.
const bool sessionRole = kestro::test::registerChildRole ("session", [] (const juce::StringArray& args) -> int
                                                          {
                                                                  // args starts after the role option: args[0] is the
                                                                  // verb and, for a refresh, args[1] is the server's
                                                                  // base URL.
                                                                  if (args[0] == "try")
                                                                  {
                                                                      kestro::platform::UserLock lock (AuthSessionController::sessionLockName);
                                                                      // A wait of 0 makes this a probe: a busy lock gives
                                                                      // exit code 1 at once instead of delaying the child.
                                                                      return lock.enter (0) ? 0 : 1;
                                                                  }

                                                                  ApiClient::Options o;
                                                                  o.siteBaseUrl = args[1];
                                                                  ApiClient api (o);
                                                                  TokenPair tokens;
                                                                  AuthSessionController session (tokens);
                                                                  // -1 means "no answer yet". Results are cast to int
                                                                  // and are never negative here, so the pump can stop
                                                                  // on result >= 0.
                                                                  int result = -1;
                                                                  session.refreshPair (api, [&] (RefreshPairResult r) { result = (int) r; }, true);
                                                                  kestro::test::pumpUntil ([&] { return result >= 0; }, 30000);
                                                                  // 99 marks a child that got no answer within 30
                                                                  // seconds, so the parent's comparison with the
                                                                  // expected results fails instead of hanging.
                                                                  return result >= 0 ? result : 99; });

// Member order matters. makeClient() reads server.baseUrl(), so server must be built before api,
// and session works on tokens, so tokens must come before session. Destruction runs the other way
// round, which ends the controller before the pair it writes to.
struct SessionFixture
{
    kestro::test::Sandbox sandbox;
    FakeAccountServer server;
    std::unique_ptr<ApiClient> api = makeClient();
    TokenPair tokens;
    AuthSessionController session { tokens };

    SessionFixture()
    {
        server.addAccount (kestro::test::makeSampleAccount());
    }

    std::unique_ptr<ApiClient> makeClient()
    {
        ApiClient::Options o;
        o.siteBaseUrl = server.baseUrl();
        o.timeoutMs = 5000;
        return std::make_unique<ApiClient> (o);
    }

    /** Stores a pair as a sign-in would, through a controller of its own. */
    static void store (const juce::var& pairDocument)
    {
        // The writer has its own pair, so the fixture's session and tokens don't learn of this
        // save. That is what lets tests use it to play another process.
        TokenPair pair;
        pair.fromVar (pairDocument);
        AuthSessionController writer (pair);
        // The lock needs a name: a discarded return value would be released before the save, and
        // saving without the lock fails.
        auto lock = writer.lockSession (1000);
        // Passing true overwrites whatever pair is on disk, although this writer never loaded it;
        // without it a save refuses to replace a pair it doesn't know. A failed ASSERT leaves only
        // this helper, and the calling test carries on.
        ASSERT_TRUE (writer.saveSession (true));
    }

    // Lifetimes are in seconds and may be negative: -10 issues a token that expired ten seconds
    // ago, so tests need no waiting. The server keeps both settings for later issues, so a test
    // that wants a valid token afterwards must set them again.
    juce::var storeIssued (juce::int64 accessTtl = 3600, juce::int64 refreshTtl = 3600)
    {
        server.setAccessTtlSeconds (accessTtl);
        server.setRefreshTtlSeconds (refreshTtl);
        const auto pair = server.issueTokens ("demo");
        store (pair);
        return pair;
    }

    // Reads the file through a fresh controller, so the result shows what is on disk and not what
    // f.session has in memory. It takes no lock, so it can be called while a test holds one. If
    // loading fails, the pair comes back empty.
    static TokenPair stored()
    {
        TokenPair pair;
        AuthSessionController reader (pair);
        reader.loadSession();
        return pair;
    }

    // Turns the callback into a return value. It handles an answer given before refreshPair
    // returns as well as one that arrives while pumping, since the condition looks only at result.
    RefreshPairResult refresh (AuthSessionController& s, ApiClient& client, bool forced)
    {
        int result = -1;
        s.refreshPair (
            client, [&] (RefreshPairResult r)
            { result = (int) r; },
            forced);
        EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                              { return result >= 0; },
                                              10000));
        return (RefreshPairResult) result;
    }

    // Asks from a separate process, since a controller's own view can't prove that the lock is
    // really free for others. Returns 1 while the lock is taken and 0 when it is free.
    int childTry()
    {
        kestro::test::Subprocess child;
        kestro::test::Subprocess::Options o;
        o.arguments = { kestro::test::currentTestBinary().getFullPathName(), "--kestro-child=session", "try" };
        EXPECT_TRUE (child.start (o).wasOk());
        EXPECT_TRUE (child.waitForExit (10000));
        return child.getExitCode();
    }
};
} // namespace

//==============================================================================
TEST (SessionFile, RoundTripWithPrivateModesAndNoPlainToken)
{
    SessionFixture f;
    // Both tokens contain PLAIN, so one search of the file's bytes covers both. The milliseconds
    // 123 and 999 show how times are stored: 1800000000999 comes back as 1800000000000, so the
    // fraction is cut off, not rounded.
    f.tokens = { "tok-PLAIN-secret", "ref-PLAIN-secret", 1700000000123, 1800000000999 };

    {
        auto lock = f.session.lockSession (1000);
        ASSERT_TRUE (lock.isHeld());
        ASSERT_TRUE (f.session.saveSession (true));
    }

    const auto loaded = SessionFixture::stored();
    EXPECT_EQ (loaded, (TokenPair { "tok-PLAIN-secret", "ref-PLAIN-secret", 1700000000000, 1800000000000 })); // whole seconds

    using kestro::platform::FileInfo;
    const auto file = AuthSessionController::getSessionFile();
    EXPECT_EQ (file.getFileName(), ".session");
    // The mask keeps only the permission bits. 0600 lets just the owner read and write; the
    // directory needs 0700 because entering it takes the execute bit.
    EXPECT_EQ (FileInfo::of (file).mode & 0777, 0600);
    EXPECT_EQ (FileInfo::of (kestro::licensing::SessionSecret::getFile()).mode & 0777, 0600);
    EXPECT_EQ (FileInfo::of (file.getParentDirectory()).mode & 0777, 0700);

    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    // The string is built with an explicit size because encrypted data can contain zero bytes,
    // which would otherwise end the search early.
    EXPECT_EQ (std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()).find ("PLAIN"), std::string::npos);
}

TEST (SessionFile, SavingNeedsTheLockAndBothTokens)
{
    SessionFixture f;

    struct Case
    {
        const char* name;
        TokenPair pair;
        bool locked;
    };

    // Each row breaks one condition and meets the others, so a refused save can be traced to that
    // condition.
    const Case cases[] = {
        { "no lock", { "t", "r", 1000, 1000 }, false },
        { "no refresh token", { "t", "", 1000, 1000 }, true },
        { "no access token", { "", "r", 1000, 1000 }, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        f.tokens = c.pair;
        // A default-constructed lock holds nothing, which serves the "no lock" row. Declared
        // inside the loop, it is released before the next row starts.
        AuthSessionController::SessionLock lock;

        if (c.locked)
            lock = f.session.lockSession (1000);

        EXPECT_FALSE (f.session.saveSession (true));
        // A refused save must not leave an empty or partial file behind either.
        EXPECT_FALSE (AuthSessionController::getSessionFile().exists());
    }
}

TEST (SessionFile, AnotherSecretOrNoSecretOrNoObjectDoesNotLoad)
{
    SessionFixture f;
    f.storeIssued();
    const auto secretFile = kestro::licensing::SessionSecret::getFile();
    const auto secret = secretFile.loadFileAsString();

    struct Case
    {
        const char* name;
        std::function<void()> damage;
    };

    const Case cases[] = {
        { "another secret", [&]
          { secretFile.replaceWithText (juce::String::repeatedString ("ab", 32)); } },
        { "no secret", [&]
          { secretFile.deleteFile(); } },
        { "plaintext is an array", [&]
          {
              // The key is made when the lambda runs, so it matches the secret in place at that
              // moment. The file therefore decrypts properly and the load has to fail on the
              // content: valid JSON, but an array where an object is expected.
              const auto blob = kestro::licensing::encryptBlob (AuthSessionController::makeSessionKey(), juce::MemoryBlock ("[1, 2]", 6));
              AuthSessionController::getSessionFile().replaceWithData (blob.getData(), blob.getSize());
          } },
        { "truncated file", [&]
          { AuthSessionController::getSessionFile().replaceWithText ("short"); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SessionFixture::store (f.server.issueTokens ("demo"));
        secretFile.replaceWithText (secret);
        c.damage();

        // Starts from a filled pair, because an empty one couldn't reveal a failed load that
        // clears or half fills it.
        f.tokens = { "keep", "keep", 1, 1 };
        EXPECT_FALSE (f.session.loadSession());
        EXPECT_EQ (f.tokens, (TokenPair { "keep", "keep", 1, 1 })); // untouched on failure
    }
}

TEST (SessionFile, ClearingDeletesTheFileAndEmptiesThePair)
{
    SessionFixture f;
    f.storeIssued();
    ASSERT_TRUE (f.session.loadSession());

    EXPECT_FALSE (f.session.clearSession()); // needs the lock
    EXPECT_TRUE (AuthSessionController::getSessionFile().existsAsFile());

    // Held to the end of the test, so both of the following clears run under it.
    auto lock = f.session.lockSession (1000);
    EXPECT_TRUE (f.session.clearSession());
    EXPECT_FALSE (AuthSessionController::getSessionFile().exists());
    EXPECT_EQ (f.tokens, TokenPair());

    f.tokens = { "a", "b", 1, 2 };
    EXPECT_TRUE (f.session.clearSession()); // no file counts as cleared
    EXPECT_EQ (f.tokens, TokenPair());
}

TEST (SessionFile, TheShutDownSaveKeepsANewerPairAnotherProcessSaved)
{
    SessionFixture f;
    f.storeIssued();
    ASSERT_TRUE (f.session.loadSession()); // this process starts with the first pair

    const auto newer = f.server.issueTokens ("demo"); // another process refreshes meanwhile
    SessionFixture::store (newer);

    auto lock = f.session.lockSession (10000);
    // Without the argument, saving compares the file with what this controller last loaded. The
    // first pair was loaded but the file now holds the newer one, so the save is refused; writing
    // the old pair back would lose the other process's refresh token.
    EXPECT_FALSE (f.session.saveSession());
    EXPECT_EQ (SessionFixture::stored().refreshToken, newer["refresh_token"].toString());

    // our own newer pair is saved as usual
    ASSERT_TRUE (f.session.loadSession());
    f.tokens.token = "ours";
    f.tokens.refreshToken = "ours-refresh";
    EXPECT_TRUE (f.session.saveSession());
    EXPECT_EQ (SessionFixture::stored().refreshToken, "ours-refresh");
}

TEST (SessionLock, NestedLocksOnOneControllerReleaseOnTheLastRelease)
{
    SessionFixture f;

    // Locks are counted per controller: two are taken, releasing one leaves the session locked,
    // and only the second release frees it for other processes.
    auto first = f.session.lockSession (10000);
    auto second = f.session.lockSession (10000);
    EXPECT_TRUE (first.isHeld());
    EXPECT_TRUE (second.isHeld());

    second.release();
    EXPECT_TRUE (f.session.isSessionLocked());
    EXPECT_EQ (f.childTry(), 1);

    first.release();
    // If this repeated release were counted, the balance would drop below zero and a later lock
    // could be given up too early.
    first.release(); // a second release does nothing
    EXPECT_FALSE (f.session.isSessionLocked());
    EXPECT_EQ (f.childTry(), 0);
}

//==============================================================================
TEST (SessionRefresh, AValidTokenIsReusedUnlessForced)
{
    SessionFixture f;
    const auto pair = f.storeIssued();

    // f.session has loaded nothing yet, so refreshPair itself must read the file. It finds an hour
    // of validity left, hands the stored token to the client and sends no request.
    EXPECT_EQ (f.refresh (f.session, *f.api, false), RefreshPairResult::StillValid);
    EXPECT_EQ (f.server.count ("/wp-json/auth/v1/refresh"), 0);
    EXPECT_EQ (f.api->getAccessToken(), pair["token"].toString());

    EXPECT_EQ (f.refresh (f.session, *f.api, true), RefreshPairResult::Refreshed);
    EXPECT_EQ (f.server.count ("/wp-json/auth/v1/refresh"), 1);
    EXPECT_NE (f.api->getAccessToken(), pair["token"].toString());
    // The new pair must reach the disk as well as the client, or the next start would use a
    // refresh token that has already been replaced.
    EXPECT_EQ (SessionFixture::stored().token, f.api->getAccessToken());
}

TEST (SessionRefresh, ExpiredOrMissingSessions)
{
    struct Case
    {
        const char* name;
        juce::int64 accessTtl, refreshTtl;
        bool revoke, storeNothing;
        RefreshPairResult expected;
        int requests;
        bool fileRemains;
    };

    // Expiry is checked locally first: a refresh token past its time gives Expired with 0
    // requests, while a revoked one is found out only by asking, hence 1 request. Both delete the
    // file. A missing session gives Failed instead, as there was nothing to expire.
    const Case cases[] = {
        { "no session file", 3600, 3600, false, true, RefreshPairResult::Failed, 0, false },
        { "refresh token past its expiry", -10, -10, false, false, RefreshPairResult::Expired, 0, false },
        { "refresh rejected with 401, access still valid", 3600, 3600, true, false, RefreshPairResult::Expired, 1, false },
        { "access expired, refresh valid", -10, 3600, false, false, RefreshPairResult::Refreshed, 1, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new fixture for each row brings a new server, so the request count starts at zero.
        SessionFixture f;

        if (! c.storeNothing)
            f.storeIssued (c.accessTtl, c.refreshTtl);

        if (c.revoke)
            f.server.revokeAllRefreshTokens();

        // Gives the client a token beforehand, so that finding none after a rejected refresh means
        // it was removed and not merely never set.
        f.api->setAccessToken ("before");
        // revoke also serves as the forced flag: that row's access token is still valid, so an
        // unforced refresh would return StillValid without ever meeting the 401.
        EXPECT_EQ (f.refresh (f.session, *f.api, c.revoke), c.expected);
        EXPECT_EQ (f.server.count ("/wp-json/auth/v1/refresh"), c.requests);
        EXPECT_EQ (AuthSessionController::getSessionFile().existsAsFile(), c.fileRemains);

        if (c.expected == RefreshPairResult::Expired)
        {
            EXPECT_EQ (f.tokens, TokenPair());
        }

        if (c.revoke)
        {
            EXPECT_FALSE (f.api->hasAccessToken()); // a rejected refresh takes the client's token away
        }
    }
}

TEST (SessionRefresh, IncompleteOrFailedAnswersAreNotApplied)
{
    struct Case
    {
        const char* name;
        Reply reply;
        juce::int64 accessTtl;
        RefreshPairResult expected;
    };

    // Each answer has one defect. The last has every field filled in and can be refused only for
    // its ok flag.
    const auto noRefresh = juce::JSON::parse (R"({"token":"new","expires_in":9999999999,"refresh_token":"","refresh_expires_in":9999999999})");
    const auto noRefreshExpiry = juce::JSON::parse (R"({"token":"new","expires_in":9999999999,"refresh_token":"r-new"})");
    const auto okFalse = juce::JSON::parse (R"({"ok":false,"token":"new","expires_in":9999999999,"refresh_token":"r-new","refresh_expires_in":9999999999})");

    // A bad answer leaves the old pair in charge, so the result depends on the old access token:
    // with 3600 seconds left it is StillValid, at -10 it is Failed. The refresh token stays stored
    // in both cases, so a server fault logs nobody out.
    const Case cases[] = {
        { "empty refresh token, access valid", Reply::json (200, noRefresh), 3600, RefreshPairResult::StillValid },
        { "no refresh expiry, access expired", Reply::json (200, noRefreshExpiry), -10, RefreshPairResult::Failed },
        { "ok false", Reply::json (200, okFalse), 3600, RefreshPairResult::StillValid },
        { "server error keeps the session", Reply::json (500, juce::JSON::parse (R"({"message":"down"})")), -10, RefreshPairResult::Failed },
        { "HTML error keeps the session", Reply::text (500, "<html>oops</html>"), 3600, RefreshPairResult::StillValid },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SessionFixture f;
        const auto pair = f.storeIssued (c.accessTtl);
        f.server.script ("/wp-json/auth/v1/refresh", c.reply);

        EXPECT_EQ (f.refresh (f.session, *f.api, true), c.expected);
        EXPECT_EQ (SessionFixture::stored().refreshToken, pair["refresh_token"].toString());
        // After Failed the client must have no token at all, neither the expired one nor "new"
        // from the refused answer.
        EXPECT_EQ (f.api->getAccessToken(), c.expected == RefreshPairResult::StillValid ? pair["token"].toString() : juce::String());
    }
}

TEST (SessionRefresh, OneRequestServesEveryCallerInOrder)
{
    SessionFixture f;
    f.storeIssued (-10);
    auto gate = f.server.hold ("/wp-json/auth/v1/refresh");

    auto otherApi = f.makeClient();
    TokenPair otherTokens;
    AuthSessionController other (otherTokens);

    std::vector<juce::String> order;
    f.session.refreshPair (
        *f.api, [&] (RefreshPairResult r)
        { order.push_back ("owner " + juce::String ((int) r)); },
        false);
    f.session.refreshPair (
        *f.api, [&] (RefreshPairResult r)
        { order.push_back ("same " + juce::String ((int) r)); },
        false);
    // This caller differs in controller, client and pair, and even forces a refresh, yet it joins
    // the request already under way. Sharing thus covers the whole process, not one controller.
    other.refreshPair (
        *otherApi, [&] (RefreshPairResult r)
        { order.push_back ("other " + juce::String ((int) r)); },
        true);

    ASSERT_TRUE (gate->waitUntilHeld (1));
    // Pumping before the check gives a wrongly early callback the chance to show itself; without
    // it the list could be empty just because nothing had run.
    kestro::test::pumpFor (100);
    EXPECT_TRUE (order.empty());
    gate->release();

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return order.size() == 3; }));
    EXPECT_EQ (order, (std::vector<juce::String> { "owner 0", "same 0", "other 0" }));
    EXPECT_EQ (f.server.count ("/wp-json/auth/v1/refresh"), 1);
    // The waiting controller's client must get the new token too, though its own client sent
    // nothing.
    EXPECT_EQ (otherApi->getAccessToken(), f.api->getAccessToken());
    EXPECT_TRUE (f.api->hasAccessToken());
}

TEST (SessionRefresh, AnotherProcessRefreshedWhileOurRequestTravelled)
{
    SessionFixture f;
    f.storeIssued (-10);
    f.server.setRotateRefreshTokens (false); // our late request still succeeds at the server
    auto gate = f.server.hold ("/wp-json/auth/v1/refresh");

    int result = -1;
    f.session.refreshPair (
        *f.api, [&] (RefreshPairResult r)
        { result = (int) r; },
        false);
    ASSERT_TRUE (gate->waitUntilHeld (1));

    // storeIssued left the server issuing tokens that are already expired. Without this line the
    // other process's token would be expired as well, and StillValid could not be the outcome.
    f.server.setAccessTtlSeconds (3600);
    const auto theirs = f.server.issueTokens ("demo");
    SessionFixture::store (theirs);
    gate->release();

    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return result >= 0; }));
    // Our request succeeded, but the file no longer holds the pair it was sent for. The answer is
    // dropped and the stored pair is used, so the newer session isn't overwritten.
    EXPECT_EQ ((RefreshPairResult) result, RefreshPairResult::StillValid);
    EXPECT_EQ (f.api->getAccessToken(), theirs["token"].toString());
    EXPECT_EQ (SessionFixture::stored().refreshToken, theirs["refresh_token"].toString());
}

TEST (SessionRefresh, CancellingDuringAHeldRefreshAnswersEveryoneAndDropsTheLateAnswer)
{
    SessionFixture f;
    const auto pair = f.storeIssued (-10);
    auto gate = f.server.hold ("/wp-json/auth/v1/refresh");

    auto otherApi = f.makeClient();
    TokenPair otherTokens;
    AuthSessionController other (otherTokens);

    std::vector<juce::String> order;
    f.session.refreshPair (
        *f.api, [&] (RefreshPairResult r)
        { order.push_back ("owner " + juce::String ((int) r)); },
        false);
    other.refreshPair (
        *otherApi, [&] (RefreshPairResult r)
        { order.push_back ("other " + juce::String ((int) r)); },
        false);
    ASSERT_TRUE (gate->waitUntilHeld (1));

    f.session.cancelPendingRefreshes();
    // Checked without pumping: cancelling runs the callbacks before it returns, in the order they
    // were added, including the one from the other controller.
    EXPECT_EQ (order, (std::vector<juce::String> { "owner 2", "other 2" }));

    gate->release();
    // Makes sure the server has received the cancelled request, so the pump that follows covers
    // the time in which its late answer could do harm.
    ASSERT_TRUE (f.server.waitForRequests ("/wp-json/auth/v1/refresh", 1));
    kestro::test::pumpFor (300);

    EXPECT_EQ (order.size(), 2u);
    EXPECT_EQ (SessionFixture::stored().refreshToken, pair["refresh_token"].toString()); // the new pair was not stored

    // the next refresh runs normally
    EXPECT_EQ (f.refresh (f.session, *f.api, false), RefreshPairResult::Expired); // the server revoked ours meanwhile
}

TEST (SessionRefresh, EmptiedPoolsNeverLeaveTheRefreshStuck)
{
    SessionFixture f;
    f.storeIssued (-10);
    f.server.setRotateRefreshTokens (false); // the dropped request still reaches the server later
    auto gate = f.server.hold ("/wp-json/auth/v1/refresh");

    int first = -1, waiter = -1;
    f.session.refreshPair (
        *f.api, [&] (RefreshPairResult r)
        { first = (int) r; },
        false);
    f.session.refreshPair (
        *f.api, [&] (RefreshPairResult r)
        { waiter = (int) r; },
        false);
    ASSERT_TRUE (gate->waitUntilHeld (1));

    // Cancels at the client, behind the controller's back. The controller must still notice that
    // its request is gone and answer the owner and the waiter, otherwise later callers would join
    // a refresh that never ends.
    f.api->cancelAllRequests();
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return first >= 0 && waiter >= 0; }));
    EXPECT_EQ ((RefreshPairResult) first, RefreshPairResult::Failed);
    EXPECT_EQ ((RefreshPairResult) waiter, RefreshPairResult::Failed);

    f.server.unhold ("/wp-json/auth/v1/refresh");
    // Succeeds only if the earlier failure cleared the in-progress state and left the stored
    // refresh token alone.
    EXPECT_EQ (f.refresh (f.session, *f.api, false), RefreshPairResult::Refreshed);
}

TEST (SessionRefresh, RotatingTokensAcrossTwoProcessesLogNobodyOut)
{
    SessionFixture f;
    const auto first = f.storeIssued (-10);
    // Set after the expired pair is stored, so the winning child receives a valid access token
    // that the losing child can then take over.
    f.server.setAccessTtlSeconds (3600);
    auto gate = f.server.hold ("/wp-json/auth/v1/refresh");

    kestro::test::Subprocess a, b;
    kestro::test::Subprocess::Options o;
    o.arguments = { kestro::test::currentTestBinary().getFullPathName(), "--kestro-child=session", "refresh", f.server.baseUrl() };
    ASSERT_TRUE (a.start (o).wasOk());
    ASSERT_TRUE (b.start (o).wasOk());

    // both spent the same refresh token; the server rotates on the first and rejects the second
    ASSERT_TRUE (gate->waitUntilHeld (2, 20000));
    gate->releaseOne();
    // A child that has exited has already saved its pair, so the second request is released only
    // when the newer pair is on disk for the loser to find.
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return ! a.isRunning() || ! b.isRunning(); },
                                          20000));
    gate->releaseOne();
    ASSERT_TRUE (a.waitForExit (20000));
    ASSERT_TRUE (b.waitForExit (20000));

    // Either child may win, so the exit codes are compared as a set. Two equal codes would
    // collapse into one element and fail. The loser must report StillValid, not Expired, because
    // its rejected token is no longer the stored one.
    const std::set<int> results { a.getExitCode(), b.getExitCode() };
    EXPECT_EQ (results, (std::set<int> { (int) RefreshPairResult::Refreshed, (int) RefreshPairResult::StillValid }));

    const auto stored = SessionFixture::stored();
    EXPECT_NE (stored.refreshToken, first["refresh_token"].toString());
    EXPECT_TRUE (AuthSessionController::getSessionFile().existsAsFile());

    // Lifts the hold first, so that this last refresh isn't stopped at the gate.
    f.server.unhold ("/wp-json/auth/v1/refresh");
    EXPECT_EQ (f.refresh (f.session, *f.api, true), RefreshPairResult::Refreshed); // the stored pair still works
}
