/*
 * Connects the session, the loading road and the overlay to what is on screen. A screen change
 * goes from setScreen through the Screen object and its attachment to showScreenComponent, which
 * swaps the child between the header and footer. The footer's dialogs open through showDialog,
 * replacing the current one, while alerts and notices wait their turn through showMessage. The
 * overlay reports back to overlayChanged, which releases the footer buttons and saves the
 * settings. Construction and destruction both depend on the order of their steps.
 */
#include "app/MainComponent.h"
#include "app/AppTrace.h"
#include "app/PluginScanModal.h"
#include "gui/dialogs/AccountModal.h"
#include "gui/dialogs/AlertModal.h"
#include "gui/dialogs/EulaModal.h"
#include "gui/dialogs/SettingsModal.h"

#include <BinaryData.h>

namespace
{
// Each band takes its share of the height up to its cap: the header stops growing at about 853
// pixels of window height, the footer at 800.
constexpr int maxHeaderHeight = 128, maxFooterHeight = 40;
constexpr float headerShare = 0.15f, footerShare = 0.05f;
constexpr double largestShareOfDisplay = 0.8;

// Empty when the desktop reports no primary display; initialSize then skips the scaling.
std::optional<juce::Rectangle<int>> primaryUserArea()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;

    return std::nullopt;
}
} // namespace

MainComponent::MainComponent() : MainComponent (Options {}) {}

// The overlay reference is declared before the session, so it is already bound when the session
// receives it.
MainComponent::MainComponent (Options options) : session (std::move (options), overlay)
{
    setLookAndFeel (&darkLookAndFeel);
    addAndMakeVisible (header);
    addAndMakeVisible (footer);
    overlay.addListener (this);

    footer.getAccountButton().onClick = [this]
    { showAccountModal(); };
    footer.getSettingsButton().onClick = [this]
    { showSettingsModal(); };
    footer.getRefreshButton().onClick = [this]
    { startRefresh(); };

    // The button and the stored setting share one value, so a click changes the setting with no
    // handler here.
    footer.getViewButton().getToggleStateValue().referTo (session.settings.getPropertyAsValue (kestro::gui::SettingsIds::catalogViewType));
    session.catalogController.updateViewMode();
    session.onAlert = [this] (const juce::String& text)
    { showAlert (text); };
    session.onNotice = [this] (const juce::String& text)
    { showNotice (text); };

    const auto size = initialSize (session.settings.getWindowWidth(), session.settings.getWindowHeight(), primaryUserArea());
    setSize (size.getWidth(), size.getHeight());

    // Display is a private base, so the conversion has to happen here: make_unique has no access
    // to it.
    road = std::make_unique<LoadingRoad> (session, static_cast<LoadingRoad::Display&> (*this));
    loginView.onLogin = [this] (const juce::String& email, const juce::String& password)
    { road->signIn (email, password); };
    // The screen callback is not set yet, so a screen chosen during this call is only stored.
    road->start();

    screenAttachment.callback = [this] (Screen& s)
    { showScreenComponent (s); };
    // Shows whichever screen number is stored by now, including one set while the road started.
    screenAttachment.screenChanged (screen);

    prepareLicenceText();
}

MainComponent::~MainComponent()
{
    // The look and feel is a member and is destroyed before the Component base, so it must be
    // detached first.
    setLookAndFeel (nullptr);
    session.settings.setWindowWidth (getWidth());
    session.settings.setWindowHeight (getHeight());
    session.onAlert = nullptr;
    session.onNotice = nullptr;

    // A refresh still shown in its dialog ends with the window, and nobody here may react to
    // that any more; the dialog goes while everything it refers to still exists.
    road.reset();
    // From here overlayChanged no longer runs, so closing the dialog below does not touch the
    // footer or save the settings through it.
    overlay.removeListener (this);

    if (dynamic_cast<PluginScanModal*> (overlay.getCurrentModal()) != nullptr)
        session.productsController.cancel();

    // The dialog host is the first member and so the last destroyed; left to it, an open dialog
    // would outlive the session objects it was given.
    overlay.show (nullptr);
}

