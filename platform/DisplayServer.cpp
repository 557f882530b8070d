#include "platform/DisplayServer.h"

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

    // Kept open for the life of the process on purpose (see the header).
    void* keptConnection = nullptr;

    bool internProtocolNames()
    {
        const char* const display = std::getenv ("DISPLAY");

        if (display == nullptr || *display == 0)
            return false;

        void* const library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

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
        constexpr int count = (int) (sizeof (names) / sizeof (names[0]));
        unsigned long atoms[count] = {};

        // A round trip: when it returns the server has created every name.
        return internAtoms (keptConnection, names, count, 0 /* create missing names */, atoms) != 0;
    }
} // namespace

bool DisplayServer::prepare()
{
    static std::once_flag once;
    static bool prepared = false;
    std::call_once (once, []
                    { prepared = internProtocolNames(); });
    return prepared;
}
} // namespace kestro::platform
