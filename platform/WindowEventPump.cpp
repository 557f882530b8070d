// The toolkit's X declarations come in with their macros (None, Bool, Status...): this file stays
// out of unity batches (see CMakeLists.txt).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

// The toolkit's way to run the loop's call for one descriptor, as its plug-in hosts do.
#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include "platform/WindowEventPump.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <dlfcn.h>
#include <sys/eventfd.h>
#include <unistd.h>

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

    // The X library turns each event it reads from the server into its queue's form with the
    // converter it keeps for the event's type: putting one in front of every type's converter
    // hears of each event as it enters the queue, whichever call read it.
    using Converter = int (*) (::Display*, XEvent*, void* wire);
    using SetConverter = Converter (*) (::Display*, int type, Converter);

    constexpr int firstEventType = 2, eventTypeCount = 128; // 0 and 1 are errors and replies

    std::array<std::atomic<Converter>, eventTypeCount> converters {};
    std::atomic<int> wakeDescriptor { -1 };
    std::atomic<bool> wakeWritten { false };

    // Called by the X library, on whichever thread read the event, with the display locked.
    int convertAndNote (::Display* display, XEvent* event, void* wire)
    {
        const auto type = (size_t) (*static_cast<const unsigned char*> (wire) & 0x7f);
        const auto convert = converters[type].load();
        const int queued = convert != nullptr ? convert (display, event, wire) : 0;

        if (const int fd = wakeDescriptor.load(); fd >= 0 && ! wakeWritten.exchange (true))
            ::eventfd_write (fd, 1);

        return queued;
    }

    bool hearOfEventsTaken (::Display* display)
    {
        // Already loaded by the toolkit, which also loads it at run time.
        void* const library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        const auto setConverter = library != nullptr ? reinterpret_cast<SetConverter> (::dlsym (library, "XESetWireToEvent")) : nullptr;

        if (setConverter == nullptr)
            return false;

        // No other thread reads events while the converters change hands.
        juce::XWindowSystemUtilities::ScopedXLock lock;

        for (int type = firstEventType; type < eventTypeCount; ++type)
            if (const auto earlier = setConverter (display, type, convertAndNote); earlier != convertAndNote)
                converters[(size_t) type].store (earlier);

        return true;
    }
} // namespace

WindowEventPump::WindowEventPump()
{
    auto* display = toolkitDisplay();

    // One at a time: the converters tell one descriptor.
    jassert (wakeDescriptor.load() < 0);

    if (display == nullptr)
        return;

    wake = FileDescriptor (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC));

    if (! wake.isValid())
        return;

    // Weakly: the loop may still make a call it took up before this went, in the same turn.
    juce::LinuxEventLoop::registerFdCallback (wake.get(), [weak = juce::WeakReference<WindowEventPump> (this)] (int)
                                              {
                                                  if (auto* pump = weak.get())
                                                      pump->eventsTaken(); });
    wakeDescriptor.store (wake.get());

    if (! hearOfEventsTaken (display))
        wakeDescriptor.store (-1);

    // What the queue held before it was listening.
    ::eventfd_write (wake.get(), 1);
}

WindowEventPump::~WindowEventPump()
{
    if (! wake.isValid())
        return;

    // The converters stay in place, told of no descriptor: the display may outlive this.
    wakeDescriptor.store (-1);
    juce::LinuxEventLoop::unregisterFdCallback (wake.get());
}

void WindowEventPump::eventsTaken()
{
    // Cleared before the queue is looked at: an event taken from here on wakes the loop again.
    wakeWritten.store (false);
    eventfd_t count = 0;
    ::eventfd_read (wake.get(), &count);
    dispatchIfEventsWait();
}

bool WindowEventPump::dispatchIfEventsWait()
{
    auto* display = toolkitDisplay();

    if (display == nullptr)
        return false;

    int connection = -1;

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;

        // Only what was already read: this call does no input or output.
        if (juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) == 0)
            return false;

        connection = juce::X11Symbols::getInstance()->xConnectionNumber (display);
    }

    // The toolkit's own call for its connection: it dispatches the queue and whatever the
    // socket holds, as when the socket turns readable.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
    return true;
}
} // namespace kestro::platform
