/*
 * Drives a real ProductTile through its state record and checks what comes out: child bounds, the
 * action sent to onAction, the popup menu, texts, the wheel and the painted picture. Each test
 * builds a state with makeProduct and stateOf, hands it to setState and reads the tile's children.
 * Clicks are made by calling the button's handler directly, so no window or real mouse is needed.
 * The fixture's tile keeps its state between the cases of a loop, so every case sets a full new
 * state first.
 */
#include "app/catalog/ProductTile.h"
#include "account/ApiClient.h"
#include "app/ImageLibrary.h"
#include "gui/look/LookAndFeel_Light.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// The single category is what makes a product an instrument or a pack, and the main button's
// action for an unowned product depends on it.
kestro::licensing::ProductModel makeProduct (int id, const juce::String& title, const juce::String& category)
{
    kestro::licensing::ProductModel product;
    product.id = id;
    product.title = title;
    product.categories.add (category);
    return product;
}

// Enables the button because a new state has it disabled, and a disabled state would keep the main
// button's handler from firing. All other flags stay at their defaults.
ProductTileState stateOf (const kestro::licensing::ProductModel& product, ProductTileState::Status status)
{
    ProductTileState state;
    state.product = product;
    state.status = status;
    state.buttonEnabled = true;
    return state;
}

class ProductTileTest : public ::testing::Test
{
protected:
    // The look is set on the tile alone, so the global default look stays as it is for other
    // tests.
    ProductTileTest() { tile.setLookAndFeel (&light); }
    ~ProductTileTest() override { tile.setLookAndFeel (nullptr); }

    // The address is on the loopback interface, so picture requests from these tests never leave
    // the machine.
    kestro::licensing::ApiClient api { kestro::licensing::ApiClient::Options { "http://127.0.0.1:9", 500 } };
    ImageLibrary images { api };
    kestro::gui::LookAndFeel_Light light;
    // Declared after the image library and the look because members are destroyed in reverse
    // order: the tile has to go before the objects it refers to.
    ProductTile tile { images };
    const kestro::licensing::ProductModel instrument = makeProduct (101, "Alpha", kestro::licensing::ProductModel::categoryInstruments);
    const kestro::licensing::ProductModel pack = makeProduct (102, "Alpha Strings", kestro::licensing::ProductModel::categorySoundExpansionPacks);
};

TEST_F (ProductTileTest, GridAndListLayouts)
{
    // The grid example: A 28, button 103, gap 8, info 66, picture 134, title 36.
    tile.setState (stateOf (instrument, ProductTileState::available));
    // Traced from the bottom right: the info part takes 66 of the 200 pixels, which leaves 134 for
    // the picture. The title uses 36 of the 66, so the last row is 30 high and the 28 pixel
    // buttons sit one pixel down in it, at 171. The more button starts at 250 - 28 = 222, the main
    // button at 222 - 8 - 103 = 111, and the message keeps 111 - 8 = 103.
    tile.setBounds (0, 0, 250, 200);
    EXPECT_EQ (tile.getImageComponent().getBounds(), juce::Rectangle<int> (0, 0, 250, 134));
    EXPECT_EQ (tile.getTitleArea(), juce::Rectangle<int> (0, 134, 250, 36));
    EXPECT_EQ (tile.getInfoArea(), juce::Rectangle<int> (0, 170, 250, 30));
    EXPECT_EQ (tile.getMoreButton().getBounds(), juce::Rectangle<int> (222, 171, 28, 28));
    EXPECT_EQ (tile.getMainButton().getBounds(), juce::Rectangle<int> (111, 171, 103, 28));
    EXPECT_EQ (tile.getMessage().getBounds(), juce::Rectangle<int> (0, 171, 103, 28));

    // The list example at 800 x 110: o 100, gap 16, picture 175, A 36, button 132.
    tile.setViewMode (ProductTile::list);
    // The 100 pixel content is centred in 110, so the picture starts at 5, and the 36 pixel
    // buttons start at (110 - 36) / 2 = 37. From the right, 800 - 36 = 764 and 764 - 16 - 132 =
    // 616. The text runs from 175 + 16 = 191 to 616 - 16 = 600, which is 409 wide.
    tile.setBounds (0, 0, 800, 110);
    EXPECT_EQ (tile.getImageComponent().getBounds(), juce::Rectangle<int> (0, 5, 175, 100));
    EXPECT_EQ (tile.getMoreButton().getBounds(), juce::Rectangle<int> (764, 37, 36, 36));
    EXPECT_EQ (tile.getMainButton().getBounds(), juce::Rectangle<int> (616, 37, 132, 36));
    // titleH0 = 42, msgH = 22, pad 18: the title and the status line centred beside the picture.
    EXPECT_EQ (tile.getTitleArea(), juce::Rectangle<int> (191, 23, 409, 42));
    EXPECT_EQ (tile.getMessage().getBounds(), juce::Rectangle<int> (191, 65, 409, 22));

    // Too small for anything but the picture: nothing negative, nothing outside the tile.
    tile.setViewMode (ProductTile::grid);
    tile.setBounds (0, 0, 20, 10);
    // Children with empty bounds are let through wherever they lie, since they draw nothing.
    for (auto* child : tile.getChildren())
        EXPECT_TRUE (tile.getLocalBounds().contains (child->getBounds()) || child->getBounds().isEmpty()) << child->getBounds().toString();
}

