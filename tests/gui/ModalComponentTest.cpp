/*
 * Tests dialogs in two layers: ModalComponent alone, for the geometry and painting of its box, and
 * then an Overlay that owns the dialog it shows. A press on a choice or on the close button
 * reaches the dialog's listeners in the same turn, but the overlay takes the dialog down in a
 * later turn of the message loop, so the tests pump the loop before they look for the result.
 * Recorder writes the events of both layers into one list, which makes their order testable.
 */
#include "gui/dialogs/AlertModal.h"
#include "gui/dialogs/Overlay.h"
#include "support/PixelProbes.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

using kestro::gui::ModalComponent;
using kestro::gui::Overlay;

namespace
{
/** A dialog of a chosen box size with two choice buttons; records what layoutContent received. */
struct TestModal : ModalComponent
{
    // The number given to registerChoice is what listeners get back, so a click on second reports
    // choice 1.
    TestModal (int w = 544, int h = 326) : ModalComponent ("Test"), pw (w), ph (h)
    {
        registerChoice (0, first);
        registerChoice (1, second);
        addContentComponent (first);
        addContentComponent (second);
    }

    // Keeps the area of the latest layout and places no buttons. The area is in the content area's
    // own coordinates, so it starts at 0, 0.
    void layoutContent (juce::Rectangle<int> area) override { laidOut = area; }
    int getPreferredWidth() override { return pw; }
    int getPreferredHeight() override { return ph; }

    int pw, ph;
    juce::Rectangle<int> laidOut;
    juce::TextButton first { "first" }, second { "second" };
};

TEST (ModalComponent, boxTitleCloseButtonAndContentFollowTheWindow)
{
    const struct
    {
        // The box is centred: in a window of 1265 by 1100 a box of 544 by 326 starts at (1265 -
        // 544) / 2 = 360 and (1100 - 326) / 2 = 387, halves dropped.
        int windowW, windowH, pw, ph;
        // Title and close button share an inner strip 20 in from each side and 10 down, whose
        // width stops at 0. The title takes nine tenths of it, (544 - 40) * 0.9 = 453, and the
        // close button starts 24 before its right end, 884 - 24 = 860. The content starts 76 below
        // the box's top and has what is left of the height, 326 - 76 = 250, or 0 when the box is
        // lower than that.
        juce::Rectangle<int> box, title, close, content;
    } cases[] = {
        { 1265, 1100, 544, 326, { 360, 387, 544, 326 }, { 380, 397, 453, 56 }, { 860, 397, 34, 34 }, { 360, 463, 544, 250 } },
        { 993, 864, 707, 728, { 143, 68, 707, 728 }, { 163, 78, 600, 56 }, { 806, 78, 34, 34 }, { 143, 144, 707, 652 } },
        // Smaller than the box: still centred, with negative offsets.
        { 400, 200, 544, 326, { -72, -63, 544, 326 }, { -52, -53, 453, 56 }, { 428, -53, 34, 34 }, { -72, 13, 544, 250 } },
        // Narrower than 40: no title, the close button at x - 4.
        { 100, 100, 30, 100, { 35, 0, 30, 100 }, { 55, 10, 0, 56 }, { 31, 10, 34, 34 }, { 35, 76, 30, 24 } },
        // Lower than the title bar: an empty content area.
        { 100, 100, 60, 50, { 20, 25, 60, 50 }, { 40, 35, 18, 56 }, { 36, 35, 34, 34 }, { 20, 101, 60, 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.windowW) + "x" + juce::String (c.windowH) + " box " + juce::String (c.pw) + "x" + juce::String (c.ph));
        TestModal modal (c.pw, c.ph);
        modal.setSize (c.windowW, c.windowH);
        EXPECT_EQ (modal.getBoxBounds(), c.box);
        EXPECT_EQ (modal.getTitle().getBounds(), c.title);
        EXPECT_EQ (modal.getCloseButton().getBounds(), c.close);
        EXPECT_EQ (modal.getContentArea().getBounds(), c.content);
        EXPECT_EQ (modal.laidOut, juce::Rectangle<int> (0, 0, c.content.getWidth(), c.content.getHeight()));
    }
}

TEST (ModalComponent, veilBoxAndSeparatorArePainted)
{
    TestModal modal;
    modal.setSize (800, 600);
    // The veil is translucent, so the dialog is painted over a known white to give its corner a
    // predictable grey.
    const auto image = kestro::test::snapshotOn (modal, juce::Colours::white);
    const auto box = modal.getBoxBounds();

    // Black at half opacity over white, far from the shadow.
    EXPECT_TRUE (kestro::test::pixelIs (image, 2, 2, juce::Colour (0xff7f7f7f), 3));
    // TestModal gives its buttons no bounds, so this corner shows the box's own fill.
    EXPECT_TRUE (kestro::test::pixelIs (image, box.getX() + 5, box.getBottom() - 5, juce::Colour (0xff1a1a1a)));
    EXPECT_TRUE (kestro::test::pixelIs (image, box.getCentreX(), box.getY() + ModalComponent::titleBarHeight, ModalComponent::separatorColour, 40));
    // The close button's ring is orange.
    const auto close = modal.getCloseButton().getBounds();
    // The strip covers rows 2 to 6 of the button, where the top of the ring passes.
    EXPECT_TRUE (kestro::test::anyPixelNear (image, close.withHeight (5).translated (0, 2), ModalComponent::closeColour, 40));
}

TEST (ModalComponent, alertBarIsDrawnOverTheContentsLeftEdge)
{
    kestro::gui::AlertModal alert ("Couldn't load your products. Check your connection and try again.");
    alert.setSize (993, 864);
    const auto image = kestro::test::snapshotOn (alert, juce::Colours::white);
    const auto content = alert.getContentArea().getBounds();
    const juce::Colour bar (0xffb50500);
    // The bar is two columns wide, 10 and 11. The rows probed are 10 below the content's top and
    // the last one before a margin of 10 at its bottom.
    EXPECT_TRUE (kestro::test::pixelIs (image, content.getX() + 10, content.getY() + 10, bar));
    EXPECT_TRUE (kestro::test::pixelIs (image, content.getX() + 11, content.getBottom() - 11, bar));
    EXPECT_FALSE (kestro::test::pixelIs (image, content.getX() + 12, content.getY() + 20, bar));
    EXPECT_TRUE (alert.isAlwaysOnTop());
}

//==============================================================================
struct Recorder : Overlay::Listener, ModalComponent::Listener
{
    void overlayChanged (Change change) override { events.add ("overlay " + Overlay::changeName (change)); }
    // The dialog comes as a weak reference because a listener may delete it during the
    // notification, as deleteOnChoice does here. The event is written first, so it is on record
    // whatever the callback then deletes.
    void onChoiceSelected (juce::WeakReference<ModalComponent> modal, int choice) override
    {
        events.add ("choice " + juce::String (choice) + (modal != nullptr ? " alive" : " gone"));
        if (deleteOnChoice)
            deleteOnChoice();
    }
    void onCloseRequested (ModalComponent&) override { events.add ("close"); }

