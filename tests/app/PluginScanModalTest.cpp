// The scan dialog: its waiting and running looks, the list kept at its newest line, and
// closing it, which cancels the load and the scan it belongs to exactly once, while a dialog
// that takes its place cancels nothing.

#include "app/PluginScanModal.h"
#include "gui/dialogs/AlertModal.h"
#include "gui/dialogs/Overlay.h"
#include "support/AppHarness.h"
#include "support/FakePrivilegedInstallerService.h"
#include "support/PixelProbes.h"
#include "support/SandboxProcesses.h"
#include "support/Vst3Fixtures.h"

#include <gtest/gtest.h>

using kestro::test::AppHarness;
using kestro::test::pumpFor;
using kestro::test::pumpUntil;
using kestro::test::Vst3Fixtures;

namespace
{
// Builds entries with the fields the list is fed during a scan, alternating the two formats: entry
// 0 is "vst3", entry 1 "vst". Each juce::var takes a counted reference to its new object, so
// nothing is deleted by hand.
juce::Array<juce::var> pluginEntries (int count)
{
    juce::Array<juce::var> entries;

    for (int i = 0; i < count; ++i)
    {
        auto* identity = new juce::DynamicObject();
        identity->setProperty ("name", "Plugin " + juce::String (i));
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("identity", juce::var (identity));
        entry->setProperty ("format", i % 2 == 0 ? "vst3" : "vst");
        entries.add (juce::var (entry));
    }

    return entries;
}

// Leaves scanProgress out on purpose of the comparison: the tests join the events and expect
// exactly "cancelled", which a varying number of progress lines would spoil.
struct ScanOutcomes : PluginScanController::Listener
{
    void scanFinished (PluginScanController&, PluginInventoryModel&) override { events.add ("finished"); }
    void scanFailed (PluginScanController&, const juce::String& message) override { events.add ("failed " + message); }
    void scanCancelled (PluginScanController&) override { events.add ("cancelled"); }

    juce::StringArray events;
};

struct LoadOutcomes : ProductsController::Listener
{
    void productsLoaded (ProductsController&, const kestro::licensing::ProductsModel&) override { events.add ("loaded"); }
    void productsFailed (ProductsController&, const juce::String& message) override { events.add ("failed " + message); }

    juce::StringArray events;
};

// Doesn't start the app, so the first test can drive a dialog with no products and no scan. The
// tests that scan call startWithProducts() themselves.
class ScanDialog : public ::testing::Test
{
protected:
    AppHarness app { []
                     { return std::make_shared<kestro::test::FakePrivilegedInstallerService>(); } };
};
} // namespace

TEST_F (ScanDialog, WaitsThenShowsTheBarAndTheNewestPlugins)
{
    PluginScanModal modal (*app.productsController, *app.scans);
    modal.setSize (1265, 1100);

    EXPECT_TRUE (modal.getWheelView().isVisible());
    EXPECT_EQ (modal.getWheelView().getMessage(), PluginScanModal::waitingText);
    EXPECT_FALSE (modal.getProgressBar().isVisible());
    EXPECT_FALSE (modal.getViewport().isVisible());
    // Both rectangles are relative to the content area. The bar ends at 25 + 40 = 65, which leaves
    // 10 pixels before the viewport at 75.
    EXPECT_EQ (modal.getProgressBar().getBounds(), juce::Rectangle<int> (25, 25, 494, 40));
    EXPECT_EQ (modal.getViewport().getBounds(), juce::Rectangle<int> (25, 75, 494, 150));

    // The bar takes the percentage as a fraction, and each entry adds 20 pixels to the list. 3
    // entries make 60, which fits the 150 pixel viewport, so it stays at 0; 200 make 4000, so the
    // newest line shows at 4000 - 150 = 3850.
    const struct
    {
        float percent;
        int entries;
        double value;
        int listHeight, viewY;
    } cases[] = {
        { 0.0f, 0, 0.0, 0, 0 },
        { 37.5f, 3, 0.375, 60, 0 },
        { 80.0f, 200, 0.8, 4000, 3850 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.entries) + " entries");
        // Calls the listener method directly. No scan runs here, so the numbers in the table are
        // exactly what the dialog gets.
        modal.scanProgress (*app.scans, c.percent, pluginEntries (c.entries));

        EXPECT_FALSE (modal.getWheelView().isVisible());
        EXPECT_TRUE (modal.getProgressBar().isVisible());
        EXPECT_TRUE (modal.getViewport().isVisible());
        EXPECT_NEAR (modal.getProgressBar().getValue(), c.value, 1.0e-6);
        EXPECT_EQ (modal.getList().getHeight(), c.listHeight);
        EXPECT_EQ (modal.getViewport().getViewPositionY(), c.viewY);
    }

    // The bars follow their values on a timer.
    pumpFor (400);

    // The last line of the viewport shows entry 0 in the bar's colour; the line above it is grey.
    const auto shot = kestro::test::snapshotOn (modal, juce::Colours::black);
    kestro::test::saveTestPicture (shot, "scan-dialog", "running.png");
    const auto box = modal.getBoxBounds();
    // The snapshot is of the whole dialog, so the viewport's bounds are moved from the content
    // area's coordinates to the dialog's.
    const auto viewport = modal.getViewport().getBounds() + modal.getContentArea().getPosition();
    const auto highlight = modal.getList().findColour (juce::ProgressBar::foregroundColourId);
    // One list line is 20 pixels high, so the two strips probed are the last line and the one
    // before it. The second must not have the highlight, or the whole list would be coloured.
    EXPECT_TRUE (kestro::test::anyPixelNear (shot, viewport.withTop (viewport.getBottom() - 20), highlight, 40));
    EXPECT_FALSE (kestro::test::anyPixelNear (shot, viewport.withTop (viewport.getBottom() - 40).withHeight (20), highlight, 40));
    // Shows that the probed strips really lie within the dialog's box.
    EXPECT_TRUE (box.contains (viewport));

    // From here the wheel is back with another text and the list is hidden, although entries were
    // shown before.
    modal.showFinishing();
    pumpFor (400);
    EXPECT_TRUE (modal.getWheelView().isVisible());
    EXPECT_EQ (modal.getWheelView().getMessage(), PluginScanModal::finishingText);
    EXPECT_FALSE (modal.getViewport().isVisible());
    kestro::test::saveTestPicture (kestro::test::snapshotOn (modal, juce::Colours::black), "scan-dialog", "finishing.png");
}

