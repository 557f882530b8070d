/*
 * Drives LoginController against a fake account server and checks the order of its listener
 * events, the saved session file, the user model and the number of requests. The work is
 * asynchronous: a test starts it, then pumps messages until the recorder has settled or a request
 * has reached the server. Holding a path on the server stops the flow between two steps, so that
 * state can be examined or changed there before the gate is released. Each case has its own
 * fixture, so events and request counts start from nothing.
 */
#include "account/LoginController.h"
#include "account/AccountCatalogCache.h"
#include "account/ApiClient.h"
#include "account/AuthSessionController.h"
#include "support/FakeAccountServer.h"
#include "support/Pump.h"
#include "support/SampleAccount.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

using namespace kestro::licensing;
using kestro::test::FakeAccountServer;
using Reply = FakeAccountServer::Reply;

namespace
{
// Turns each callback into a string, so that one vector comparison checks which events came, in
// what order and with what text.
struct Recorder : LoginController::Listener
{
    std::vector<juce::String> events;

    void loggedOut (LoginController&) override { events.push_back ("loggedOut"); }
    void loginBusyChanged (LoginController&, bool busy) override { events.push_back ("busy " + juce::String ((int) busy)); }
    void loginFailed (LoginController&, const juce::String& m) override { events.push_back ("failed " + m); }
    void sessionRestoreFailed (LoginController&) override { events.push_back ("restoreFailed"); }
    void userLoaded (LoginController&, const UserModel& u) override { events.push_back ("user " + u.email); }

    // A successful sign-in ends with "user ..." and sends no "busy 0", so the wait is for anything
    // other than "busy 1" at the end. A failure sends "busy 0" and then its message; "busy 0"
    // already counts as settled, so a full comparison relies on both arriving before the next
    // check. The list is never cleared: after one sign-in this stays true until another "busy 1"
    // comes.
    bool settled() const
    {
        return ! events.empty() && (events.back() != "busy 1");
    }
};

// The order of the members matters. The controller is built from the api, the session and the
// user, and being declared after them it is destroyed before them. The session works on the
// fixture's own tokens, which is why tests can compare those with the api's token.
struct LoginFixture
{
    kestro::test::Sandbox sandbox;
    FakeAccountServer server;
    std::unique_ptr<ApiClient> api;
    TokenPair tokens;
    AuthSessionController session { tokens };
    UserModel user;
    std::unique_ptr<LoginController> login;
    Recorder recorder;

    LoginFixture()
    {
        server.addAccount (kestro::test::makeSampleAccount());
        ApiClient::Options o;
        o.siteBaseUrl = server.baseUrl();
        o.timeoutMs = 5000;
        api = std::make_unique<ApiClient> (o);
        login = std::make_unique<LoginController> (*api, session, user);
        login->addListener (&recorder);
    }

    // The recorder is declared last and so destroyed first, while the controller still exists; it
    // has to be unregistered before that. The pointer is null when a test has already destroyed
    // the controller itself.
    ~LoginFixture()
    {
        if (login != nullptr)
            login->removeListener (&recorder);
    }

    // Returns on success and on failure alike, so the caller has to check the events. A timeout
    // after 10 seconds is recorded as a failure but does not stop the test.
    void signIn (const juce::String& name = "demo", const juce::String& password = "demo")
    {
        login->attemptLogin (name, password);
        EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                              { return recorder.settled(); },
                                              10000));
    }

    // Writes a session file as an earlier run would have left it. A negative lifetime gives a
    // token that has already expired: -10 means ten seconds ago.
    void storeSession (juce::int64 accessTtl, juce::int64 refreshTtl)
    {
        server.setAccessTtlSeconds (accessTtl);
        server.setRefreshTtlSeconds (refreshTtl);
        TokenPair pair;
        pair.fromVar (server.issueTokens ("demo"));
        // A separate controller with its own pair does the writing, so the fixture's tokens stay
        // untouched and a restore has to get them from the file.
        AuthSessionController writer (pair);
        auto lock = writer.lockSession (1000);
        ASSERT_TRUE (writer.saveSession (true));
        // Back to an hour, so that tokens handed out by a later refresh are valid. Otherwise the
        // "access token expired" case would receive another expired one.
        server.setAccessTtlSeconds (3600);
        server.setRefreshTtlSeconds (3600);
    }

    using Events = std::vector<juce::String>;
};

