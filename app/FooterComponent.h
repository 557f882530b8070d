#pragma once

#include "app/Screen.h"
#include "gui/widgets/DualIconButton.h"
#include "gui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The black bar below the screens: the catalog view toggle on the left and "Refresh",
    "Account" and "Settings" on the right, all shown on the catalog screen only. The main
    component connects the buttons. */
class FooterComponent : public juce::Component
{
public:
    explicit FooterComponent (Screen& screen);
    ~FooterComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    kestro::gui::DualIconButton& getViewButton() noexcept { return *viewButton; }
    kestro::gui::IconButton& getRefreshButton() noexcept { return *refreshButton; }
    kestro::gui::IconButton& getAccountButton() noexcept { return *accountButton; }
    kestro::gui::IconButton& getSettingsButton() noexcept { return *settingsButton; }

    static constexpr juce::uint32 fillColour = 0xff000000, lineColour = 0xff808080;

private:
    Screen::Attachment screenAttachment;
    std::unique_ptr<kestro::gui::DualIconButton> viewButton;
    std::unique_ptr<kestro::gui::IconButton> refreshButton, accountButton, settingsButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FooterComponent)
};