TEST_F (ProductTileTest, MainButtonFiresByStatus)
{
    struct Case
    {
        // The status picks the action, except for notOwned, where the product's category decides
        // between the demo and the product page.
        ProductTileState::Status status;
        bool instrumentProduct;
        bool enabled;
        const char* fired; // "" for none
    };

    // The two repair rows differ only in the enabled flag. The second must fire nothing even
    // though its handler is called directly, so the handler has to look at the flag itself and not
    // rely on the button being disabled.
    const Case cases[] = {
        { ProductTileState::available, true, true, "install" },
        { ProductTileState::readyToInstall, true, true, "install" },
        { ProductTileState::update, true, true, "install" },
        { ProductTileState::queued, true, true, "cancel" },
        { ProductTileState::downloading, true, true, "cancel" },
        { ProductTileState::installing, true, true, "cancel" },
        { ProductTileState::repair, false, true, "resolve" },
        { ProductTileState::repair, false, false, "" },
        { ProductTileState::notOwned, true, true, "demo" },
        { ProductTileState::notOwned, false, true, "productPage" },
        { ProductTileState::installed, true, true, "" },
        { ProductTileState::uninstalling, true, true, "" },
        { ProductTileState::requiresInstrument, false, true, "" },
    };

    juce::StringArray fired;
    tile.onAction = [&fired] (ProductTile&, ProductAction action)
    {
        // An action outside this map is recorded as "other", so an unexpected one shows up as a
        // readable mismatch and at() never throws.
        const std::map<ProductAction, const char*> names { { ProductAction::install, "install" },
                                                           { ProductAction::cancel, "cancel" },
                                                           { ProductAction::resolveMissingContent, "resolve" },
                                                           { ProductAction::getDemo, "demo" },
                                                           { ProductAction::openProductPage, "productPage" } };
        fired.add (names.count (action) != 0 ? names.at (action) : "other");
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.status) + (c.enabled ? "" : " disabled"));
        // Cleared before setState, so an action fired by the state change itself would also be
        // caught.
        fired.clear();
        auto state = stateOf (c.instrumentProduct ? instrument : pack, c.status);
        state.buttonEnabled = c.enabled;
        tile.setState (state);

        // A disabled JUCE button ignores clicks anyway: call its handler as a click would.
        tile.getMainButton().onClick();
        // Joining the list also catches a double firing, which would read "install,install". No
        // mouseDown comes before the handler here, so the hold-back for early presses, tested
        // below, does not apply although the button has just changed.
        EXPECT_EQ (fired.joinIntoString (","), c.fired);
    }
}

