#include "platform/WindowEventPump.h"
#include "platform/DisplayServer.h"
#include "support/Pump.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
/** A small window away from the screen's middle, where the program the screen tests drive
    sits; counts the requests to close it. */
struct ClosableWindow : juce::Component
{
    ClosableWindow()
    {
        setBounds (1800, 960, 100, 50);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
    }

    ~ClosableWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkgrey); }
    void userTriedToCloseWindow() override { ++closeRequests; }

    int closeRequests = 0;
};

} // namespace

TEST (WindowEventPump, AnEventReadIntoTheToolkitsQueueByAnotherCallIsDispatchedInTheLoopsNextTurn)
{
    if (! kestro::platform::DisplayServer::prepare())
        GTEST_SKIP() << "no display";

    ClosableWindow window;
    ASSERT_NE (window.getPeer(), nullptr);
    const kestro::platform::WindowEventPump pump;

    // The window's own events (mapping, exposure) come and go first.
    kestro::test::pumpFor (300);
    const auto before = window.closeRequests;

    // Asked from another connection, as a window manager's close button does; the toolkit's
    // next round trip reads the request into its queue, leaving nothing on its socket.
    ASSERT_TRUE (kestro::platform::DisplayServer::askToClose ((unsigned long) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle()));
    juce::Desktop::getMousePosition();

    kestro::test::oneTurn();
    EXPECT_EQ (window.closeRequests, before + 1);
}
