// The real program under the test's X server, driven with xdotool and photographed at each step.
// Positions come from the same layouts built here at the program's window size; expectations
// come from the trace, the account server's log, the pixels and the files left behind.
#include "ProgramDriver.h"
#include "ProgramLayout.h"
#include "account/AuthSessionController.h"
#include "app/HeaderComponent.h"
#include "backend/BackendFacade.h"
#include "support/DemoCatalog.h"
#include "support/FakeAccountServer.h"
#include "support/PixelProbes.h"
#include "support/Pump.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

using kestro::test::FakeAccountServer;
using kestro::test::ProgramDriver;

namespace
{
using Layout = kestro::test::ProgramLayout;
constexpr int windowWidth = Layout::windowWidth, windowHeight = Layout::windowHeight, headerHeight = Layout::headerHeight;

class ProgramWalk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (ProgramDriver::executable().existsAsFile()) << "build the program first";
        ASSERT_FALSE (juce::Desktop::getInstance().getDisplays().displays.isEmpty()) << "needs an X server (run under xvfb-run)";
        ASSERT_TRUE (kestro::test::DemoCatalog::serve (server, sandbox.root().getChildFile ("demo-server")).wasOk());
    }

    void TearDown() override { ProgramDriver::stopService(); }

    kestro::test::Sandbox sandbox;
    FakeAccountServer server;
};
} // namespace

TEST_F (ProgramWalk, TheWindowIsMappedOnce)
{
    // A window shown, destroyed and shown again under a new id leaves whoever found it first (a
    // window manager, a screenshot tool) holding a window that is gone.
    const auto xev = ProgramDriver::findOnPath ("xev"), stdbuf = ProgramDriver::findOnPath ("stdbuf");
    ASSERT_TRUE (xev.existsAsFile() && stdbuf.existsAsFile()) << "needs xev (x11-utils) and stdbuf";

    const auto events = sandbox.root().getChildFile ("x-events.txt");
    kestro::test::Subprocess watcher;
    kestro::test::Subprocess::Options watch;
    watch.arguments = { stdbuf.getFullPathName(), "-oL", xev.getFullPathName(), "-root", "-event", "substructure" };
    watch.outputFile = events;
    ASSERT_TRUE (watcher.start (watch).wasOk());
    kestro::test::pumpFor (500);

    ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramWalk");
    ASSERT_TRUE (program.start().wasOk());
    ASSERT_TRUE (program.waitForWindow (60000)) << program.output();
    ASSERT_TRUE (program.waitForTrace ("screen", 60000)) << program.traceText();
    kestro::test::pumpFor (500);
    const auto shown = (juce::uint64) ProgramDriver::findVisibleWindow ("^Kestro Installer$", program.getPid()).getLargeIntValue();
    watcher.terminate();
    ASSERT_NE (shown, 0u);

    // Other walks share the X server: count only this program's windows, which share its
    // connection's resource base.
    constexpr juce::uint64 resourceMask = 0x1fffff;
    juce::Array<juce::uint64> mapped;
    const auto lines = juce::StringArray::fromLines (events.loadFileAsString());

    for (int i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].startsWith ("MapNotify"))
            if (const auto id = (juce::uint64) lines[i + 1].fromFirstOccurrenceOf ("window 0x", false, false).upToFirstOccurrenceOf (",", false, false).getHexValue64();
                (id & ~resourceMask) == (shown & ~resourceMask))
                mapped.add (id);

    EXPECT_EQ (mapped.size(), 1) << events.loadFileAsString();
    EXPECT_EQ (mapped.getFirst(), shown);
    EXPECT_EQ (program.closeWindow(), 0);
}

TEST_F (ProgramWalk, EachDriverFindsItsOwnProgramsWindow)
{
    // Two programs of one name on one screen, as when an earlier walk's program is still closing.
    kestro::test::Sandbox otherSandbox;
    ProgramDriver first (sandbox.root(), server.baseUrl(), "ProgramWalk"), second (otherSandbox.root(), server.baseUrl(), "ProgramWalk");
    ASSERT_TRUE (first.start().wasOk());
    ASSERT_TRUE (first.waitForWindow (60000)) << first.output();
    ASSERT_TRUE (second.start().wasOk());
    ASSERT_TRUE (second.waitForWindow (60000)) << second.output();

    EXPECT_NE (first.getWindowId(), second.getWindowId());
    EXPECT_EQ (second.closeWindow(), 0);
    EXPECT_EQ (first.closeWindow(), 0);

    // The newest sandbox is the one the folders name: the second program's service goes with it,
    // the first one's at the fixture's end.
    ProgramDriver::stopService();
}