juce::var json (const char* text) { return juce::JSON::parse (juce::String (text)); }
} // namespace

TEST (LoginController, SignInOutcomes)
{
    struct Case
    {
        const char* name;
        const char* password;
        const char* scriptPath;
        Reply reply;
        std::vector<juce::String> expected;
        bool signedIn;
    };

    // A null scriptPath leaves the server's normal answers in place. The rows show that a token
    // alone is not enough: "ok": false beside it still fails, and so does an answer without a
    // refresh token. A message from the server is shown trimmed; without one the text is a fixed
    // sentence or, for the HTML 500, made from the status.
    const Case cases[] = {
        { "success", "demo", nullptr, {}, { "busy 1", "user demo@kestro.example" }, true },
        { "wrong password", "nope", nullptr, {}, { "busy 1", "busy 0", "failed Invalid username or password." }, false },
        { "token with ok false", "demo", "/wp-json/auth/v1/login", Reply::json (200, json (R"({"ok":false,"token":"t","message":"Account locked."})")), { "busy 1", "busy 0", "failed Account locked." }, false },
        { "no token, no message", "demo", "/wp-json/auth/v1/login", Reply::json (200, json ("{}")), { "busy 1", "busy 0", "failed Unable to login. Please try again." }, false },
        { "HTML 500", "demo", "/wp-json/auth/v1/login", Reply::text (500, "<html>down</html>"), { "busy 1", "busy 0", "failed Request failed with HTTP status 500." }, false },
        { "answer without refresh token", "demo", "/wp-json/auth/v1/login", Reply::json (200, json (R"({"token":"t","expires_in":9999999999})")), { "busy 1", "busy 0", "failed Unable to save session." }, false },
        { "account request fails", "demo", "/wp-json/auth/v1/account", Reply::json (500, json (R"({"message":" Account service down. "})")), { "busy 1", "busy 0", "failed Account service down." }, false },
        { "account request without a message", "demo", "/wp-json/auth/v1/account", Reply::json (200, json (R"({"success":false})")), { "busy 1", "busy 0", "failed Unable to load account data." }, false },
        { "account without billing", "demo", "/wp-json/auth/v1/account", Reply::json (200, json (R"({"user_email":"x@y.example"})")), { "busy 1", "user x@y.example" }, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoginFixture f;

        if (c.scriptPath != nullptr)
            f.server.script (c.scriptPath, c.reply);

        f.signIn ("demo", c.password);
        EXPECT_EQ (f.recorder.events, c.expected);
        // In the rows where the account request fails, the login before it had succeeded, so this
        // also checks that its token is not left in the api.
        EXPECT_EQ (f.api->hasAccessToken(), c.signedIn);

        if (c.signedIn)
        {
            EXPECT_TRUE (AuthSessionController::getSessionFile().existsAsFile());
            EXPECT_EQ (f.api->getAccessToken(), f.tokens.token);
        }
    }

    LoginFixture f;
    f.server.script ("/wp-json/auth/v1/account", Reply::json (200, json (R"({"user_email":"x@y.example"})")));
    f.signIn();
    EXPECT_TRUE (f.user.firstName.isEmpty());
    EXPECT_TRUE (f.user.lastName.isEmpty());
}

TEST (LoginController, SignInClearsTheCatalogCacheBeforeTheAccountRequest)
{
    LoginFixture f;
    // Stops the flow after the login answer and before the account answer, the only moment at
    // which the order of clearing and loading can be seen.
    auto gate = f.server.hold ("/wp-json/auth/v1/account");
    const auto before = AccountCatalogCache::instance().getGeneration();

    f.login->attemptLogin ("demo", "demo");
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return gate->arrivals() == 1; },
                                          10000));
    // One step exactly: clearing twice, or only once the account has arrived, would fail here.
    EXPECT_EQ (AccountCatalogCache::instance().getGeneration(), before + 1);
    gate->release();
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return f.recorder.settled(); }));
    EXPECT_EQ (f.user.firstName, "Demo");
    EXPECT_EQ (f.user.lastName, "Customer");
}

