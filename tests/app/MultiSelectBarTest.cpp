/*
 * Checks the bar in four ways: the texts and menu it derives from a selection state, the layout it
 * works out from its right edge, the limits on the install button's width, and its clicks. The
 * tests set a state or bounds on one bar and read its child buttons back. Expected widths are
 * measured with the same look and feel that the bar uses, so that has to be attached first.
 */
#include "app/catalog/MultiSelectBar.h"
#include "gui/look/Fonts.h"
#include "gui/look/LookAndFeel_Light.h"
#include "support/PixelProbes.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

namespace
{
struct MenuItem
{
    juce::String text;
    int id;
    bool enabled;
};

// Copies the items out, so the result stays good after a menu that was only a temporary is gone.
std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.push_back ({ it.getItem().text, it.getItem().itemID, it.getItem().isEnabled });
    return items;
}

class MultiSelectBarTest : public ::testing::Test
{
protected:
    // The layout depends on text widths, so without the right fonts the measurements would mean
    // nothing; the assertion stops the test before that.
    void SetUp() override
    {
        ASSERT_TRUE (kestro::test::funnelFontsInstalled());
        bar.setLookAndFeel (&light);
    }

    // Detached before the members are destroyed, as JUCE wants no component to hold on to a look
    // and feel that is going away.
    void TearDown() override { bar.setLookAndFeel (nullptr); }

    int measuredInstallWidth()
    {
        auto& install = bar.getInstallButton();
        return kestro::gui::getTextWidthCeil (light.getTextButtonFont (install, 36), install.getButtonText());
    }

    kestro::gui::LookAndFeel_Light light;
    MultiSelectBar bar;
};

TEST_F (MultiSelectBarTest, TextsAndMenuFollowTheState)
{
    struct Case
    {
        SelectionSummary state;
        const char* select;
        const char* install;
        const char* uninstallItem;
    };

    // In select mode the buttons show the counts: 2 to install, 1 to uninstall. Outside it the 5
    // isn't shown at all, and the 3 appears only in the menu item; a count of 0 drops the
    // brackets.
    const Case cases[] = {
        { {}, "Select", "Install All", "Uninstall all" },
        { { true, 2, 1, true, true }, "Done", "Install 2", "Uninstall 1" },
        { { false, 5, 3, true, true }, "Select", "Install All", "Uninstall all (3)" },
        { { false, 0, 0, false, false }, "Select", "Install All", "Uninstall all" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.install);
        bar.setState (c.state);
        EXPECT_EQ (bar.getSelectButton().getButtonText(), c.select);
        EXPECT_EQ (bar.getInstallButton().getButtonText(), c.install);
        EXPECT_EQ (bar.getInstallButton().isEnabled(), c.state.installEnabled);
        EXPECT_EQ (bar.getMoreButton().isEnabled(), c.state.uninstallEnabled);

        const auto items = itemsOf (bar.buildUninstallMenu());
        ASSERT_EQ (items.size(), 1u);
        EXPECT_EQ (items[0].text, c.uninstallItem);
        EXPECT_EQ (items[0].id, 1);
        EXPECT_EQ (items[0].enabled, c.state.uninstallEnabled);
    }
}

TEST_F (MultiSelectBarTest, LayoutFromTheRight)
{
    bar.setState ({});

    // Wide: 10 px margin, the more button, 10 px, the install button as wide as its text needs
    // (plus 28, at least 96), 10 px, a 70 px select button; the rest stays empty.
    bar.setBounds (0, 0, 800, 59);
    // Worked from the right edge: 800 - 10 - 36 = 754 for the more button, and 10 less, 744, is
    // where the install button ends. A text 100 px wide makes that button 128 wide, from 616, with
    // the select button at 536. Text below 68 px gets the floor of 96, since 68 + 28 = 96.
    const auto textWidth = measuredInstallWidth();
    const auto installWidth = textWidth >= 68 ? std::min (textWidth + 28, 280) : 96;
    EXPECT_EQ (bar.getMoreButton().getBounds(), juce::Rectangle<int> (754, 11, 36, 36));
    EXPECT_EQ (bar.getInstallButton().getBounds(), juce::Rectangle<int> (744 - installWidth, 11, installWidth, 36));
    EXPECT_EQ (bar.getSelectButton().getBounds(), juce::Rectangle<int> (744 - installWidth - 80, 11, 70, 36));

    struct Case
    {
        int width;
        juce::Rectangle<int> more, install, select;
    };

    // Space runs out from the left. At 150 the more button starts at 104 and the install button
    // has to end at 94, which leaves 84 after the margin and nothing for the select button. Widths
    // stop at 0 and don't turn negative, as the last case shows.
    const Case cases[] = {
        { 150, { 104, 11, 36, 36 }, { 10, 11, 84, 36 }, { 10, 11, 0, 36 } }, // the install button takes what is left
        { 56, { 10, 11, 36, 36 }, { 10, 11, 0, 36 }, { 10, 11, 0, 36 } },
        { 40, { 10, 11, 20, 36 }, { 10, 11, 0, 36 }, { 10, 11, 0, 36 } }, // narrower than 56: the more button gets W - 20
        { 10, { 0, 11, 0, 36 }, { 10, 11, 0, 36 }, { 10, 11, 0, 36 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        bar.setBounds (0, 0, c.width, 59);
        EXPECT_EQ (bar.getMoreButton().getBounds(), c.more);
        EXPECT_EQ (bar.getInstallButton().getBounds(), c.install);
        EXPECT_EQ (bar.getSelectButton().getBounds(), c.select);
    }
}

TEST_F (MultiSelectBarTest, InstallWidthIsCappedAndHasAFloor)
{
    auto& install = bar.getInstallButton();
    bar.setBounds (0, 0, 2000, 59);

    bar.setState ({ true, 3, 0, true, false });
    EXPECT_GE (install.getWidth(), 96);

    // The text is set past setState(), and the bounds don't change, so the layout has to be run by
    // hand to take the new text into account.
    install.setButtonText ("Install everything that this account may ever download");
    bar.resized();
    EXPECT_EQ (install.getWidth(), 280);
}

TEST_F (MultiSelectBarTest, BottomLineAndCallbacks)
{
    bar.setBounds (0, 0, 400, 59);
    const auto image = kestro::test::snapshot (bar);
    // The bar is 59 high, so row 58 is its last one.
    EXPECT_TRUE (kestro::test::pixelIs (image, 5, 58, juce::Colours::black));

    int toggles = 0, installs = 0;
    bar.onToggleSelectMode = [&]
    { ++toggles; };
    bar.onInstallSelected = [&]
    { ++installs; };
    // The install button has to be enabled, because a disabled button would not pass its click on.
    bar.setState ({ false, 2, 0, true, false });
    bar.getSelectButton().triggerClick();
    bar.getInstallButton().triggerClick();
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return toggles == 1 && installs == 1; },
                                          2000));

    bar.onInstallSelected = nullptr;
    bar.getInstallButton().triggerClick(); // no callback set: nothing happens
    // triggerClick() only posts the click; without pumping, the missing callback would never be
    // put to the test.
    kestro::test::pumpFor (20);
}
} // namespace
