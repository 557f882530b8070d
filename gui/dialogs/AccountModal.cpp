/*
 * Shows the user's e-mail address between its constructor's wiring and a simple centred layout,
 * with one button that opens the support page and one that logs out. Neither button closes the
 * dialog here.
 */
#include "gui/dialogs/AccountModal.h"

#include "account/SiteAddress.h"
#include "gui/dialogs/DialogLayout.h"
#include "platform/Launcher.h"

#include <BinaryData.h>

namespace kestro::gui
{
namespace
{
    struct AccountSizes
    {
        static constexpr float emailFontHeight = 28.8f;
        static constexpr int emailHeight = 36;
    };
} // namespace

AccountModal::AccountModal (licensing::UserModel& u, licensing::LoginController& lc)
    : ModalComponent ("Account"),
      user (u),
      loginController (lc),
      supportButton ("Support", IconButton::parseIcon (BinaryData::ExternalLink_svg)),
      logOutButton ("Log Out", nullptr)
{
    styleAsIconText (supportButton);
    styleAsOutline (logOutButton);
    // Read once: a later change of the user's address does not reach an open dialog.
    emailText.setText (user.email);

    supportButton.onClick = []
    { platform::Launcher::openUrl (licensing::siteBaseUrl() + "/support"); };

    // The request carries only the controller, which outlives every dialog; the dialog stays open
    // until the log-out completes.
    logOutButton.onClick = [controller = juce::WeakReference<licensing::LoginController> (&loginController)]
    {
        // Puts the log-out off until the click has been handled, so the button is not still inside
        // its own callback if logging out removes the dialog.
        juce::MessageManager::callAsync ([controller]
                                         {
            // The weak reference reads as null if the controller was destroyed before this message
            // ran.
            if (controller != nullptr)
                controller->logout();
        });
    };

    addContentComponent (supportButton);
    addContentComponent (logOutButton);
    addContentComponent (emailText);
}

void AccountModal::layoutContent (juce::Rectangle<int> area)
{
    DialogButtonStrip::layOut (area, { &supportButton, &logOutButton });

    emailText.setFontHeight (AccountSizes::emailFontHeight);
    // Full width and 36 high, centred in the area.
    emailText.setBounds (area.withSizeKeepingCentre (area.getWidth(), AccountSizes::emailHeight));
    emailText.repaint();
}
} // namespace kestro::gui
