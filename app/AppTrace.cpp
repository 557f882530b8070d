#include "app/AppTrace.h"

namespace
{
#if KESTRO_TEST_HOOKS
juce::CriticalSection traceLock;
juce::String currentStep;

void appendLine (const juce::String& line, bool isStep)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("KESTRO_TEST_TRACE", {});

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    const juce::ScopedLock sl (traceLock);
    juce::File (path).appendText (juce::String (juce::Time::currentTimeMillis()) + " " + line + "\n", false, false, "\n");

    if (isStep)
        currentStep = line;
}
#endif
} // namespace

void appTrace ([[maybe_unused]] const juce::String& line)
{
#if KESTRO_TEST_HOOKS
    appendLine (line, true);
#endif
}

void appTraceNote ([[maybe_unused]] const juce::String& line)
{
#if KESTRO_TEST_HOOKS
    appendLine (line, false);
#endif
}

juce::String appTraceStep()
{
#if KESTRO_TEST_HOOKS
    const juce::ScopedLock sl (traceLock);
    return currentStep;
#else
    return {};
#endif
}
