#pragma once

#include "app/AppSession.h"
#include "app/FooterComponent.h"
#include "app/HeaderComponent.h"
#include "app/LoadingRoad.h"
#include "app/LoginView.h"
#include "app/Screen.h"
#include "gui/dialogs/DialogHost.h"
#include "gui/dialogs/ModalComponent.h"
#include "gui/look/LookAndFeel_Dark.h"
#include "gui/widgets/ProgressWheelView.h"
#include "gui/widgets/TextboxComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The content of the main window: the login, loading or catalog screen between the header and
    the footer, and the current dialog on top. It builds the session and its loading road and
    shows what the road asks for; on destruction it stores the window size. */
class MainComponent : public juce::Component,
                      private LoadingRoad::Display,
                      private kestro::gui::Overlay::Listener,
                      private kestro::gui::ModalComponent::Listener
{
public:
    using Options = AppSession::Options;

    MainComponent();
    explicit MainComponent (Options options);
    ~MainComponent() override;

    /** Stores the number and re-shows the screen, the header and the footer, even when unchanged. */
    void setScreen (int screenId);
    int getScreen() const noexcept { return screen.getCurrent(); }

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The stored size, scaled to fit 80 % of the display's user area when it does not; a size
        below the smallest window (damaged settings) counts as the default size. */
    static juce::Rectangle<int> initialSize (int storedWidth, int storedHeight, std::optional<juce::Rectangle<int>> userArea);

    /** The header, screen and footer bands for a size. */
    struct Bands
    {
        juce::Rectangle<int> header, screen, footer;
    };
    static Bands bandsFor (int width, int height);

    static constexpr int minimumWidth = 774, minimumHeight = 786;

    // Reached by tests and the window.
    AppSession& getSession() noexcept { return session; }
    LoadingRoad& getRoad() noexcept { return *road; }
    kestro::gui::Overlay& getOverlay() noexcept { return overlay; }
    LoginView& getLoginView() noexcept { return loginView; }
    kestro::gui::ProgressWheelView& getLoadingView() noexcept { return loadingView; }
    HeaderComponent& getHeader() noexcept { return header; }
    FooterComponent& getFooter() noexcept { return footer; }

private:
    // What the loading road shows
    void showScreen (int screenId) override { setScreen (screenId); }
    void showLoadingMessage (const juce::String& text) override;
    void showLoginError (const juce::String& text) override { loginView.showError (text); }
    void showAlert (const juce::String& text) override;
    void showScanFinishing() override;
    void closeScanDialog() override;
    void closeDialogs() override { overlay.closeAll(); }

    // What the session tells besides failures
    void showNotice (const juce::String& text);

    void showScreenComponent (Screen&);
    void showAccountModal();
    void showSettingsModal();
    void startRefresh();
    void prepareLicenceText();

    // Dialog hosting
    void showDialog (std::unique_ptr<kestro::gui::ModalComponent> dialog);
    void showMessage (std::unique_ptr<kestro::gui::ModalComponent> message);
    void overlayChanged (kestro::gui::Overlay::Listener::Change change) override;
    void onChoiceSelected (juce::WeakReference<kestro::gui::ModalComponent> modal, int choice) override;
    void onCloseRequested (kestro::gui::ModalComponent&) override {}
    void releaseFooterToggles();

    // The dialogs outlive the session: the catalog's dialogs refer to its controllers.
    kestro::gui::DialogHost dialogHost { *this };
    kestro::gui::Overlay& overlay = dialogHost.getOverlay();
    AppSession session;
    kestro::gui::LookAndFeel_Dark darkLookAndFeel;
    LoginView loginView;
    kestro::gui::ProgressWheelView loadingView;
    Screen screen;
    Screen::Attachment screenAttachment { screen };
    kestro::gui::TextboxComponent eulaText;
    juce::Component* currentScreenComponent = nullptr;
    HeaderComponent header { session.filtersController, screen };
    FooterComponent footer { screen };
    std::unique_ptr<LoadingRoad> road;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