    juce::StringArray events;
    std::function<void()> deleteOnChoice;
};

struct OverlayTest : ::testing::Test
{
    OverlayTest() { overlay.addListener (&recorder); }
    // Taken off before the overlay member is destroyed, so nothing the overlay does while it goes
    // is recorded.
    ~OverlayTest() override { overlay.removeListener (&recorder); }

    // Ownership goes to the overlay, so the returned pointer is good only until the dialog is
    // replaced or cleared. Tests that outlast that watch it through a SafePointer.
    TestModal* show (bool listen = true)
    {
        auto modal = std::make_unique<TestModal>();
        auto* raw = modal.get();
        if (listen)
            modal->addListener (&recorder);
        overlay.show (std::move (modal));
        return raw;
    }

    // Declared before the overlay and so destroyed after it: a dialog still shown at the end has
    // the recorder as its listener.
    Recorder recorder;
    Overlay overlay;
};

TEST_F (OverlayTest, showReplaceClearAndNullOnEmpty)
{
    // Clearing an empty overlay is no change and must announce nothing.
    overlay.show (nullptr);
    EXPECT_TRUE (recorder.events.isEmpty());

    juce::Component::SafePointer<ModalComponent> first (show());
    EXPECT_EQ (overlay.getCurrentModal(), first.getComponent());
    auto* second = show();
    EXPECT_EQ (first, nullptr) << "the replaced dialog is deleted at once";
    EXPECT_EQ (overlay.getCurrentModal(), second);
    overlay.show (nullptr);
    EXPECT_EQ (recorder.events, (juce::StringArray { "overlay shown", "overlay replaced", "overlay cleared" }));
}

TEST_F (OverlayTest, aChoiceReachesTheCreatorFirstAndClearsOnTheNextTurn)
{
    juce::Component::SafePointer<TestModal> modal (show());
    // JUCE's triggerClick posts the click as a message, so the loop has to run before the listener
    // hears of it.
    modal->second.triggerClick();
    kestro::test::pumpUntil ([&]
                             { return recorder.events.size() >= 1; });
    EXPECT_NE (modal, nullptr) << "still there in the turn of the click";
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return modal == nullptr; }));
    EXPECT_EQ (recorder.events, (juce::StringArray { "overlay shown", "choice 1 alive", "overlay cleared" }));
}

TEST_F (OverlayTest, twoClicksBeforeTheLoopRunsDeleteTheDialogOnce)
{
    juce::Component::SafePointer<TestModal> modal (show());
    // Synchronous clicks, as two presses handled before any posted message.
    modal->first.onClick();
    modal->first.onClick();
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return modal == nullptr; }));
    // Gives the clear posted by the second click time to run too; it must find nothing to do and
    // announce nothing.
    kestro::test::pumpFor (50);
    EXPECT_EQ (recorder.events, (juce::StringArray { "overlay shown", "choice 0 alive", "choice 0 alive", "overlay cleared" }));
}

