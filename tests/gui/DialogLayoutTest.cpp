/*
 * Checks where the dialogs place their box, title, close button and children. The first two tests
 * walk the catalogue supplied by DialogFixtures and build modals from its entries; the layout test
 * looks up the expected geometry by the entry's name. A table row holds a function that casts the
 * modal to its concrete type and collects the children's bounds, so a dialog added to the
 * catalogue needs a row here too. The last two tests build AlertModal and EulaModal directly, to
 * check measured and scrolling text.
 */
#include "DialogFixtures.h"
#include "gui/dialogs/AccountModal.h"
#include "gui/dialogs/AdvancedInstallModal.h"
#include "gui/dialogs/AlertModal.h"
#include "gui/dialogs/ContentLocationModal.h"
#include "gui/dialogs/EulaModal.h"
#include "gui/dialogs/ReleaseNotesModal.h"
#include "gui/dialogs/RepairModal.h"
#include "gui/dialogs/SettingsModal.h"
#include "support/PixelProbes.h"

#include <gtest/gtest.h>

#include <map>

using namespace kestro::gui;

namespace
{
using Rect = juce::Rectangle<int>;

/** Where a dialog's box and children lie: every dialog of the catalogue has one. */
struct Layout
{
    // Width and height of the box, carried in a Point. Its position is not stored, because the
    // test derives it by centring the box in the window.
    juce::Point<int> box;
    // Children in content-area coordinates, in the order the dialog exposes them below.
    std::function<std::vector<Rect> (ModalComponent&)> children;
    // Compared as a whole with what `children` returns, so both must keep the same order and
    // length.
    std::vector<Rect> expected;
};

// Casts to a reference, so a row whose function names the wrong dialog type throws std::bad_cast
// instead of handing on a null pointer.
template <typename T>
T& as (ModalComponent& m)
{
    return dynamic_cast<T&> (m);
}

// Stands for "children not compared here" and equals the empty expected list of such a row.
const std::vector<Rect> noChildren;

// The table is built on the first call and shared afterwards. Two dialog types appear under two
// names each, which is why their child functions are named lambdas rather than written in the row.
const std::map<juce::String, Layout>& layouts()
{
    const auto repairChildren = [] (ModalComponent& m)
    { auto& d = as<ProductRepairModal> (m); return std::vector<Rect> { d.getMessage().getBounds(), d.getPrimaryButton().getBounds(), d.getRemoveButton().getBounds() }; };
    const auto contentLocationChildren = [] (ModalComponent& m)
    { auto& d = as<ContentLocationModal> (m); return std::vector<Rect> { d.getFolderField().getBounds(), d.getHint().getBounds() }; };

    // The alert's message is measured (its own test below); the release notes' view is the page's.
    static const std::map<juce::String, Layout> table {
        { "account", { { 544, 326 }, [] (ModalComponent& m)
                       { auto& d = as<AccountModal> (m); return std::vector<Rect> { d.getSupportButton().getBounds(), d.getLogOutButton().getBounds(), d.getEmailText().getBounds() }; },
                       { { 130, 178, 132, 36 }, { 282, 178, 132, 36 }, { 0, 71, 544, 36 } } } },
        { "alert", { { 544, 250 }, [] (ModalComponent&)
                     { return noChildren; },
                     {} } },
        { "repair", { { 544, 326 }, repairChildren, { { 20, 10, 504, 158 }, { 130, 168, 132, 36 }, { 282, 168, 132, 36 } } } },
        { "expansion-repair", { { 544, 326 }, repairChildren, { { 20, 10, 504, 158 }, { 130, 168, 132, 36 }, { 282, 168, 132, 36 } } } },
        { "licence", { { 707, 728 }, [] (ModalComponent& m)
                       { auto& d = as<EulaModal> (m); return std::vector<Rect> { d.getViewport().getBounds(), d.getBackButton().getBounds() }; },
                       { { 20, 0, 687, 544 }, { 287, 580, 132, 36 } } } },
        { "settings", { { 544, 560 }, [] (ModalComponent& m)
                        {
                            // Captions come first, then the controls to their right, then the two
                            // buttons. The expected numbers are symmetric in the 544 wide box: the
                            // controls end at 247 + 276 = 523, leaving 21 as on the left, and the
                            // buttons run from 130 to 282 + 132 = 414, leaving 130.
                            auto& d = as<SettingsModal> (m);
                            return std::vector<Rect> { d.getFormatsCaption().getBounds(), d.getFolderCaption().getBounds(), d.getFormats().getBounds(), d.getFolderField().getBounds(), d.getResetButton().getBounds(), d.getLicenceButton().getBounds() };
                        },
                        { { 21, 30, 190, 36 }, { 21, 222, 190, 36 }, { 247, 30, 276, 162 }, { 247, 222, 276, 36 }, { 130, 412, 132, 36 }, { 282, 412, 132, 36 } } } },
        { "advanced-install", { { 544, 380 }, [] (ModalComponent& m)
                                { auto& d = as<AdvancedInstallModal> (m); return std::vector<Rect> { d.getCaption().getBounds(), d.getFormatsComponent().getBounds(), d.getInstallButton().getBounds() }; },
                                { { 21, 30, 190, 36 }, { 247, 30, 276, 162 }, { 206, 232, 132, 36 } } } },
        { "locate-content", { { 544, 275 }, contentLocationChildren, { { 72, 81, 400, 36 }, { 72, 35, 400, 36 } } } },
        { "content-location", { { 544, 275 }, contentLocationChildren, { { 72, 81, 400, 36 }, { 72, 35, 400, 36 } } } },
        { "release-notes", { { 544, 376 }, [] (ModalComponent& m)
                             { return std::vector<Rect> { as<ReleaseNotesModal> (m).getView().getBounds() }; },
                             { { 25, 10, 494, 280 } } } },
    };
    return table;
}

TEST (DialogLayout, everyDialogAtTwoWindowSizes)
{
    kestro::test::DialogFixtures fixtures;

    for (const auto& dialog : fixtures.getEntries())
    {
        SCOPED_TRACE (dialog.name);
        const auto found = layouts().find (dialog.name);
        // Fatal because the iterator is dereferenced next; the dialogs after this one are then not
        // checked.
        ASSERT_NE (found, layouts().end()) << "a dialog of the catalogue without its layout here";
        const auto& layout = found->second;

        for (const auto window : { juce::Point<int> (1265, 1100), juce::Point<int> (993, 864) })
        {
            SCOPED_TRACE ("at " + window.toString());
            // A new modal for each window size, so the second layout cannot lean on state left by
            // the first.
            auto modal = dialog.make();
            modal->setSize (window.x, window.y);

            // Integer division drops the half pixel. A 544 x 560 box in a 1265 x 1100 window lies
            // at (721 / 2, 540 / 2) = (360, 270).
            const Rect box ((window.x - layout.box.x) / 2, (window.y - layout.box.y) / 2, layout.box.x, layout.box.y);
            EXPECT_EQ (modal->getBoxBounds(), box);
            // The title takes nine tenths of the inner width, cut to a whole pixel: (544 - 40) *
            // 0.9 = 453.6 gives 453.
            EXPECT_EQ (modal->getTitle().getBounds(), Rect (box.getX() + 20, box.getY() + 10, (int) ((box.getWidth() - 40) * 0.9), 56));
            EXPECT_EQ (modal->getCloseButton().getBounds(), Rect (box.getRight() - 44, box.getY() + 10, 34, 34));
            // Children are placed relative to the content area, so the same numbers must hold at
            // both window sizes.
            EXPECT_EQ (layout.children (*modal), layout.expected);
        }
    }
}

TEST (DialogLayout, separatorLiesUnderTheTitleBarOfEveryDialog)
{
    kestro::test::DialogFixtures fixtures;

    for (const auto& dialog : fixtures.getEntries())
    {
        SCOPED_TRACE (dialog.name);
        auto modal = dialog.make();
        modal->setSize (993, 864);
        // The ground is black, so any brightness found in the strip below was painted by the
        // dialog.
        const auto image = kestro::test::snapshotOn (*modal, juce::Colours::black);
        const auto box = modal->getBoxBounds();
        // Two rows high, one on each side of the title bar's lower edge, so the line is found
        // whether it is drawn just above that edge or just below it.
        const auto separator = Rect (box.getX() + 4, box.getY() + ModalComponent::titleBarHeight - 1, 4, 2);
        // The threshold lies above the bar's own 0x1a, so the plain bar cannot satisfy this check.
        EXPECT_GT (kestro::test::countPixels (image, separator, [] (juce::Colour c)
                                              { return c.getRed() > 0x30; }),
                   0);
        // Three rows above the strip the plain bar colour must be back, which keeps the separator
        // from spreading upwards.
        EXPECT_TRUE (kestro::test::pixelIs (image, box.getX() + 4, box.getY() + ModalComponent::titleBarHeight - 4, juce::Colour (0xff1a1a1a)));
    }
}

TEST (DialogLayout, alertMessageIsMeasuredAtItsOwnWidthAndMayOverflowTheBox)
{
    AlertModal shortAlert ("Error text");
    shortAlert.setSize (993, 864);
    const auto& message = shortAlert.getMessage();
    EXPECT_EQ (message.getX(), 10);
    EXPECT_EQ (message.getWidth(), 524);
    // The message is centred in a height of 174: one 20 high would lie at y 77.
    EXPECT_EQ (message.getY(), (174 - message.getHeight()) / 2);

    AlertModal longAlert (juce::String::repeatedString ("A long message that wraps. ", 60));
    longAlert.setSize (993, 864);
    // The same centring gives a negative y once the text is taller than 174. A height of 274 would
    // give (174 - 274) / 2 = -50, spilling over at both ends.
    EXPECT_LT (longAlert.getMessage().getY(), 0);
    EXPECT_GT (longAlert.getMessage().getHeight(), 174);
}

TEST (DialogLayout, licenceTextScrollsInsideTheViewportAtTheSharedWidth)
{
    // Must outlive the dialog in the inner scope, which borrows licenceText by reference and has
    // to let go of it when destroyed.
    kestro::test::DialogFixtures fixtures;
    {
        EulaModal eula (fixtures.licenceText);
        eula.setSize (993, 600); // lower than the box: starts above the window
        // By the centring rule, a box 728 high in a window of 600 starts at (600 - 728) / 2 = -64.
        EXPECT_LT (eula.getBoxBounds().getY(), 0);
        auto& viewport = eula.getViewport();
        // The text sits inside the viewed component instead of being it. That wrapper is what lets
        // the margin scroll along with the text.
        ASSERT_TRUE (viewport.getViewedComponent()->isParentOf (&fixtures.licenceText));
        EXPECT_EQ (viewport.getLocalPoint (&fixtures.licenceText, juce::Point<int>()), juce::Point<int> (20, 20)) << "a margin at the top and left";
        EXPECT_EQ (fixtures.licenceText.getWidth(), EulaModal::getTextWidth());
        // The text has to be taller than the view, or the scroll below would have nowhere to go
        // and the position would not change.
        EXPECT_GT (fixtures.licenceText.getHeight(), viewport.getHeight());

        viewport.setViewPosition (0, 100);
        // The top margin of 20 less the 100 scrolled gives -80.
        EXPECT_EQ (viewport.getLocalPoint (&fixtures.licenceText, juce::Point<int>()), juce::Point<int> (20, -80)) << "the margin scrolls with the text";
        EXPECT_FALSE (viewport.getHorizontalScrollBar().isVisible()) << "text and margin fit the width";
    }
    EXPECT_EQ (fixtures.licenceText.getParentComponent(), nullptr) << "released, not deleted";
}
} // namespace