TEST_F (ProductTileTest, APressJustAfterTheButtonChangedBelongsToTheClickBeforeWhateverTheEventClockSays)
{
    // The mouse events' times come from the display server's clock, which a suspend or a step of
    // the wall clock sets apart from it by as much as it likes.
    const auto doubleClickMs = juce::MouseEvent::getDoubleClickTimeout();

    // The event clock is set 60 seconds off in the direction that would mislead a comparison with
    // it: ahead makes an immediate press look late, behind makes a late press look early. Only the
    // time that really passed may decide.
    const struct
    {
        const char* name;
        juce::int64 eventClockAheadMs;
        bool waitPastDoubleClick;
        bool fires;
    } cases[] = {
        { "at once", 0, false, false },
        { "at once, the event clock ahead", 60000, false, false },
        { "later", 0, true, true },
        { "later, the event clock behind", -60000, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new tile per case, so no earlier change of the button counts towards this one.
        ProductTile fresh { images };
        int fired = 0;
        fresh.onAction = [&fired] (ProductTile&, ProductAction)
        { ++fired; };

        // "Install" turns into "Cancel", as a download another click started shows.
        fresh.setState (stateOf (instrument, ProductTileState::available));
        // The second state is the one that matters: it gives the button another meaning, and the
        // waiting period runs from this change.
        fresh.setState (stateOf (instrument, ProductTileState::downloading));

        if (c.waitPastDoubleClick)
            juce::Thread::sleep (doubleClickMs + 200);

        auto& button = fresh.getMainButton();
        const auto at = juce::Time (juce::Time::currentTimeMillis() + c.eventClockAheadMs);
        // The button is both the event's component and its original component, as in a press that
        // lands on the button. Only the time is varied between the cases.
        const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &button, &button, at, {}, at, 1, false);
        // Called through the Component base, where the mouse handlers are public whatever access
        // the tile gives its own. The order is that of a real click: press, handler, release. The
        // press has to come first, since it is the press that is judged against the button's last
        // change.
        static_cast<juce::Component&> (fresh).mouseDown (press);
        button.onClick();
        static_cast<juce::Component&> (fresh).mouseUp (press);

        EXPECT_EQ (fired, c.fires ? 1 : 0);
    }
}

