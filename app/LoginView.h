#pragma once

#include "gui/widgets/Message.h"
#include "gui/widgets/SectionTitle.h"
#include "gui/widgets/TextButton.h"
#include "gui/widgets/TextEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The sign-in screen: a centred column with the title, the e-mail and password fields, "Log In"
    and "Website", and one error line above the e-mail field after a failed sign-in. It talks to
    nobody itself: "Log In" hands both texts to onLogin. */
class LoginView : public juce::Component
{
public:
    LoginView();
    ~LoginView() override;

    /** Called with the e-mail and the password; the password field is emptied afterwards. */
    std::function<void (const juce::String& email, const juce::String& password)> onLogin;

    /** Replaces the error line (there is only ever one) with a new one. */
    void showError (const juce::String& text);
    void showError (std::shared_ptr<kestro::gui::Message> message);

    void paint (juce::Graphics&) override;
    void resized() override;

    kestro::gui::TextEditor& getEmailField() noexcept { return emailField; }
    kestro::gui::TextEditor& getPasswordField() noexcept { return passwordField; }
    kestro::gui::TextButton& getLoginButton() noexcept { return loginButton; }
    kestro::gui::TextButton& getWebsiteButton() noexcept { return websiteButton; }
    kestro::gui::SectionTitle& getTitle() noexcept { return title; }
    const kestro::gui::Message* getErrorMessage() const noexcept { return errorMessage.get(); }

private:
    kestro::gui::SectionTitle title { "Log in to your account" };
    kestro::gui::TextEditor emailField { "email", 0 };
    kestro::gui::TextEditor passwordField { "password", (juce::juce_wchar) 0x2022 };
    kestro::gui::TextButton loginButton { "Log In", nullptr };
    kestro::gui::TextButton websiteButton;
    std::shared_ptr<kestro::gui::Message> errorMessage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginView)
};
