#pragma once

#include <functional>

namespace kestro::test
{
    /** Runs the JUCE message loop (the test's own thread) until pred() holds or the time is up.
        Returns pred()'s last value. */
    bool pumpUntil (const std::function<bool()>& pred, int timeoutMs = 5000);

    /** Runs the message loop for a short while, for "nothing arrives" checks. */
    void pumpFor (int ms);
} // namespace kestro::test
