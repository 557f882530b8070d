#pragma once

#include <juce_events/juce_events.h>

namespace kestro::platform
{
/** Keeps the toolkit's window events flowing on X11.

    The toolkit dispatches window events when its display connection's socket turns readable.
    Its own calls from timers and async callbacks (a repaint waiting for the server to finish a
    shared-memory put, a window destroyed with a sync) read whatever the server has sent into the
    connection's queue as a side effect: those events then sit undispatched, with nothing left on
    the socket to wake the loop, until some later event arrives. A click's release held there is a
    click never taken; the exposure left by a closed menu is a menu still drawn over the window.
    While one exists, this looks at the queue on the message thread a few dozen times a second
    and, when events wait in it, sends the program's own window a message that means nothing:
    its arrival wakes the loop, which then dispatches the whole queue.

    Does nothing without an X display. Create it on the message thread after the first window. */
class WindowEventPump : private juce::Timer
{
public:
    WindowEventPump();
    ~WindowEventPump() override;

    /** Wakes the loop now if events wait in the queue; true when it sent the wake-up. */
    bool wakeIfEventsWait();

private:
    void timerCallback() override { wakeIfEventsWait(); }

    unsigned long wakeAtom = 0;

    JUCE_DECLARE_NON_COPYABLE (WindowEventPump)
};
} // namespace kestro::platform
