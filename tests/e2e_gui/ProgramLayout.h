#pragma once

#include "account/LoginController.h"
#include "gui/settings/UserSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::test
{
/** Where the program's controls lie in its window at the default size on the test's screen,
    taken from the same layouts the program builds, and what its pixels show. */
struct ProgramLayout
{
    static constexpr int windowWidth = 993, windowHeight = 864; // the default size fitted to 80 % of 1920 x 1080
    static constexpr int headerHeight = 128, footerHeight = 40;

    juce::Point<int> email, password, logIn, refresh, account, settings, settingsClose, standalone, reset, accountClose, logOut, scanClose, alertClose;
    juce::Rectangle<int> errorBand, footerButtons, standaloneBox;

    /** Built before the program writes its own settings into the sandbox. */
    ProgramLayout (gui::UserSettings& userSettings, licensing::LoginController& login, licensing::UserModel& user);

    /** The same, with throwaway models and an account client for the site. */
    static std::unique_ptr<ProgramLayout> make (const juce::String& siteUrl);

    /** The footer's buttons are drawn (bright icon pixels) only on the catalog screen. */
    int brightFooterPixels (const juce::Image& shot) const;
    std::function<bool (const juce::Image&)> footerShows() const;

    /** A dialog is open when the orange ring of its close button shows. */
    static std::function<bool (const juce::Image&)> dialogOpen (juce::Point<int> closeCentre);
    static std::function<bool (const juce::Image&)> noDialog (juce::Point<int> closeCentre);

    /** The settings dialog's Standalone box shows its tick or not. */
    std::function<bool (const juce::Image&)> standaloneTicked (bool ticked) const;

    /** The settings the program wrote into the sandbox. */
    static juce::ValueTree readSettings (const juce::File& sandbox);
};
} // namespace kestro::test
