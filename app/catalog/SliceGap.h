#pragma once

#include <juce_core/juce_core.h>

/** Keeps a message-loop timer's slices of work apart. JUCE hands every message queued meanwhile
    over in one go, a due timer's next call among them, so slices called back to back would keep
    the window's input waiting for all of them; a call too soon after the last slice does nothing
    and leaves the loop to the window until a later call. */
class SliceGap
{
public:
    explicit SliceGap (double minimumGapMs) noexcept : gapMs (minimumGapMs) {}

    /** Whether a slice may run now. */
    bool isOpen() const noexcept { return juce::Time::getMillisecondCounterHiRes() - lastEndMs >= gapMs; }

    /** Call when a slice ends. */
    void sliceEnded() noexcept { lastEndMs = juce::Time::getMillisecondCounterHiRes(); }

private:
    double gapMs;
    double lastEndMs = 0.0;
};