//==============================================================================
juce::Rectangle<int> MainComponent::initialSize (int storedWidth, int storedHeight, std::optional<juce::Rectangle<int>> userArea)
{
    // A size no window of ours can have comes from a damaged settings file.
    if (storedWidth < minimumWidth || storedHeight < minimumHeight)
    {
        // One bad side replaces both: 700 x 900 fails on the width, and the 900 is dropped too.
        storedWidth = kestro::gui::UserSettings::defaultWindowWidth;
        storedHeight = kestro::gui::UserSettings::defaultWindowHeight;
    }

    if (! userArea.has_value())
        return { storedWidth, storedHeight };

    const auto maxWidth = largestShareOfDisplay * userArea->getWidth();
    const auto maxHeight = largestShareOfDisplay * userArea->getHeight();

    if (storedWidth <= maxWidth && storedHeight <= maxHeight)
        return { storedWidth, storedHeight };

    // At least one side is too large here, so the scale is below 1, and using the smaller ratio
    // keeps the proportions. On a 1920 x 1000 user area the limits are 1536 x 800; a stored 1200 x
    // 1000 gets min (0.8, 1.28) and becomes 960 x 800. The result may fall below the minimum
    // window size.
    const auto scale = juce::jmin (maxHeight / storedHeight, maxWidth / storedWidth);
    return { juce::jmax (1, (int) (storedWidth * scale)), juce::jmax (1, (int) (storedHeight * scale)) };
}