TEST (LoginController, RestoringTheSavedSession)
{
    struct Case
    {
        const char* name;
        bool store;
        juce::int64 accessTtl, refreshTtl;
        std::vector<juce::String> expected;
        int refreshRequests;
        bool fileAfter;
    };

    // An expired refresh token ends the restore without asking the server and removes the file,
    // while an expired access token alone costs one refresh and keeps it. A missing file is
    // reported as "restoreFailed", with no message for the user.
    const Case cases[] = {
        { "no session file", false, 0, 0, { "busy 1", "busy 0", "restoreFailed" }, 0, false },
        { "refresh token expired", true, -10, -10, { "busy 1", "busy 0", "failed Session expired. Please sign in again." }, 0, false },
        { "access token still valid", true, 3600, 3600, { "busy 1", "user demo@kestro.example" }, 0, true },
        { "access token expired", true, -10, 3600, { "busy 1", "user demo@kestro.example" }, 1, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoginFixture f;

        if (c.store)
            f.storeSession (c.accessTtl, c.refreshTtl);

        // True even without a session file, so the return value does not tell whether the restore
        // succeeds; the events do.
        EXPECT_TRUE (f.login->restoreSavedSession());
        ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                              { return f.recorder.settled(); },
                                              10000));
        EXPECT_EQ (f.recorder.events, c.expected);
        EXPECT_EQ (f.server.count ("/wp-json/auth/v1/refresh"), c.refreshRequests);
        EXPECT_EQ (AuthSessionController::getSessionFile().existsAsFile(), c.fileAfter);
    }
}

TEST (LoginController, AnExpiredAccessTokenIsRefreshedOnceAndTheRequestResent)
{
    LoginFixture f;
    f.signIn();
    // Only the server knows of this. The client still sends its old token, gets a 401, refreshes
    // once and sends the request again, hence one refresh and two product requests below.
    f.server.expireAllAccessTokens();

    juce::var products;
    f.api->getProducts ([&] (const juce::var& r)
                        { products = r; });
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return ! products.isVoid(); },
                                          10000));

    EXPECT_TRUE (products.isArray());
    EXPECT_EQ (f.server.count ("/wp-json/auth/v1/refresh"), 1);
    EXPECT_EQ (f.server.count ("/wp-json/custom-api/v1/products"), 2);
    EXPECT_EQ (f.recorder.events.back(), "user demo@kestro.example"); // no listener notified
}

TEST (LoginController, LogoutDuringAPendingRefresh)
{
    LoginFixture f;
    f.signIn();
    f.server.expireAllAccessTokens();
    auto gate = f.server.hold ("/wp-json/auth/v1/refresh");

    juce::var products;
    f.api->getProducts ([&] (const juce::var& r)
                        { products = r; });
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return gate->arrivals() == 1; },
                                          10000));

    // Nothing is pumped between this call and the checks after it, so the event, the file's
    // removal and the cleared user and token must all be done when logout returns.
    f.login->logout();
    EXPECT_EQ (f.recorder.events.back(), "loggedOut");
    EXPECT_FALSE (AuthSessionController::getSessionFile().exists());
    EXPECT_TRUE (f.user.email.isEmpty());
    EXPECT_FALSE (f.api->hasAccessToken());

    // the refresh answered Failed: the caller gets its first 401
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return ! products.isVoid(); }));
    // The gate is still closed, so this answer cannot have waited for the server's reply to the
    // refresh.
    EXPECT_EQ (ApiClient::getResponseStatus (products), 401);

    gate->release();
    ASSERT_TRUE (f.server.waitForRequests ("/wp-json/auth/v1/refresh", 1));
    // That nothing happens cannot be waited for, so the late answer gets a fixed time to arrive
    // and be handled.
    kestro::test::pumpFor (300);
    EXPECT_FALSE (AuthSessionController::getSessionFile().exists()); // the late pair is not stored
}

TEST (LoginController, AGoneControllerLeavesNoHandlerAndIgnoresLateAnswers)
{
    LoginFixture f;
    auto gate = f.server.hold ("/wp-json/auth/v1/login");
    f.login->attemptLogin ("demo", "demo");
    ASSERT_TRUE (gate->waitUntilHeld (1));

    f.login->removeListener (&f.recorder);
    f.login.reset();
    // The api outlives the controller, so a handler left behind would call into a destroyed
    // object.
    EXPECT_FALSE (f.api->hasAuthFailureHandler());

    gate->release();
    kestro::test::pumpFor (300);
    EXPECT_EQ (f.recorder.events, (std::vector<juce::String> { "busy 1" }));
    // The held login was answered with valid tokens after the controller had gone; no file means
    // that nobody saved them.
    EXPECT_FALSE (AuthSessionController::getSessionFile().exists());
}
