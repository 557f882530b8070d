// The real program under Xvfb when something fails: what the user sees (screen, alert or sign-in
// error, a picture), then the window closed as a user closes it, the exit code and the files left.
#include "ProgramDriver.h"
#include "ProgramLayout.h"
#include "account/AuthSessionController.h"
#include "app/Screen.h"
#include "backend/BackendFacade.h"
#include "gui/settings/UserSettings.h"
#include "support/FakeAccountServer.h"
#include "support/Pump.h"
#include "support/SampleAccount.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

using kestro::test::FakeAccountServer;
using kestro::test::ProgramDriver;
using Layout = kestro::test::ProgramLayout;

namespace
{
const char* const productsPath = "/wp-json/custom-api/v1/products";
const char* const ordersPath = "/wp-json/custom-api/v1/orders";

enum class Start
{
    typedSignIn, // demo / demo typed on the login screen
    storedSignIn // a session stored by an earlier run
};

enum class Act
{
    nothing,
    refreshThenCloseScanDialog, // Refresh with the products held, its scan dialog closed
    refreshAndLeaveScanDialogOpen // Refresh with the products held, the window closed over it
};

struct Row
{
    const char* name;
    Start start;
    std::function<void (FakeAccountServer&, const juce::File& sandbox)> arrange;
    Act act;
    Screen::Id screen; // the screen shown when the window is closed
    const char* shown; // the trace line of what the user reads (an alert or a sign-in error); empty: none
    bool signedIn; // a stored sign-in is left behind
};

std::ostream& operator<< (std::ostream& out, const Row& row) { return out << row.name; }

const Row rows[] = {
    { "AccountServerDown", Start::typedSignIn, nullptr, Act::nothing, Screen::login, "login error Request failed. Please check your network and try again.", false },
    { "Products500", Start::storedSignIn, [] (FakeAccountServer& server, const juce::File&)
      { server.script (productsPath, FakeAccountServer::Reply::json (500, juce::JSON::parse (R"({"message":"boom"})"))); },
      Act::nothing,
      Screen::login,
      "alert Couldn't load your products. Check your connection and try again.",
      true },
    { "OrdersWithAMessage", Start::storedSignIn, [] (FakeAccountServer& server, const juce::File&)
      { server.script (ordersPath, FakeAccountServer::Reply::json (200, juce::JSON::parse (R"({"message":"x"})"))); },
      Act::nothing,
      Screen::catalog,
      "alert Couldn't load your orders. Check your connection and try again.",
      true },
    // A file where the service's program folder goes: the service can't be installed.
    { "ServiceMissing", Start::storedSignIn, [] (FakeAccountServer&, const juce::File& sandbox)
      { sandbox.getChildFile ("programFiles").createDirectory(), sandbox.getChildFile ("programFiles/Kestro").replaceWithText ("not a folder"); },
      Act::nothing,
      Screen::catalog,
      "alert This app needs a helper to install products, and an administrator has to set this computer up for it once",
      true },
    { "ScanDialogClosedDuringRefresh", Start::storedSignIn, nullptr, Act::refreshThenCloseScanDialog, Screen::catalog, "", true },
    { "ClosedWithTheScanDialogOpen", Start::storedSignIn, nullptr, Act::refreshAndLeaveScanDialogOpen, Screen::catalog, "", true },
};

class ProgramFailures : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (ProgramDriver::executable().existsAsFile()) << "build the program first";
        ASSERT_FALSE (juce::Desktop::getInstance().getDisplays().displays.isEmpty()) << "needs an X server (run under xvfb-run)";
        server.addAccount (kestro::test::makeSampleAccount());
    }

    void TearDown() override { ProgramDriver::stopService(); }

    kestro::test::Sandbox sandbox;
    FakeAccountServer server;
};
} // namespace