MainComponent::Bands MainComponent::bandsFor (int width, int height)
{
    juce::Rectangle<int> area (width, height);
    Bands bands;
    // The order matters, as each call cuts its band from what is left and the screen gets the
    // rest. A height of 786 gives 118, 39 and 629; a height of 1000 reaches both caps and gives
    // 128, 40 and 832.
    bands.header = area.removeFromTop (juce::jmin (maxHeaderHeight, juce::roundToInt ((float) height * headerShare)));
    bands.footer = area.removeFromBottom (juce::jmin (maxFooterHeight, juce::roundToInt ((float) height * footerShare)));
    bands.screen = area;
    return bands;
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void MainComponent::resized()
{
    const auto bands = bandsFor (getWidth(), getHeight());
    header.setBounds (bands.header);
    footer.setBounds (bands.footer);

    // The constructor's setSize can lay out the window before any screen has been chosen.
    if (currentScreenComponent != nullptr)
        currentScreenComponent->setBounds (bands.screen);
}

//==============================================================================
void MainComponent::setScreen (int screenId)
{
    appTrace ("screen " + Screen::nameOf (screenId));
    screen.set (screenId);
}

void MainComponent::showScreenComponent (Screen& s)
{
    // The screen number is the index here, so the order must match the numbers Screen defines. Any
    // other number leaves the middle band empty.
    juce::Component* const screens[] = { &loginView, &loadingView, &session.catalogController.getView() };
    auto* next = juce::isPositiveAndBelow (s.getCurrent(), (int) std::size (screens)) ? screens[s.getCurrent()] : nullptr;

    if (next != currentScreenComponent)
    {
        // Hidden as well as taken off, so what animates on it (the loading wheel) stops.
        if (currentScreenComponent != nullptr)
        {
            currentScreenComponent->setVisible (false);
            removeChildComponent (currentScreenComponent);
        }

        currentScreenComponent = next;

        if (currentScreenComponent != nullptr)
            addAndMakeVisible (currentScreenComponent);
    }

    // Runs even when the screen is unchanged; a component just added needs its bounds from here.
    resized();
    // A newly added child lands on top of its siblings and would cover an open dialog.
    dialogHost.bringToFront();
}

void MainComponent::showLoadingMessage (const juce::String& text)
{
    // Must compare before the new text is set. Scan progress is rounded to whole percent, so the
    // same text can arrive repeatedly and is traced once.
    if (text != loadingView.getMessage())
        appTrace ("message " + text);

    loadingView.setMessage (text);
}

void MainComponent::showAlert (const juce::String& text)
{
    // Escaped line breaks keep the traced message on one line.
    appTrace ("alert " + text.replace ("\n", "\\n"));
    showMessage (std::make_unique<kestro::gui::AlertModal> (text));
}

void MainComponent::showNotice (const juce::String& text)
{
    appTrace ("notice " + text.replace ("\n", "\\n"));
    showMessage (std::make_unique<kestro::gui::AlertModal> (text, kestro::gui::AlertModal::Kind::warning));
}

// Unlike showDialog, this does not listen to the modal, so a choice made in a message never
// reaches onChoiceSelected from here.
void MainComponent::showMessage (std::unique_ptr<kestro::gui::ModalComponent> message)
{
    // Outcomes that arrive together (a batch's) are each read: none replaces another unread.
    appTrace ("dialog " + message->getTitle().getText());
    overlay.showInTurn (std::move (message));
}

void MainComponent::showScanFinishing()
{
    // The cast yields null both with no dialog open and with one of another kind, so either is
    // left alone.
    if (auto* scanDialog = dynamic_cast<PluginScanModal*> (overlay.getCurrentModal()))
        scanDialog->showFinishing();
}

void MainComponent::closeScanDialog()
{
    if (dynamic_cast<PluginScanModal*> (overlay.getCurrentModal()) != nullptr)
        overlay.show (nullptr);
}

void MainComponent::showAccountModal()
{
    showDialog (std::make_unique<kestro::gui::AccountModal> (session.user, session.loginController));
    // Set after showDialog, because replacing an open dialog releases all the footer toggles and
    // would undo an earlier setting.
    footer.getAccountButton().setToggleState (true, juce::dontSendNotification);
}

void MainComponent::showSettingsModal()
{
    showDialog (std::make_unique<kestro::gui::SettingsModal> (session.settings));
    footer.getSettingsButton().setToggleState (true, juce::dontSendNotification);
}

void MainComponent::startRefresh()
{
    // The reload starts before its dialog is built. The road later finds that dialog by type,
    // through showScanFinishing and closeScanDialog.
    road->refresh();
    showDialog (std::make_unique<PluginScanModal> (session.productsController, session.scanController));
    footer.getRefreshButton().setToggleState (true, juce::dontSendNotification);
}

// Fills the one text component that every licence dialog is given. It has no parent yet, so it
// borrows the dark look for measuring at the dialog's text width; afterwards the look is detached
// and comes from the parent again.
void MainComponent::prepareLicenceText()
{
    eulaText.setLookAndFeel (&darkLookAndFeel);
    eulaText.setJustification (juce::Justification::topLeft);
    eulaText.setText (juce::String::fromUTF8 (BinaryData::eula_txt, BinaryData::eula_txtSize));
    eulaText.getTextHeight (kestro::gui::EulaModal::getTextWidth());
    eulaText.setLookAndFeel (nullptr);
}

//==============================================================================
void MainComponent::showDialog (std::unique_ptr<kestro::gui::ModalComponent> dialog)
{
    // Listening before the overlay does: a choice reaches this component before the overlay
    // clears the dialog.
    dialog->addListener (this);
    appTrace ("dialog " + dialog->getTitle().getText());
    overlay.show (std::move (dialog));
}

void MainComponent::overlayChanged (kestro::gui::Overlay::Listener::Change change)
{
    using Change = kestro::gui::Overlay::Listener::Change;
    appTrace ("overlay " + kestro::gui::Overlay::changeName (change));

    if (auto* message = dynamic_cast<kestro::gui::AlertModal*> (overlay.getCurrentModal()))
        appTrace ("showing " + message->getMessage().getText().replace ("\n", "\\n"));

    if (change == Change::cleared || change == Change::replaced)
    {
        // A replaced dialog counts too: the old button is released here, and the method opening
        // the new dialog then sets its own.
        releaseFooterToggles();
        // What the closed dialog changed outlives a program that is killed later.
        session.settings.saveIfChanged();
    }
}

// Choice 0 leads from the settings to the licence text and from there back to fresh settings;
// other choices and other dialogs are ignored here. Showing the next dialog replaces the one that
// reported the choice, so its pointer must not be used after that.
void MainComponent::onChoiceSelected (juce::WeakReference<kestro::gui::ModalComponent> modal, int choice)
{
    auto* dialog = modal.get();

    if (dialog == nullptr || choice != 0)
        return;

    if (dynamic_cast<kestro::gui::SettingsModal*> (dialog) != nullptr)
    {
        showDialog (std::make_unique<kestro::gui::EulaModal> (eulaText));
        // The licence is reached from the settings, so their button stays lit while it is open.
        footer.getSettingsButton().setToggleState (true, juce::dontSendNotification);
    }
    else if (dynamic_cast<kestro::gui::EulaModal*> (dialog) != nullptr)
    {
        showSettingsModal();
    }
}

void MainComponent::releaseFooterToggles()
{
    // The casts give the list one element type. Without notification, releasing a button cannot
    // run its click handler and open a dialog again.
    for (auto* b : { (juce::Button*) &footer.getAccountButton(), (juce::Button*) &footer.getSettingsButton(), (juce::Button*) &footer.getRefreshButton() })
        b->setToggleState (false, juce::dontSendNotification);
}
