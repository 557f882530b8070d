/*
 * Talks to the X server through Xlib functions looked up at run time, for two separate jobs. One
 * creates the window-manager atoms once per process and holds its connection open; the other opens
 * a short-lived connection, sends a close request to one window and disconnects. Both report false
 * when there is no DISPLAY, no library, a missing function or no connection.
 */
#include "platform/DisplayServer.h"

#include <X11/Xlib.h>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace kestro::platform
{
namespace
{
    // The X library is loaded at run time, as the GUI toolkit itself does: nothing that links the
    // platform layer (the service among them) depends on it.
    using OpenDisplay = void* (*) (const char*);
    using InternAtoms = int (*) (void*, char**, int, int, unsigned long*);
    using SendEvent = int (*) (void*, unsigned long, int, long, XEvent*);
    using Sync = int (*) (void*, int);
    using CloseDisplay = int (*) (void*);

    // An unset or empty DISPLAY returns null before the library is loaded at all. The handle is
    // never closed here, so the function pointers taken from it stay valid.
    void* loadX11()
    {
        const char* const display = std::getenv ("DISPLAY");

        if (display == nullptr || *display == 0)
            return nullptr;

        return dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    }

    // Kept open for the life of the process on purpose (see the header).
    void* keptConnection = nullptr;

    bool internProtocolNames()
    {
        void* const library = loadX11();

        if (library == nullptr)
            return false;

        const auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (library, "XOpenDisplay"));
        const auto internAtoms = reinterpret_cast<InternAtoms> (dlsym (library, "XInternAtoms"));

        if (openDisplay == nullptr || internAtoms == nullptr)
            return false;

        keptConnection = openDisplay (nullptr);

        if (keptConnection == nullptr)
            return false;

        char protocols[] = "WM_PROTOCOLS";
        char takeFocus[] = "WM_TAKE_FOCUS";
        char deleteWindow[] = "WM_DELETE_WINDOW";
        char ping[] = "_NET_WM_PING";
        char state[] = "WM_STATE";
        char changeState[] = "WM_CHANGE_STATE";
        char netState[] = "_NET_WM_STATE";
        char netStateHidden[] = "_NET_WM_STATE_HIDDEN";
        char* names[] = { protocols, takeFocus, deleteWindow, ping, state, changeState, netState, netStateHidden };
        // Derived from the array, so a name added to the list is counted and gets its slot in
        // atoms. The atom values themselves go unused; creating them is the purpose.
        constexpr int count = (int) (sizeof (names) / sizeof (names[0]));
        unsigned long atoms[count] = {};

        // A round trip: when it returns the server has created every name.
        return internAtoms (keptConnection, names, count, 0 /* create missing names */, atoms) != 0;
    }
} // namespace

bool DisplayServer::askToClose (unsigned long windowId)
{
    void* const library = loadX11();

    if (library == nullptr || windowId == 0)
        return false;

    const auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (library, "XOpenDisplay"));
    const auto internAtoms = reinterpret_cast<InternAtoms> (dlsym (library, "XInternAtoms"));
    const auto sendEvent = reinterpret_cast<SendEvent> (dlsym (library, "XSendEvent"));
    const auto sync = reinterpret_cast<Sync> (dlsym (library, "XSync"));
    const auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (library, "XCloseDisplay"));

    // All functions are checked before connecting, so this early return leaves no connection to
    // close.
    if (openDisplay == nullptr || internAtoms == nullptr || sendEvent == nullptr || sync == nullptr || closeDisplay == nullptr)
        return false;

    void* const connection = openDisplay (nullptr);

    if (connection == nullptr)
        return false;

    char protocols[] = "WM_PROTOCOLS";
    char deleteWindow[] = "WM_DELETE_WINDOW";
    char* names[] = { protocols, deleteWindow };
    unsigned long atoms[2] = {};
    // The atoms come back in the order of names: atoms[0] is WM_PROTOCOLS, the message type, and
    // atoms[1] is WM_DELETE_WINDOW, its first data word.
    bool sent = internAtoms (connection, names, 2, 0, atoms) != 0;

    if (sent)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = windowId;
        event.xclient.message_type = atoms[0];
        // Format 32 makes Xlib read the payload as longs, which is why data.l is filled.
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) atoms[1];
        event.xclient.data.l[1] = CurrentTime;

        // A client message goes to the window's owner whatever it selected.
        sent = sendEvent (connection, windowId, False, NoEventMask, &event) != 0;
        // Waits until the server has processed the request, before the connection closes. The
        // result still comes from sendEvent alone.
        sync (connection, False);
    }

    closeDisplay (connection);
    return sent;
}

// The first call decides for the whole process: concurrent callers wait for it, and a failed
// attempt is remembered as false, not retried.
bool DisplayServer::prepare()
{
    static std::once_flag once;
    static bool prepared = false;
    std::call_once (once, []
                    { prepared = internProtocolNames(); });
    return prepared;
}
} // namespace kestro::platform
