/*
 * Declares the account dialog, which borrows the user and the log-in controller and owns its two
 * buttons and the e-mail text.
 */
#pragma once

#include "account/LoginController.h"
#include "account/UserModel.h"
#include "gui/dialogs/ModalComponent.h"
#include "gui/widgets/TextButton.h"
#include "gui/widgets/TextboxComponent.h"

namespace kestro::gui
{
/** The signed-in e-mail address, a link to the support pages and "Log Out". */
class AccountModal : public ModalComponent
{
public:
    AccountModal (licensing::UserModel& user, licensing::LoginController& loginController);

    void layoutContent (juce::Rectangle<int> area) override;

    TextButton& getSupportButton() noexcept { return supportButton; }
    TextButton& getLogOutButton() noexcept { return logOutButton; }
    const gui::TextboxComponent& getEmailText() const noexcept { return emailText; }

private:
    // Both are references, so the objects behind them must outlive the dialog.
    licensing::UserModel& user;
    licensing::LoginController& loginController;
    // Owned by value; the getters hand out references that are valid only while the dialog lives.
    TextButton supportButton, logOutButton;
    gui::TextboxComponent emailText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountModal)
};
} // namespace kestro::gui
