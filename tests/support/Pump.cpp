/*
 * Runs the JUCE message loop in slices of about 10 ms, checking a condition or the clock between
 * them, so callbacks still arrive while a test waits.
 */
#include "support/Pump.h"

#include <juce_events/juce_events.h>

namespace kestro::test
{
    bool pumpUntil (const std::function<bool()>& pred, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! pred())
        {
            // Asked once more at the deadline, as pred may have turned true since the loop's
            // check.
            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                return pred();

            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        return true;
    }

    void pumpFor (int ms)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + ms;

        while (juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    void oneTurn()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    }
} // namespace kestro::test
