#include "app/WindowImageKeeper.h"

WindowImageKeeper::WindowImageKeeper (juce::Component& w, int keepFor) : window (w), keepForMs (keepFor)
{
    window.addMouseListener (this, true);
    keep();
}

WindowImageKeeper::~WindowImageKeeper()
{
    stopTimer();
    window.removeMouseListener (this);
}

void WindowImageKeeper::keep()
{
    lastInput = juce::Time::getMillisecondCounter();

    // Well inside the three seconds, so a late timer still comes in time.
    if (! isTimerRunning())
        startTimer (2000);
}

void WindowImageKeeper::timerCallback()
{
    if (juce::Time::getMillisecondCounter() - lastInput > (juce::uint32) keepForMs)
    {
        stopTimer();
        return;
    }

    // Its own flag and peer only: whether the window is showing would ask the display server.
    if (window.isVisible() && window.getPeer() != nullptr && ! window.getBounds().isEmpty())
        window.repaint (window.getWidth() - 1, window.getHeight() - 1, 1, 1);
}
