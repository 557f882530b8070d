#include "gui/dialogs/AccountModal.h"

#include "account/SiteAddress.h"
#include "platform/Launcher.h"

#include <BinaryData.h>

namespace kestro::gui
{
AccountModal::AccountModal (licensing::UserModel& u, licensing::LoginController& lc)
    : ModalComponent ("Account"),
      user (u),
      loginController (lc),
      supportButton (createIconTextButton ("Support", IconButton::parseIcon (BinaryData::ExternalLink_svg))),
      logOutButton (createOutlineButton ("Log Out"))
{
    emailText.setText (user.email);

    supportButton->onClick = [] { platform::Launcher::openUrl (licensing::siteBaseUrl() + "/support"); };

    // The request carries only the controller, which outlives every dialog; the dialog stays open
    // until the log-out completes.
    logOutButton->onClick = [controller = juce::WeakReference<licensing::LoginController> (&loginController)] {
        juce::MessageManager::callAsync ([controller] {
            if (controller != nullptr)
                controller->logout();
        });
    };

    addContentComponent (*supportButton);
    addContentComponent (*logOutButton);
    addContentComponent (emailText);
}

void AccountModal::layoutContent (juce::Rectangle<int> area)
{
    const int strip = juce::jmin (area.getHeight(), 72);
    const int stripTop = area.getBottom() - strip;
    const int buttonHeight = juce::jmin (strip, 36);
    const int middle = area.getX() + area.getWidth() / 2;

    supportButton->setBounds (middle - 142, stripTop, 132, buttonHeight);
    logOutButton->setBounds (middle + 10, stripTop, 132, buttonHeight);

    emailText.setFontHeight (28.8f);
    emailText.setBounds (area.getX(), area.getY() + (area.getHeight() - strip - 36) / 2, area.getWidth(), 36);
    emailText.repaint();
}
} // namespace kestro::gui
