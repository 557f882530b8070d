/*
 * Builds the login view, the footer and the dialogs in the test's own process, at the size of the
 * program's window, and records where their controls land. A test can then click and probe the
 * real program's window by coordinates alone. The constructor does the measuring and keeps only
 * points and rectangles, with the window's top left corner as origin. The screen checks build on
 * these: they return predicates that count pixels of a given colour in a screenshot, to be run on
 * one picture after another.
 */
#include "ProgramLayout.h"
#include "account/ApiClient.h"
#include "account/AuthSessionController.h"
#include "app/FooterComponent.h"
#include "app/LoginView.h"
#include "gui/dialogs/AccountModal.h"
#include "gui/dialogs/AlertModal.h"
#include "gui/dialogs/SettingsModal.h"
#include "shared/CompressedValueTree.h"
#include "support/PixelProbes.h"

namespace kestro::test
{
namespace
{
    /** Where a child of a component built at the given size lies, in window coordinates. */
    juce::Point<int> centreOf (juce::Component& top, juce::Component& child, juce::Point<int> offset = {})
    {
        // getLocalArea answers relative to top's own corner, wherever top was placed, so a
        // component that doesn't start at the window's origin needs its position added as the
        // offset.
        return top.getLocalArea (&child, child.getLocalBounds()).getCentre() + offset;
    }

    /** A dialog of the base size, for where the close button of the scan dialog lies. */
    struct PlainDialog : gui::ModalComponent
    {
        PlainDialog() : ModalComponent ("Plugin Scan") {}
        void layoutContent (juce::Rectangle<int>) override {}
    };
} // namespace

ProgramLayout::ProgramLayout (gui::UserSettings& userSettings, licensing::LoginController& login, licensing::UserModel& user)
{
    // Between header and footer: y starts at 128 and the height is 864 - 128 - 40 = 696, so the
    // band ends at 824, where the footer begins.
    const juce::Rectangle<int> screenBand { 0, headerHeight, windowWidth, windowHeight - headerHeight - footerHeight };

    LoginView view;
    view.setBounds (screenBand);
    // Raised before measuring, so the fields' positions are those of a view with its error
    // showing.
    view.showError ("x");
    email = centreOf (view, view.getEmailField(), screenBand.getPosition());
    password = centreOf (view, view.getPasswordField(), screenBand.getPosition());
    logIn = centreOf (view, view.getLoginButton(), screenBand.getPosition());
    // getBounds is relative to the direct parent, so adding the band's corner alone relies on the
    // message being a direct child of the view.
    errorBand = view.getErrorMessage()->getBounds() + screenBand.getPosition();

    Screen screen;
    FooterComponent footer (screen);
    footer.setBounds (0, windowHeight - footerHeight, windowWidth, footerHeight);
    const auto footerTop = juce::Point<int> (0, footer.getY());
    refresh = centreOf (footer, footer.getRefreshButton(), footerTop);
    account = centreOf (footer, footer.getAccountButton(), footerTop);
    settings = centreOf (footer, footer.getSettingsButton(), footerTop);
    footerButtons = footer.getBounds();

    gui::SettingsModal settingsDialog (userSettings);
    settingsDialog.setBounds (0, 0, windowWidth, windowHeight);
    settingsClose = centreOf (settingsDialog, settingsDialog.getCloseButton());
    auto& standaloneButton = settingsDialog.getFormats().standalone;
    standalone = centreOf (settingsDialog, standaloneButton);
    // The box is the square at the row's left; the label follows it.
    standaloneBox = settingsDialog.getLocalArea (&standaloneButton, standaloneButton.getLocalBounds().withWidth (standaloneButton.getHeight()));
    reset = centreOf (settingsDialog, settingsDialog.getResetButton());

    gui::AccountModal accountDialog (user, login);
    accountDialog.setBounds (0, 0, windowWidth, windowHeight);
    logOut = centreOf (accountDialog, accountDialog.getLogOutButton());
    accountClose = centreOf (accountDialog, accountDialog.getCloseButton());

    PlainDialog scanDialog;
    scanDialog.setBounds (0, 0, windowWidth, windowHeight);
    scanClose = centreOf (scanDialog, scanDialog.getCloseButton());

    gui::AlertModal alert ("x");
    alert.setBounds (0, 0, windowWidth, windowHeight);
    alertClose = centreOf (alert, alert.getCloseButton());
}

std::unique_ptr<ProgramLayout> ProgramLayout::make (const juce::String& siteUrl)
{
    gui::UserSettings settings;
    licensing::ApiClient api { licensing::ApiClient::Options { siteUrl } };
    licensing::TokenPair tokens;
    licensing::AuthSessionController session { tokens };
    licensing::UserModel user;
    licensing::LoginController login { api, session, user };
    // The models end with this call; the layout holds coordinates and no reference to them.
    return std::make_unique<ProgramLayout> (settings, login, user);
}

int ProgramLayout::brightFooterPixels (const juce::Image& shot) const
{
    return countPixels (shot, footerButtons.withTrimmedTop (2), [] (juce::Colour c)
                        { return c.getBrightness() > 0.25f; });
}

std::function<bool (const juce::Image&)> ProgramLayout::footerShows() const
{
    // Captures the layout itself, so the predicate must not outlive it.
    return [this] (const juce::Image& image)
    { return brightFooterPixels (image) > 0; };
}

std::function<bool (const juce::Image&)> ProgramLayout::dialogOpen (juce::Point<int> closeCentre)
{
    return [closeCentre] (const juce::Image& image)
    {
        // The icon is drawn a little translucent over the dark box: orange, not its exact value.
        return countPixels (image, juce::Rectangle<int> (closeCentre.x - 16, closeCentre.y - 16, 32, 32), [] (juce::Colour c)
                            { return c.getRed() > 180 && c.getGreen() > 110 && c.getGreen() < 200 && c.getBlue() < 110; })
               > 20;
    };
}

std::function<bool (const juce::Image&)> ProgramLayout::noDialog (juce::Point<int> closeCentre)
{
    return [closeCentre] (const juce::Image& image)
    { return ! dialogOpen (closeCentre) (image); };
}

std::function<bool (const juce::Image&)> ProgramLayout::standaloneTicked (bool ticked) const
{
    // The box is copied, so this predicate may outlive the layout.
    return [box = standaloneBox, ticked] (const juce::Image& image)
    {
        // A white tick on the dark box; an empty box has no bright pixel.
        const auto tick = countPixels (image, box, [] (juce::Colour c)
                                       { return c.getBrightness() > 0.85f; });
        // With ticked false, 20 bright pixels or fewer pass, as they also do when the dialog isn't
        // showing over a dark area.
        return (tick > 20) == ticked;
    };
}

juce::ValueTree ProgramLayout::readSettings (const juce::File& sandbox)
{
    return loadGzippedValueTree (sandbox.getChildFile ("userAppData/Kestro/Kestro Installer/Data/props.kestro"));
}
} // namespace kestro::test
