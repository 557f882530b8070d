/*
 * Checks how long a window's image lives while a keeper is attached: beyond the toolkit's own
 * release by default, but not forever once a short keeping time has passed. The test window learns
 * of its images through its look-and-feel, which sees the image of each paint and registers the
 * window as a listener on its pixels. The tests wait for a first paint, run the loop and read the
 * count of deleted images. Both are skipped where there is no display.
 */
#include "app/WindowImageKeeper.h"
#include "platform/DisplayServer.h"
#include "support/Pump.h"

#include <gtest/gtest.h>

namespace
{
/** A small window away from the screen's middle, where the program the screen tests drive sits;
    the image of each of its paints is watched for being let go. */
struct WatchedWindow : juce::Component, juce::ImagePixelData::Listener
{
    WatchedWindow()
    {
        setLookAndFeel (&look);
        // Set before the window goes on the desktop, as a later change would make the toolkit
        // create the native window anew.
        setOpaque (true);
        setBounds (1800, 1020, 100, 50);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    ~WatchedWindow() override
    {
        // The look is a member and dies before the Component base, so the window leaves the
        // desktop and lets go of the look first.
        removeFromDesktop();
        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::darkgrey);
        ++paints;
    }

    void imageDataChanged (juce::ImagePixelData*) override {}
    void imageDataBeingDeleted (juce::ImagePixelData*) override { ++imagesLetGo; }

    struct Look : juce::LookAndFeel_V4
    {
        std::unique_ptr<juce::LowLevelGraphicsContext> createGraphicsContext (const juce::Image& image, juce::Point<int> origin, const juce::RectangleList<int>& clip) override
        {
            // Adding the same listener twice has no effect, so several paints into one image still
            // count as one deletion.
            if (watched != nullptr && image.getPixelData() != nullptr)
                image.getPixelData()->listeners.add (watched);

            return juce::LookAndFeel_V4::createGraphicsContext (image, origin, clip);
        }

        juce::ImagePixelData::Listener* watched = nullptr;
    };

    Look look;
    int paints = 0;
    int imagesLetGo = 0;
};
} // namespace

TEST (WindowImageKeeper, AWindowPausedPastTheToolkitsReleaseKeepsItsImageForTheNextPaint)
{
    if (! kestro::platform::DisplayServer::prepare())
        GTEST_SKIP() << "no display";

    WatchedWindow window;
    window.look.watched = &window;
    // Declared after the window and so destroyed before it.
    const WindowImageKeeper keeper (window);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return window.paints > 0; }));

    // Past the three seconds after which the toolkit lets an unused image go.
    kestro::test::pumpFor (3800);
    EXPECT_EQ (window.imagesLetGo, 0);

    const auto paintsBefore = window.paints;
    window.repaint();
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return window.paints > paintsBefore; }));
    // The second paint has happened and no image was deleted on the way to it either.
    EXPECT_EQ (window.imagesLetGo, 0);

    window.look.watched = nullptr;
}

TEST (WindowImageKeeper, AWindowLeftAlonePastTheKeepingLetsItsImageGo)
{
    if (! kestro::platform::DisplayServer::prepare())
        GTEST_SKIP() << "no display";

    WatchedWindow window;
    window.look.watched = &window;
    const WindowImageKeeper keeper (window, 500);
    ASSERT_TRUE (kestro::test::pumpUntil ([&]
                                          { return window.paints > 0; }));

    // No mouse comes: the keeping ends, and the toolkit's release follows.
    EXPECT_TRUE (kestro::test::pumpUntil ([&]
                                          { return window.imagesLetGo > 0; },
                                          kestro::test::hangMs));

    window.look.watched = nullptr;
}
