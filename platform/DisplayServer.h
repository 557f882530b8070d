#pragma once

namespace kestro::platform
{
/** What a program that opens windows needs from the display server before its first window.

    A bare X server without a window manager (Xvfb in tests and CI) knows none of the
    window-manager protocol names until some client asks for them, and the GUI toolkit sets its
    window's protocol list under a name it only looks up, never creates: the server then refuses
    the request with BadAtom and the program dies. prepare() creates those names on a connection
    of its own that stays open, because a server whose last client leaves resets and forgets
    them. Call it once, before the first window; it does nothing without a reachable display.
*/
struct DisplayServer
{
    /** True when the names are known to the display server now. */
    static bool prepare();

    /** Asks a top-level window of another program to close, as a window manager's close button
        does (the WM_DELETE_WINDOW message), for tests that drive a program on a bare X server.
        True when the request was delivered to the display server. */
    static bool askToClose (unsigned long windowId);
};
} // namespace kestro::platform
