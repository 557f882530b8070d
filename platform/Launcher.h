#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kestro::platform
{
/** Opens web addresses in the desktop's browser and folders in its file manager by starting
    `xdg-open` from PATH with the text as its one argument: no shell ever sees the text.
    Both return false and write a log line on bad input, a missing opener or a failed start.
*/
struct Launcher
{
    /** http or https, with a host, and no blanks or control characters anywhere. */
    static bool openUrl (const juce::String& url);

    /** An absolute path that exists; a file reveals the folder holding it. */
    static bool revealFolder (const juce::File& folder);

    /** Whether the text is an address openUrl accepts. */
    static bool isAcceptableUrl (const juce::String& url);

    /** Receives the opener's argument instead of starting anything (null: normal behaviour).
        Called only for accepted input; its result is the launcher's result.
    */
    using Hook = std::function<bool (const juce::String& argument)>;
    static void setHookForTests (Hook hook);
};
} // namespace kestro::platform
