#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keeps a window's backing image from one paint to the next through a reader's pause.

    The toolkit's Linux window lets its image go after three seconds without a paint and makes a
    new one at the next: fresh shared memory the kernel maps a page at a time as the paint fills
    it. A user who stops to read and then scrolls would wait for that in the scroll's first
    frame (over 20 ms at 1265 x 900). A one-pixel paint every two seconds keeps the image in use,
    for as long after the window's last mouse input as a reader's pause lasts: a window left
    alone longer lets its image go, and the program rests without a timer. */
class WindowImageKeeper : private juce::Timer,
                          private juce::MouseListener
{
public:
    static constexpr int defaultKeepForMs = 30000;

    WindowImageKeeper (juce::Component& window, int keepForMs = defaultKeepForMs);
    ~WindowImageKeeper() override;

private:
    void timerCallback() override;

    void mouseMove (const juce::MouseEvent&) override { keep(); }
    void mouseEnter (const juce::MouseEvent&) override { keep(); }
    void mouseDown (const juce::MouseEvent&) override { keep(); }
    void mouseDrag (const juce::MouseEvent&) override { keep(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { keep(); }

    void keep();

    juce::Component& window;
    const int keepForMs;
    juce::uint32 lastInput = 0;

    JUCE_DECLARE_NON_COPYABLE (WindowImageKeeper)
};