TEST_F (ProgramWalk, FirstStartToCatalogAndBack)
{
    // Layouts built here, before the program writes its own settings into the sandbox.
    const auto at = Layout::make (server.baseUrl());
    sandbox.kind ("userAppData").getChildFile ("Kestro/Kestro Installer/Data/props.kestro").deleteFile();

    ProgramDriver program (sandbox.root(), server.baseUrl(), "ProgramWalk");
    ASSERT_TRUE (program.start().wasOk());
    ASSERT_TRUE (program.waitForWindow()) << program.output();

    // First start: no stored sign-in, so the login screen shows without a request.
    ASSERT_TRUE (program.waitForTrace ("screen login")) << program.traceText();
    const auto geometry = program.getWindowGeometry();
    EXPECT_NEAR (geometry.getWidth(), windowWidth, 1);
    EXPECT_NEAR (geometry.getHeight(), windowHeight, 1);
    kestro::test::pumpFor (500);
    auto shot = program.shot ("01-login");
    ASSERT_TRUE (shot.isValid());
    EXPECT_TRUE (kestro::test::pixelIs (shot, 500, headerHeight - 1, juce::Colour (HeaderComponent::lineColour)));
    EXPECT_EQ (at->brightFooterPixels (shot), 0);
    EXPECT_EQ (server.count ("/wp-json/auth/v1/login"), 0);

    // A wrong password: its error above the e-mail field, the password emptied.
    program.click (at->email);
    program.type ("demo");
    program.click (at->password);
    program.type ("wrong");
    program.key ("Return");
    ASSERT_TRUE (server.waitForRequests ("/wp-json/auth/v1/login", 1, 10000));
    ASSERT_TRUE (program.waitForTrace ("screen login", 10000, 1)) << program.traceText();
    kestro::test::pumpFor (300);
    shot = program.shot ("02-wrong-password");
    EXPECT_GT (kestro::test::countPixels (shot, at->errorBand, [] (juce::Colour c)
                                          { return c.getRed() > 180 && c.getBlue() < 120; }),
               0)
        << "orange error line";

    // demo / demo: the loading screen while the products are held, then the catalog.
    auto products = server.hold ("/wp-json/custom-api/v1/products");
    program.click (at->password);
    program.type ("demo");
    program.key ("Return");
    ASSERT_TRUE (products->waitUntilHeld (1, 20000)) << program.traceText();
    kestro::test::pumpFor (300);
    shot = program.shot ("03-loading");
    EXPECT_EQ (at->brightFooterPixels (shot), 0);
    EXPECT_TRUE (program.traceLines().contains ("message Loading products..."));
    server.unhold ("/wp-json/custom-api/v1/products");
    products->release();

    ASSERT_TRUE (program.waitForTrace ("screen catalog", 60000)) << program.traceText();

    // The window paints the catalog when a busy machine gets to it: shots until it has.
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          {
                                              shot = program.shot ("04-catalog");
                                              return at->brightFooterPixels (shot) > 0; },
                                          kestro::test::hangMs));
    EXPECT_TRUE (program.traceLines().contains ("message Restoring purchases..."));
    EXPECT_EQ (server.count ("/wp-json/custom-api/v1/orders"), 1);
    EXPECT_EQ (server.count ("/wp-json/custom-api/v1/subscriptions"), 1);

    // Refresh: the scan dialog follows the reload and closes when the catalog is rebuilt; the
    // screen never leaves the catalog.
    const auto catalogShows = program.countTrace ("screen catalog");
    const auto otherScreens = program.countTrace ("screen login") + program.countTrace ("screen loading");
    const auto orders = server.count ("/wp-json/custom-api/v1/orders");
    products = server.hold ("/wp-json/custom-api/v1/products");
    ASSERT_TRUE (program.clickAndWaitForTrace (at->refresh, "dialog Plugin Scan"));
    ASSERT_TRUE (products->waitUntilHeld (1, 10000));
    EXPECT_TRUE (Layout::dialogOpen (at->scanClose) (program.shotWhen ("05-refresh", Layout::dialogOpen (at->scanClose))));
    server.unhold ("/wp-json/custom-api/v1/products");
    products->release();
    ASSERT_TRUE (program.waitForTrace ("screen catalog", 60000, catalogShows)) << program.traceText();
    EXPECT_EQ (server.count ("/wp-json/custom-api/v1/orders"), orders + 1);
    EXPECT_EQ (program.countTrace ("screen login") + program.countTrace ("screen loading"), otherScreens) << "the refresh stays on the catalog";
    kestro::test::pumpFor (500);
    program.shot ("06-after-refresh");

    // Refresh again, and close the scan dialog while the products are held: the flow stops.
    products = server.hold ("/wp-json/custom-api/v1/products");
    ASSERT_TRUE (program.clickAndWaitForTrace (at->refresh, "dialog Plugin Scan"));
    ASSERT_TRUE (products->waitUntilHeld (1, 10000));
    // Its close button is clicked once the dialog shows it.
    EXPECT_TRUE (Layout::dialogOpen (at->scanClose) (program.shotWhen ("06b-refresh-again", Layout::dialogOpen (at->scanClose))));
    ASSERT_TRUE (program.clickAndWaitForTrace (at->scanClose, "overlay cleared"));
    server.unhold ("/wp-json/custom-api/v1/products");
    products->release();
    kestro::test::pumpFor (1500);
    EXPECT_EQ (server.count ("/wp-json/custom-api/v1/orders"), orders + 1) << "no orders after a closed refresh";
    shot = program.shotWhen ("07-refresh-closed", Layout::noDialog (at->scanClose));
    EXPECT_GT (at->brightFooterPixels (shot), 0);

    // Settings: a format changed, then Reset brings it back.
    ASSERT_TRUE (program.clickAndWaitForTrace (at->settings, "dialog Settings"));
    EXPECT_TRUE (Layout::dialogOpen (at->settingsClose) (program.shotWhen ("08-settings", Layout::dialogOpen (at->settingsClose))));
    // Each click is answered on screen before the next one.
    ASSERT_TRUE (at->standaloneTicked (true) (program.shot ("08b-settings-standalone-on")));
    EXPECT_TRUE (program.clickAndWaitToShow (at->standalone, "09-settings-standalone-off", at->standaloneTicked (false)));
    EXPECT_TRUE (program.clickAndWaitToShow (at->reset, "10-settings-reset", at->standaloneTicked (true)));
    const auto closed = program.clickAndWaitForTrace (at->settingsClose, "overlay cleared");
    program.shot ("10b-settings-closed");
    ASSERT_TRUE (closed) << program.traceText();

    // Account, Log Out: the login screen, the stored sign-in gone.
    ASSERT_TRUE (program.clickAndWaitForTrace (at->account, "dialog Account"));
    EXPECT_TRUE (Layout::dialogOpen (at->accountClose) (program.shotWhen ("11-account", Layout::dialogOpen (at->accountClose))));
    ASSERT_TRUE (program.clickAndWaitForTrace (at->logOut, "screen login"));
    shot = program.shotWhen ("12-logged-out", Layout::noDialog (at->accountClose));
    EXPECT_EQ (at->brightFooterPixels (shot), 0);
    EXPECT_FALSE (kestro::licensing::AuthSessionController::getSessionFile().existsAsFile());

    // Signed in again, the stored scan serves: no second scan.
    const auto catalogShowsBefore = program.countTrace ("screen catalog");
    const auto scans = program.countTrace ("message Scanning");
    program.click (at->email);
    program.key ("ctrl+a");
    program.type ("demo");
    program.click (at->password);
    program.type ("demo");
    program.key ("Return");
    ASSERT_TRUE (program.waitForTrace ("screen catalog", 60000, catalogShowsBefore)) << program.traceText();
    EXPECT_EQ (program.countTrace ("message Scanning"), scans);
    // A loaded machine may still be drawing the catalog: clicked once the footer shows.
    EXPECT_TRUE (at->footerShows() (program.shotWhen ("12b-signed-in-again", at->footerShows(), 30000)));

    // An orderly close with the settings dialog open: exit 0; settings, session and state written.
    ASSERT_TRUE (program.clickAndWaitForTrace (at->settings, "dialog Settings"));
    EXPECT_TRUE (Layout::dialogOpen (at->settingsClose) (program.shotWhen ("13-closing-with-settings-open", Layout::dialogOpen (at->settingsClose))));
    EXPECT_EQ (program.quitWith (15), 0) << program.output();
    EXPECT_TRUE (kestro::licensing::AuthSessionController::getSessionFile().existsAsFile());
    const auto settings = Layout::readSettings (sandbox.root());
    ASSERT_TRUE (settings.isValid());
    EXPECT_NEAR ((int) settings["window-width"], windowWidth, 1);
    EXPECT_TRUE ((bool) settings["install-standalone"]);
    EXPECT_TRUE (backend::BackendFacade::getStateFile().existsAsFile());
}
