/*
 * Builds the sign-in form and lays it out as one centred column. A click on Log In, or Return in
 * either field, passes both texts to onLogin and then empties the password. A failure comes back
 * through showError, which swaps the one error line and runs the layout again. The layout works
 * downwards from a shrinking height budget, and the error line comes last because its bounds
 * derive from the e-mail field's.
 */
#include "app/LoginView.h"
#include "account/SiteAddress.h"
#include "gui/widgets/IconButton.h"
#include "platform/Launcher.h"

#include <BinaryData.h>

LoginView::LoginView()
    : websiteButton ("Website", kestro::gui::IconButton::parseIcon (BinaryData::ExternalLink_svg))
{
    kestro::gui::styleAsAccent (loginButton);
    kestro::gui::styleAsIconText (websiteButton);
    title.setJustification (juce::Justification::centred);

    setWantsKeyboardFocus (true);
    // Tab moves within this view in the explicit order below, not by position or order of adding.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    emailField.setExplicitFocusOrder (1);
    passwordField.setExplicitFocusOrder (2);
    loginButton.setExplicitFocusOrder (3);
    websiteButton.setExplicitFocusOrder (4);

    addAndMakeVisible (title);
    addAndMakeVisible (emailField);
    addAndMakeVisible (passwordField);
    addAndMakeVisible (loginButton);
    addAndMakeVisible (websiteButton);

    // triggerClick posts the click, so Return reaches onLogin on the next turn of the loop.
    emailField.onReturnKey = [this]
    { loginButton.triggerClick(); };
    passwordField.onReturnKey = [this]
    { loginButton.triggerClick(); };

    loginButton.onClick = [this]
    {
        if (onLogin)
            onLogin (emailField.getText(), passwordField.getText());

        // Runs after onLogin has had the text, and also when no onLogin is set.
        passwordField.setText ({}, juce::sendNotification);
    };

    websiteButton.onClick = []
    { kestro::platform::Launcher::openUrl (kestro::licensing::siteBaseUrl()); };
}

LoginView::~LoginView() = default;

void LoginView::showError (const juce::String& text)
{
    showError (std::make_shared<kestro::gui::Message> (kestro::gui::Message::Kind::error, text));
}

void LoginView::showError (std::shared_ptr<kestro::gui::Message> message)
{
    // The caller may still share the old message, so dropping our pointer alone could leave it on
    // screen.
    if (errorMessage != nullptr)
        removeChildComponent (errorMessage.get());

    errorMessage = std::move (message);

    // A null message just clears the line.
    if (errorMessage != nullptr)
        addAndMakeVisible (*errorMessage);

    // A message just added has no bounds until the layout runs.
    resized();
}

void LoginView::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void LoginView::resized()
{
    // At 774 x 629 the column is 534 wide at x 120, and g is 38.
    const auto w = getWidth();
    const auto h = getHeight();
    const auto columnWidth = juce::jmin (534, (int) (0.8 * w));
    const auto x = (w - columnWidth) / 2;
    const auto g = (int) (0.061f * (float) h);

    auto y = juce::jmin (h, g);
    auto remaining = h - y;

    // Each step takes what it places out of the remaining height; nothing is placed below it.
    const auto take = [&y, &remaining] (int size)
    {
        // With 20 pixels left, a request for 36 gets 20, and later ones get height 0 at the bottom
        // edge.
        const auto taken = juce::jlimit (0, juce::jmax (0, remaining), size);
        const auto top = y;
        y += taken;
        remaining -= taken;
        return std::pair { top, taken };
    };

    const auto [titleY, titleH] = take (juce::jmin (50, juce::roundToInt (0.075 * h)));
    title.setBounds (x, titleY, columnWidth, titleH);

    const auto gap = juce::jmin (48, g);
    const auto row = juce::jmin (50, (int) (0.073f * (float) h));

    take (gap);
    const auto [emailY, emailH] = take (row);
    emailField.setBounds (x, emailY, columnWidth, emailH);

    take (gap / 3);
    const auto [passwordY, passwordH] = take (row);
    passwordField.setBounds (x, passwordY, columnWidth, passwordH);

    take (gap);
    const auto [buttonsY, buttonsH] = take (36);
    const auto loginWidth = juce::jmax (0, (int) (0.6f * (float) columnWidth));
    const auto websiteWidth = juce::jmax (0, (int) (0.377f * (float) columnWidth));
    loginButton.setBounds (x, buttonsY, loginWidth, buttonsH);
    // Aligned to the column's right edge: of 534 pixels the buttons take 320 and 201, leaving 13
    // between them.
    websiteButton.setBounds (x + columnWidth - websiteWidth, buttonsY, websiteWidth, buttonsH);

    if (errorMessage != nullptr)
    {
        // With a row of 45 starting at y 123, q is 11 and the line spans 89 to 112, inside the gap
        // under the title.
        const auto q = emailField.getHeight() / 4;
        errorMessage->setBounds (emailField.getX(), emailField.getY() - row + q, emailField.getWidth(), juce::jmax (0, emailField.getHeight() - 2 * q));
    }
}
