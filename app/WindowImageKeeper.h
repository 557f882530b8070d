#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps a window's backing image from one paint to the next, however far apart they are.

    The toolkit's Linux window lets its image go after three seconds without a paint and makes a
    new one at the next: fresh shared memory the kernel maps a page at a time as the paint fills
    it. A user who stops to read and then scrolls would wait for that in the scroll's first
    frame (over 20 ms at 1265 x 900). A one-pixel paint every two seconds keeps the image in use. */
class WindowImageKeeper : private juce::Timer
{
public:
    explicit WindowImageKeeper (juce::Component& window);
    ~WindowImageKeeper() override;

private:
    void timerCallback() override;

    juce::Component& window;

    JUCE_DECLARE_NON_COPYABLE (WindowImageKeeper)
};
