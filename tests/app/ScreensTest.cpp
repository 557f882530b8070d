/*
 * Checks the parts around the catalog and the login form as plain components, without a main
 * window. Header and footer listen to a shared Screen object, and changing its number shows or
 * hides their controls; the filters' view sits inside the header and follows along. The login
 * tests type into the fields, press Return and read what reaches onLogin. Layouts are compared as
 * exact rectangles, painting by probing pixels of a snapshot.
 */
#include "app/FooterComponent.h"
#include "app/HeaderComponent.h"
#include "app/LoginView.h"
#include "app/catalog/FiltersController.h"
#include "gui/look/LookAndFeel_Dark.h"
#include "support/PixelProbes.h"
#include "support/Pump.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace
{
TEST (Screens, HeaderAndFooterLayout)
{
    Screen screen;
    // Declared before the header, which refers to it and shows its view, and so destroyed after
    // it. The Screen comes first for the same reason.
    FiltersController filters (BinaryData::notification_svg);
    HeaderComponent header (filters, screen);
    FooterComponent footer (screen);

    struct HeaderCase
    {
        int width, logoX, logoWidth;
    };

    // The narrow header uses a smaller logo and inset, while 993 and 1000 give the same result.
    for (const auto& c : { HeaderCase { 1000, 25, 173 }, HeaderCase { 400, 10, 120 }, HeaderCase { 993, 25, 173 } })
    {
        SCOPED_TRACE (c.width);
        header.setSize (c.width, 128);
        EXPECT_EQ (header.getLogo().getBounds(), juce::Rectangle<int> (c.logoX, 0, c.logoWidth, 128));
        EXPECT_EQ (filters.getView().getBounds(), header.getLocalBounds());
    }

    struct FooterCase
    {
        int height, margin, size;
    };

    // At height 40 the margin is 8 and the button takes the rest, 40 - 2 * 8 = 24. At height 4
    // there is no room for a margin, so it drops to 0 and the button fills the bar.
    for (const auto& c : { FooterCase { 40, 8, 24 }, FooterCase { 4, 0, 4 } })
    {
        SCOPED_TRACE (c.height);
        footer.setSize (993, c.height);
        const auto slot = [&c] (int x)
        { return juce::Rectangle<int> (x, c.margin, c.size, c.size); };
        EXPECT_EQ (footer.getViewButton().getBounds(), slot (c.margin));
        // The other three buttons are placed from the right edge, each one margin and one button
        // further in. For height 40 that gives x = 961 for settings, 929 for account and 897 for
        // refresh.
        EXPECT_EQ (footer.getSettingsButton().getBounds(), slot (993 - c.margin - c.size));
        EXPECT_EQ (footer.getAccountButton().getBounds(), slot (993 - 2 * (c.margin + c.size)));
        EXPECT_EQ (footer.getRefreshButton().getBounds(), slot (993 - 3 * (c.margin + c.size)));
    }
}

TEST (Screens, ControlsShowOnlyOnTheCatalog)
{
    Screen screen;
    FiltersController filters (BinaryData::notification_svg);
    HeaderComponent header (filters, screen);
    FooterComponent footer (screen);
    header.setSize (993, 128);
    footer.setSize (993, 40);

    // Comes back to 2 and 0 after other numbers, so visibility left over from an earlier screen
    // would be noticed.
    for (const auto id : { 0, 1, 2, 7, 2, 0 })
    {
        SCOPED_TRACE (id);
        screen.set (id);
        const auto onCatalog = id == Screen::catalog;
        EXPECT_EQ (filters.getView().isVisible(), onCatalog);
        EXPECT_TRUE (header.getLogo().isVisible());

        // The casts give the list one element type; the braces could not deduce one from pointers
        // to different button classes.
        for (auto* b : { (juce::Button*) &footer.getViewButton(), (juce::Button*) &footer.getRefreshButton(), (juce::Button*) &footer.getAccountButton(), (juce::Button*) &footer.getSettingsButton() })
            EXPECT_EQ (b->isVisible(), onCatalog);
    }

    // Off the catalog both bars are black with their grey lines and nothing else.
    screen.set (Screen::login);
    const auto footerShot = kestro::test::snapshot (footer);
    // The footer's line is its top row, so the count below starts at row 1 and covers the other
    // 39. The header's line is its last row, 127 of 128.
    EXPECT_TRUE (kestro::test::pixelIs (footerShot, 500, 0, juce::Colour (FooterComponent::lineColour)));
    EXPECT_EQ (kestro::test::countPixels (footerShot, { 0, 1, 993, 39 }, [] (juce::Colour c)
                                          { return c != juce::Colours::black; }),
               0);

    const auto headerShot = kestro::test::snapshot (header);
    EXPECT_TRUE (kestro::test::pixelIs (headerShot, 900, 127, juce::Colour (HeaderComponent::lineColour)));
    EXPECT_TRUE (kestro::test::pixelIs (headerShot, 900, 60, juce::Colours::black));
}

TEST (Screens, AttachmentWithoutCallbackAndAfterDestructionIsSilent)
{
    Screen screen;
    int calls = 0;
    {
        Screen::Attachment attachment (screen);
        // No callback is set yet, so this change must be passed over without calling an empty
        // function.
        screen.set (1);
        attachment.callback = [&calls] (Screen&)
        { ++calls; };
        screen.set (1); // the same number still notifies
    }
    // The attachment is gone by now and must have left the screen's list, or this would call into
    // a destroyed object. Only the second of the three changes is counted.
    screen.set (2);
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (screen.getCurrent(), 2);
}

class LoginViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, so missing fonts are reported once and not as
        // a series of wrong sizes.
        ASSERT_TRUE (kestro::test::funnelFontsInstalled());
        view.setLookAndFeel (&dark);
        view.onLogin = [this] (const juce::String& e, const juce::String& p)
        { calls.push_back ({ e, p }); };
    }

    void TearDown() override { view.setLookAndFeel (nullptr); }

    // Declared before the view so that it outlives it.
    kestro::gui::LookAndFeel_Dark dark;
    LoginView view;
    std::vector<std::pair<juce::String, juce::String>> calls;
};

