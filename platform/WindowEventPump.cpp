// The toolkit's X declarations come in with their macros (None, Bool, Status...): this file stays
// out of unity batches (see CMakeLists.txt).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/WindowEventPump.h"

namespace kestro::platform
{
namespace
{
    ::Display* toolkitDisplay()
    {
        if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating())
            return system->getDisplay();

        return nullptr;
    }
} // namespace

WindowEventPump::WindowEventPump()
{
    auto* display = toolkitDisplay();

    if (display == nullptr)
        return;

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        wakeAtom = (unsigned long) juce::X11Symbols::getInstance()->xInternAtom (display, "KESTRO_WAKE", False);
    }

    // Often enough that a held click or exposure is handled before anyone notices.
    startTimer (20);
}

WindowEventPump::~WindowEventPump()
{
    stopTimer();
}

bool WindowEventPump::wakeIfEventsWait()
{
    auto* display = toolkitDisplay();

    if (display == nullptr || wakeAtom == 0 || juce::ComponentPeer::getNumPeers() == 0)
        return false;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    // Only what was already read: this call does no input or output.
    if (x->xEventsQueued (display, QueuedAlready) == 0)
        return false;

    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = (::Window) juce::ComponentPeer::getPeer (0)->getNativeHandle();
    wake.xclient.message_type = (Atom) wakeAtom;
    wake.xclient.format = 32;

    // No event mask: delivered to the window's creator, this program; its type is one the
    // toolkit ignores.
    x->xSendEvent (display, wake.xclient.window, False, NoEventMask, &wake);
    x->xFlush (display);
    return true;
}
} // namespace kestro::platform
