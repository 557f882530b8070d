#pragma once

#include "platform/FileDescriptor.h"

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
    While one exists, the X library tells it of every event it takes into that queue; the loop
    then wakes on a descriptor of its own and, when events still wait there, has the toolkit
    dispatch them as if the socket had turned readable. Nothing runs while no event comes.

    Does nothing without an X display. Create it on the message thread after the first window. */
class WindowEventPump
{
public:
    WindowEventPump();
    ~WindowEventPump();

    /** Has the toolkit dispatch the events waiting in the queue; true when some waited. */
    bool dispatchIfEventsWait();

private:
    void eventsTaken();

    FileDescriptor wake;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WindowEventPump)
    JUCE_DECLARE_NON_COPYABLE (WindowEventPump)
};
} // namespace kestro::platform