TEST_F (OverlayTest, aCloseRequestClearsAndAStaleClearDoesNothing)
{
    juce::Component::SafePointer<TestModal> first (show());
    first->getCloseButton().onClick();
    auto* second = show(); // replaces the first while its clear is pending
    // The first dialog's clear runs in here. It belongs to that dialog alone, so it must leave the
    // second one in place and add no event.
    kestro::test::pumpFor (100);
    EXPECT_EQ (overlay.getCurrentModal(), second);
    EXPECT_EQ (recorder.events, (juce::StringArray { "overlay shown", "close", "overlay replaced" }));

    second->getCloseButton().onClick();
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return overlay.getCurrentModal() == nullptr; }));
    EXPECT_EQ (recorder.events[recorder.events.size() - 1], "overlay cleared");
}

TEST_F (OverlayTest, aListenerThatDeletesTheDialogStopsTheNotification)
{
    auto* modal = show();
    Recorder later;
    modal->addListener (&later);
    // Clears the overlay from inside the notification, which deletes the dialog whose click
    // handler is still running. After such a call the dialog must touch neither itself nor the
    // listeners still to come, which is why later hears nothing.
    recorder.deleteOnChoice = [this]
    { overlay.show (nullptr); };
    modal->first.onClick();
    kestro::test::pumpFor (50);
    EXPECT_TRUE (later.events.isEmpty());
    EXPECT_EQ (recorder.events, (juce::StringArray { "overlay shown", "choice 0 alive", "overlay cleared" }));
}

TEST_F (OverlayTest, aPendingClearAfterTheOverlayIsGoneDoesNothing)
{
    // An overlay of its own instead of the fixture's, so that it can be destroyed between the
    // close request and the clear that the request posted.
    auto owned = std::make_unique<Overlay>();
    auto modal = std::make_unique<TestModal>();
    auto* raw = modal.get();
    owned->show (std::move (modal));
    raw->getCloseButton().onClick();
    owned.reset();
    kestro::test::pumpFor (50); // ASan reports any use of the gone overlay or dialog
}

TEST_F (OverlayTest, aDialogDestroyedWhileShownLeavesTheOverlayConsistent)
{
    // A dialog whose destructor clears the overlay, as a scan dialog's cancel once did.
    struct ClearingModal : TestModal
    {
        explicit ClearingModal (Overlay& o) : overlay (o) {}
        ~ClearingModal() override { overlay.show (nullptr); }
        Overlay& overlay;
    };

    // Replacing this dialog runs its destructor, which calls show again from within show. That
    // inner clear must not take away the dialog just coming in.
    overlay.show (std::make_unique<ClearingModal> (overlay));
    juce::Component::SafePointer<ModalComponent> next (show());
    EXPECT_NE (next, nullptr) << "the incoming dialog survives the clear of the one it replaces";
    EXPECT_EQ (overlay.getCurrentModal(), next.getComponent());
    overlay.show (nullptr);
    EXPECT_EQ (overlay.getCurrentModal(), nullptr);
}
} // namespace

TEST_F (OverlayTest, messagesShownInTurnAreEachReadBeforeTheNext)
{
    // Two outcomes arrive together: the second waits until the first is closed.
    const auto message = [] (const juce::String& text)
    { return std::make_unique<kestro::gui::AlertModal> (text); };
    // Gives an empty string both for no dialog and for one that is not an AlertModal.
    const auto shownText = [this]
    {
        auto* alert = dynamic_cast<kestro::gui::AlertModal*> (overlay.getCurrentModal());
        return alert != nullptr ? alert->getMessage().getText() : juce::String();
    };
    // Needs a dialog to be shown. The text is read before the click, because success means that it
    // has changed, be it to the next message or to nothing.
    const auto closeShown = [&]
    {
        const auto before = shownText();
        overlay.getCurrentModal()->getCloseButton().onClick();
        return kestro::test::pumpUntil ([&]
                                        { return shownText() != before; });
    };

    overlay.showInTurn (message ("first"));
    overlay.showInTurn (message ("second"));
    overlay.showInTurn (message ("third"));
    EXPECT_EQ (shownText(), "first");
    // The first message is shown and does not count as waiting.
    EXPECT_EQ (overlay.getNumWaiting(), 2);

    ASSERT_TRUE (closeShown());
    EXPECT_EQ (shownText(), "second");

    // Another dialog still replaces a message, as it always did; the waiting one follows it.
    auto* other = show();
    EXPECT_EQ (overlay.getCurrentModal(), other);
    // Clearing the other dialog brings up the waiting message within the same call, so no pumping
    // is needed. The second message was replaced and does not come back.
    overlay.show (nullptr);
    EXPECT_EQ (shownText(), "third");
    ASSERT_TRUE (closeShown());
    EXPECT_EQ (overlay.getCurrentModal(), nullptr);

    // Over another dialog a message shows at once; closing everything drops the waiting ones.
    show();
    overlay.showInTurn (message ("over a dialog"));
    EXPECT_EQ (shownText(), "over a dialog");
    overlay.showInTurn (message ("waits"));
    // Unlike show with nullptr, which lets the next waiting message up, this empties the queue as
    // well.
    overlay.closeAll();
    EXPECT_EQ (overlay.getCurrentModal(), nullptr);
    EXPECT_EQ (overlay.getNumWaiting(), 0);
}
