#include "app/WindowImageKeeper.h"

WindowImageKeeper::WindowImageKeeper (juce::Component& w) : window (w)
{
    // Well inside the three seconds, so a late timer still comes in time.
    startTimer (2000);
}

WindowImageKeeper::~WindowImageKeeper()
{
    stopTimer();
}

void WindowImageKeeper::timerCallback()
{
    // Its own flag and peer only: whether the window is showing would ask the display server.
    if (window.isVisible() && window.getPeer() != nullptr && ! window.getBounds().isEmpty())
        window.repaint (window.getWidth() - 1, window.getHeight() - 1, 1, 1);
}