TEST_F (ProductTileTest, MenuHoldsWhatTheFlagsAllow)
{
    struct Case
    {
        const char* name;
        // Changes a state that starts as an available pack with no flag set, so each case names
        // only what differs from an empty menu.
        std::function<void (ProductTileState&)> flags;
        juce::StringArray items;
    };

    // The expected lists are in menu order, not in the order of the item ids: Reinstall has id 1
    // but follows Uninstall. It also appears in both installed cases although neither sets
    // canReinstall.
    const Case cases[] = {
        { "nothing", [] (ProductTileState&) {}, {} },
        { "installed with notes", [] (ProductTileState& s)
          { s.status = ProductTileState::installed; s.hasReleaseNotes = true; s.canUninstall = true; },
          { "4 View release notes", "5 Uninstall", "1 Reinstall" } },
        { "every flag", [] (ProductTileState& s)
          {
              s.status = ProductTileState::installed;
              s.canAdvancedInstall = s.canDeleteDownload = s.hasReleaseNotes = s.canUninstall = s.canDownload = s.canLocateContent = s.canShowContentLocation = true;
          },
          { "2 Advanced install", "3 Delete download", "4 View release notes", "5 Uninstall", "1 Reinstall", "6 Download", "7 Locate content", "8 Content location" } },
        { "ready to install", [] (ProductTileState& s)
          { s.status = ProductTileState::readyToInstall; s.canAdvancedInstall = s.canDeleteDownload = true; },
          { "2 Advanced install", "3 Delete download" } },
        { "missing content", [] (ProductTileState& s)
          { s.status = ProductTileState::repair; s.canLocateContent = true; },
          { "7 Locate content" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto state = stateOf (pack, ProductTileState::available);
        c.flags (state);
        tile.setState (state);

        juce::StringArray items;
        const auto menu = tile.buildMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            EXPECT_TRUE (it.getItem().isEnabled);
            EXPECT_FALSE (it.getItem().isTicked);
            // Id and text are compared as one string, so swapping two ids fails even when the
            // labels still read correctly.
            items.add (juce::String (it.getItem().itemID) + " " + it.getItem().text);
        }

        EXPECT_EQ (items, c.items);
        // The more button is enabled exactly when its menu would have something to show.
        EXPECT_EQ (tile.getMoreButton().isEnabled(), ! c.items.isEmpty());
    }
}

TEST_F (ProductTileTest, TextsWheelAndMultiSelect)
{
    auto state = stateOf (instrument, ProductTileState::available);
    state.statusText = "Version 1.2.0";
    tile.setState (state);
    tile.setBounds (0, 0, 250, 200);
    // stateOf leaves buttonText empty, so the tile has to supply its own label for the status.
    EXPECT_EQ (tile.getMainButton().getButtonText(), "Download") << "empty button text";
    EXPECT_EQ (tile.getMessage().getText(), "Version 1.2.0");

    // Busy with an install or uninstall: a wheel covers the more button.
    for (const auto status : { ProductTileState::installing, ProductTileState::uninstalling })
    {
        tile.setState (stateOf (instrument, status));
        ASSERT_NE (tile.getWheel(), nullptr);
        EXPECT_EQ (tile.getWheel()->getBounds(), tile.getMoreButton().getBounds());

        // A progress tick keeps the wheel that is turning.
        auto* const wheel = tile.getWheel();
        // Same status with new progress and text. Comparing the pointers shows that setState
        // updates the tile without building another wheel, which would start its turn again with
        // every tick.
        auto ticked = stateOf (instrument, status);
        ticked.progress = 50.0;
        ticked.statusText = "50 %";
        tile.setState (ticked);
        EXPECT_EQ (tile.getWheel(), wheel);
        EXPECT_EQ (tile.getMessage().getText(), "50 %");
    }

    tile.setState (stateOf (instrument, ProductTileState::installed));
    // The wheel has to go once the status is no longer busy, or it would keep covering the more
    // button.
    EXPECT_EQ (tile.getWheel(), nullptr);

    // Multi-select: busy tiles keep their buttons, the others show only the check box.
    struct Case
    {
        ProductTileState::Status status;
        bool checkBox;
    };

    for (const auto& c : { Case { ProductTileState::queued, false }, Case { ProductTileState::downloading, false }, Case { ProductTileState::installing, false }, Case { ProductTileState::uninstalling, false }, Case { ProductTileState::available, true }, Case { ProductTileState::installed, true } })
    {
        SCOPED_TRACE ((int) c.status);
        tile.setState (stateOf (instrument, c.status));
        // The second argument says whether this tile can be picked, and the caller works it out
        // from the status. Queued and downloading tiles have to count as busy here too, though the
        // loop above checks the wheel only for installing and uninstalling.
        tile.setMultiSelect (true, ! ProductTileState::isBusyStatus (c.status));
        EXPECT_EQ (tile.getSelectButton().isVisible(), c.checkBox);
        EXPECT_EQ (tile.getMainButton().isVisible(), ! c.checkBox);
        EXPECT_EQ (tile.getMoreButton().isVisible(), ! c.checkBox);
    }

    tile.setMultiSelect (false, false);
    EXPECT_FALSE (tile.getSelectButton().isVisible());

    int toggled = 0;
    tile.onSelectionToggled = [&] (ProductTile&)
    { ++toggled; };
    // Multi-select is off by now, so this also shows that the selection is stored without it.
    tile.setSelected (true);
    EXPECT_TRUE (tile.isSelected());
    EXPECT_EQ (toggled, 0) << "setSelected fires nothing";
}

TEST_F (ProductTileTest, PaintsThePictureOfItsCurrentAddress)
{
    auto product = instrument;
    tile.setState (stateOf (product, ProductTileState::available));
    tile.setBounds (0, 0, 250, 200);
    // The product has no picture address yet, so the component must report none.
    EXPECT_TRUE (tile.getImageComponent().getUrl().isEmpty());

    // No picture for the address yet: the library's fallback, cut to the picture's area.
    product.tileImage = "https://example.invalid/a.png";
    // The host name can never resolve, so no picture can arrive and replace the fallback during
    // the test.
    tile.setState (stateOf (product, ProductTileState::installed));
    EXPECT_EQ (tile.getImageComponent().getUrl(), product.tileImage);

    // At scale 1 the snapshot has the component's own size, 250 x 134. The fallback is requested
    // at that same size, so the centre pixel (125, 67) is the same point in both and the cut can
    // be compared.
    const auto shot = tile.getImageComponent().createComponentSnapshot (tile.getImageComponent().getLocalBounds(), true, 1.0f);
    const auto fallback = images.getTilePicture ({}, { shot.getWidth(), shot.getHeight() });
    EXPECT_EQ (shot.getPixelAt (shot.getWidth() / 2, shot.getHeight() / 2), fallback.getPixelAt (shot.getWidth() / 2, shot.getHeight() / 2));
}
} // namespace
