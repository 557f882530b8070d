#pragma once

#include <functional>

namespace kestro::test
{
    /** How long a test waits for an event before it takes the wait for a hang: far more than a
        busy machine running a sanitizer build needs, within the test's own time limit. */
    constexpr int hangMs = 60000;

    /** Runs the JUCE message loop (the test's own thread) until pred() holds or the time is up.
        Returns pred()'s last value. */
    bool pumpUntil (const std::function<bool()>& pred, int timeoutMs = 5000);

    /** Runs the message loop for a short while, for "nothing arrives" checks. */
    void pumpFor (int ms);

    /** One turn of the loop: what was ready when it looked is called, once each. */
    void oneTurn();
} // namespace kestro::test