TEST_F (ScanDialog, ClosingItCancelsTheLoadAndTheScanOnce)
{
    if (! Vst3Fixtures::available())
        GTEST_SKIP() << "the fixture plug-in was not built";

    ASSERT_TRUE (app.startWithProducts().wasOk());
    Vst3Fixtures::make (app.sandbox.kind ("vst3"), "Alpha", Vst3Fixtures::Variant::hang);

    // The main window's side hears the scan and the load; the dialog is only a viewer.
    ScanOutcomes scans;
    LoadOutcomes loads;
    app.scans->addListener (&scans);
    app.productsController->addListener (&loads);

    kestro::gui::Overlay overlay;
    overlay.show (std::make_unique<PluginScanModal> (*app.productsController, *app.scans));
    // The overlay is never given a size here, so the dialog gets one directly.
    overlay.getCurrentModal()->setSize (1265, 1100);

    app.scans->runScan (app.products);
    ASSERT_TRUE (app.scans->isScanRunning());
    pumpFor (300);

    // triggerClick() posts the click to the message loop instead of running it at once, so the
    // dialog can't be gone until the loop has been pumped.
    overlay.getCurrentModal()->getCloseButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&]
                            { return overlay.getCurrentModal() == nullptr; },
                            10000));
    // Keeps pumping after the dialog has gone, so that a second cancel would be caught by the
    // exact comparison below.
    pumpFor (500);

    EXPECT_EQ (scans.events.joinIntoString ("|"), "cancelled");
    EXPECT_TRUE (loads.events.isEmpty()) << loads.events.joinIntoString ("|");
    EXPECT_FALSE (app.scans->isScanRunning());

    // Both listeners are locals and are destroyed before the harness, so they must be removed
    // while they still exist.
    app.scans->removeListener (&scans);
    app.productsController->removeListener (&loads);
}

TEST_F (ScanDialog, ReplacedByAnotherDialogItCancelsNothing)
{
    if (! Vst3Fixtures::available())
        GTEST_SKIP() << "the fixture plug-in was not built";

    ASSERT_TRUE (app.startWithProducts().wasOk());
    Vst3Fixtures::make (app.sandbox.kind ("vst3"), "Alpha", Vst3Fixtures::Variant::hang);

    ScanOutcomes scans;
    app.scans->addListener (&scans);

    kestro::gui::Overlay overlay;
    overlay.show (std::make_unique<PluginScanModal> (*app.productsController, *app.scans));
    app.scans->runScan (app.products);
    ASSERT_TRUE (app.scans->isScanRunning());

    // Takes the scan dialog's place without its close button being pressed, which is the
    // difference this test is about.
    overlay.show (std::make_unique<kestro::gui::AlertModal> ("Install failed"));
    pumpFor (300);

    EXPECT_TRUE (scans.events.isEmpty()) << scans.events.joinIntoString ("|");
    EXPECT_TRUE (app.scans->isScanRunning());
    // Without this the empty event list could also mean that the scan dialog had never been
    // replaced.
    EXPECT_NE (dynamic_cast<kestro::gui::AlertModal*> (overlay.getCurrentModal()), nullptr);

    app.scans->cancelScan();
    // No pumping in between: the cancel is reported before cancelScan() returns.
    EXPECT_EQ (scans.events.joinIntoString ("|"), "cancelled");
    app.scans->removeListener (&scans);

    // The cancelled scan hands its worker's end to the message loop, as it does in the program.
    EXPECT_TRUE (pumpUntil ([&]
                            { return kestro::test::SandboxProcesses::find (app.sandbox.root().getFullPathName().toStdString()).empty(); },
                            kestro::test::hangMs));
}