TEST_P (ProgramFailures, TheUserSeesItAndClosesTheWindow)
{
    const auto& row = GetParam();
    const auto site = row.name == juce::String ("AccountServerDown") ? FakeAccountServer::refusedPortUrl() : server.baseUrl();
    const auto at = Layout::make (site);
    kestro::gui::UserSettings::getSettingsFile().deleteFile();

    if (row.start == Start::storedSignIn)
        ASSERT_TRUE (ProgramDriver::storeSignIn (server.issueTokens ("demo")));

    if (row.arrange)
        row.arrange (server, sandbox.root());

    ProgramDriver program (sandbox.root(), site, "ProgramFailures");
    ASSERT_TRUE (program.start().wasOk());
    ASSERT_TRUE (program.waitForWindow()) << program.output();
    const auto trace = [&]
    { return program.traceText(); };

    if (row.start == Start::typedSignIn)
    {
        ASSERT_TRUE (program.waitForTrace ("screen login")) << trace();
        kestro::test::pumpFor (500);
        program.click (at->email);
        program.type ("demo");
        program.click (at->password);
        program.type ("demo");
        program.key ("Return");
    }

    const juce::String shown (row.shown);

    if (shown.isNotEmpty())
    {
        ASSERT_TRUE (program.waitForTrace (shown, 60000)) << trace();
    }

    if (row.screen == Screen::catalog)
    {
        ASSERT_TRUE (program.waitForTrace ("screen catalog", 60000)) << trace();
    }

    kestro::test::pumpFor (1000);

    if (row.act != Act::nothing)
    {
        // A loaded machine may still be drawing the catalog: clicked once the footer shows.
        ASSERT_TRUE (at->footerShows() (program.shotWhen (juce::String (row.name) + "-catalog", at->footerShows(), 30000)));
        const auto orders = server.count (ordersPath);
        auto products = server.hold (productsPath);
        ASSERT_TRUE (program.clickAndWaitForTrace (at->refresh, "dialog Plugin Scan")) << trace();
        ASSERT_TRUE (products->waitUntilHeld (1, 10000));
        EXPECT_TRUE (Layout::dialogOpen (at->scanClose) (program.shotWhen (juce::String (row.name) + "-scan-dialog", Layout::dialogOpen (at->scanClose))));

        if (row.act == Act::refreshThenCloseScanDialog)
        {
            ASSERT_TRUE (program.clickAndWaitForTrace (at->scanClose, "overlay cleared")) << trace();
            server.unhold (productsPath);
            products->release();
            kestro::test::pumpFor (1500);
            EXPECT_EQ (server.count (ordersPath), orders) << "nothing asked after the closed refresh";
        }
    }

    // What the user sees now.
    EXPECT_EQ (program.getTrace().last ("screen "), Screen::nameOf (row.screen)) << trace();

    // Its one message, and no other alert (a loaded X server may repeat the typed Return, so a
    // sign-in error may show twice).
    EXPECT_EQ (program.countTrace ("alert "), shown.startsWith ("alert ") ? program.countTrace (shown) : 0) << trace();

    if (shown.startsWith ("alert "))
    {
        EXPECT_EQ (program.countTrace (shown), 1) << trace();
    }

    // The screen is traced when it is set; a loaded machine may paint it a moment later.
    const auto footerAsOnItsScreen = [&] (const juce::Image& image)
    { return (at->brightFooterPixels (image) > 0) == (row.screen == Screen::catalog); };
    const auto picture = program.shotWhen (row.name, footerAsOnItsScreen);
    ASSERT_TRUE (picture.isValid());
    EXPECT_TRUE (footerAsOnItsScreen (picture)) << "the footer's buttons show on the catalog only";

    // Closed as a user closes it: exit 0, and the settings, the sign-in and the state written then.
    const auto closing = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (1);
    EXPECT_EQ (program.closeWindow (60000), 0) << program.output();
    server.unhold (productsPath);

    const auto settingsFile = kestro::gui::UserSettings::getSettingsFile();
    const auto sessionFile = kestro::licensing::AuthSessionController::getSessionFile();
    const auto stateFile = backend::BackendFacade::getStateFile();
    EXPECT_GE (settingsFile.getLastModificationTime(), closing);
    EXPECT_NEAR ((int) Layout::readSettings (sandbox.root())["window-width"], Layout::windowWidth, 1);
    EXPECT_GE (stateFile.getLastModificationTime(), closing);
    EXPECT_EQ (sessionFile.existsAsFile(), row.signedIn);

    if (row.signedIn)
    {
        EXPECT_GE (sessionFile.getLastModificationTime(), closing);
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, ProgramFailures, ::testing::ValuesIn (rows), [] (const ::testing::TestParamInfo<Row>& info)
                          { return std::string (info.param.name); });
