/*
 * Shows a selection state on three buttons and passes their clicks to the owner. A click changes
 * nothing here by itself: the owner answers with setState, which updates texts, enablement and
 * layout together.
 */
#include "app/catalog/MultiSelectBar.h"

#include "gui/look/Fonts.h"

MultiSelectBar::MultiSelectBar()
{
    kestro::gui::styleAsAccent (installButton);
    addAndMakeVisible (selectButton);
    addAndMakeVisible (installButton);
    addAndMakeVisible (moreButton);

    selectButton.onClick = [this]
    {
        if (onToggleSelectMode)
            onToggleSelectMode();
    };
    installButton.onClick = [this]
    {
        if (onInstallSelected)
            onInstallSelected();
    };
    moreButton.onClick = [this]
    { showUninstallPopup(); };

    // Needed for the first state: setState returns early when it is given one equal to the
    // default.
    showState();
}

void MultiSelectBar::setState (const SelectionSummary& newState)
{
    // Every catalog refresh tells the bar; most change nothing it shows.
    if (newState == state)
        return;

    state = newState;
    showState();
}

void MultiSelectBar::showState()
{
    const juce::String selectText (state.selecting ? "Done" : "Select");
    if (selectButton.getButtonText() != selectText)
        selectButton.setButtonText (selectText);

    installButton.setButtonText (state.selecting ? "Install " + juce::String (state.installCount) : juce::String ("Install All"));
    installButton.setEnabled (state.installEnabled);
    moreButton.setEnabled (state.uninstallEnabled);
    // The install button's width follows its text, so a new count can move the buttons.
    resized();
}

juce::PopupMenu MultiSelectBar::buildUninstallMenu() const
{
    juce::String text;

    if (state.selecting)
        text = "Uninstall " + juce::String (state.uninstallCount);
    else
        text = state.uninstallCount < 1 ? juce::String ("Uninstall all") : "Uninstall all (" + juce::String (state.uninstallCount) + ")";

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (1, text, state.uninstallEnabled, false);
    return menu;
}

void MultiSelectBar::showUninstallPopup()
{
    // The menu answers later, when the bar may be gone. A result of 0 means it was dismissed; 1 is
    // the item's id.
    juce::Component::SafePointer<MultiSelectBar> safeThis (this);
    buildUninstallMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&moreButton).withStandardItemHeight (25), [safeThis] (int result)
                                        {
        if (safeThis != nullptr && result == 1 && safeThis->onUninstallSelected)
            safeThis->onUninstallSelected(); });
}

void MultiSelectBar::paint (juce::Graphics& g)
{
    if (getHeight() > 0)
    {
        g.setColour (juce::Colours::black);
        g.fillRect (0, getHeight() - 1, getWidth(), 1);
    }
}

void MultiSelectBar::resized()
{
    const auto w = getWidth();
    const auto y = (getHeight() - 36) / 2;

    const auto textWidth = kestro::gui::getTextWidthCeil (getLookAndFeel().getTextButtonFont (installButton, 36), installButton.getButtonText());
    // Text of 68 pixels gives 68 + 28 = 96, so the width doesn't jump where the fixed 96 ends.
    const auto c = textWidth >= 68 ? std::min (textWidth + 28, 280) : 96;

    // Widths never go below 0 however narrow the bar gets.
    const auto m = std::max (std::min (w - 20, 36), 0);
    moreButton.setBounds (w - m - 10, y, m, 36);
    // From here a is the space left, counted 10 short of the real x, which is why 10 is added back
    // in setBounds.
    auto a = std::max (w - m - 20, 0);

    a -= std::min (a, 10);
    // Leaves 80 for the select button and its gap, but not at the cost of the install button's
    // first 96. At a width of 300 with c = 228, a is 234, so install gets 154 and select its full
    // 70. At 150, install takes the remaining 84 and select gets 0.
    const auto d = std::min ({ std::max (a - 80, 96), c, a });
    a -= d;
    installButton.setBounds (a + 10, y, d, 36);

    a -= std::min (a, 10);
    const auto s = std::min (a, 70);
    selectButton.setBounds (a - s + 10, y, s, 36);
}