TEST_F (LoginViewTest, ColumnLayout)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> title, email, password, login, website;
    };

    // The column is 534 wide in both wide views and centred with the half pixel dropped: (993 -
    // 534) / 2 = 229. At 600 it shrinks to 480 with 60 on each side. The two buttons share its
    // width: 320, a gap of 13 and 201 make 534. In the lowest view the buttons start at 13 and are
    // cut to 40 - 13 = 27.
    const Case cases[] = {
        // The main window's screen band at 993 x 864.
        { 993, 696, { 229, 42, 534, 50 }, { 229, 134, 534, 50 }, { 229, 198, 534, 50 }, { 229, 290, 320, 36 }, { 562, 290, 201, 36 } },
        { 600, 696, { 60, 42, 480, 50 }, { 60, 134, 480, 50 }, { 60, 198, 480, 50 }, { 60, 290, 288, 36 }, { 360, 290, 180, 36 } },
        { 1265, 696, { 365, 42, 534, 50 }, { 365, 134, 534, 50 }, { 365, 198, 534, 50 }, { 365, 290, 320, 36 }, { 698, 290, 201, 36 } },
        // A short view cuts what does not fit to the height left.
        { 600, 100, { 60, 6, 480, 8 }, { 60, 20, 480, 7 }, { 60, 29, 480, 7 }, { 60, 42, 288, 36 }, { 360, 42, 180, 36 } },
        { 600, 40, { 60, 2, 480, 3 }, { 60, 7, 480, 2 }, { 60, 9, 480, 2 }, { 60, 13, 288, 27 }, { 360, 13, 180, 27 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        view.setSize (c.width, c.height);
        EXPECT_EQ (view.getTitle().getBounds(), c.title);
        EXPECT_EQ (view.getEmailField().getBounds(), c.email);
        EXPECT_EQ (view.getPasswordField().getBounds(), c.password);
        EXPECT_EQ (view.getLoginButton().getBounds(), c.login);
        EXPECT_EQ (view.getWebsiteButton().getBounds(), c.website);
    }
}

TEST_F (LoginViewTest, ReturnLogsInOneTurnLaterAndEmptiesThePassword)
{
    view.setSize (993, 696);
    view.getPasswordField().setText ("secret");
    view.getEmailField().setText ("demo");

    view.getPasswordField().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The key press must return before the login is reported, so the list is still empty here and
    // fills only once the message loop runs.
    EXPECT_TRUE (calls.empty());
    ASSERT_TRUE (kestro::test::pumpUntil ([this]
                                          { return ! calls.empty(); }));
    EXPECT_EQ (calls[0], std::make_pair (juce::String ("demo"), juce::String ("secret")));
    // Only the password is cleared. The address stays, so that a failed login can be tried again.
    EXPECT_EQ (view.getPasswordField().getText(), "");
    EXPECT_EQ (view.getEmailField().getText(), "demo");

    // Empty fields go through as they are.
    view.getEmailField().setText ({});
    // Return works from the email field too. The password field was emptied by the first login, so
    // both strings are empty without setting it again.
    view.getEmailField().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (kestro::test::pumpUntil ([this]
                                          { return calls.size() == 2; }));
    EXPECT_EQ (calls[1], std::make_pair (juce::String(), juce::String()));
}

TEST_F (LoginViewTest, OneErrorLineAboveTheEmailField)
{
    view.setSize (993, 696);
    view.showError ("Wrong password");
    // The second error has to take the place of the first. Counting the children shows that no old
    // message stays underneath, which getErrorMessage() alone would not reveal.
    view.showError ("Session expired. Please sign in again.");

    int messages = 0;
    for (auto* child : view.getChildren())
        if (dynamic_cast<kestro::gui::Message*> (child) != nullptr)
            ++messages;

    EXPECT_EQ (messages, 1);
    ASSERT_NE (view.getErrorMessage(), nullptr);
    EXPECT_EQ (view.getErrorMessage()->getText(), "Session expired. Please sign in again.");
    // The line ends at 96 + 26 = 122, which is 12 above the email field at 134.
    EXPECT_EQ (view.getErrorMessage()->getBounds(), juce::Rectangle<int> (229, 96, 534, 26));

    const auto shot = kestro::test::snapshot (view);
    // A range of colours is accepted because smoothed glyph edges blend with the background, and
    // one matching pixel is enough.
    EXPECT_GT (kestro::test::countPixels (shot, { 229, 96, 534, 26 }, [] (juce::Colour c)
                                          { return c.getRed() > 180 && c.getBlue() < 120; }),
               0)
        << "orange error text";
    kestro::test::saveTestPicture (shot, "LoginView", "error.png");
}
} // namespace
