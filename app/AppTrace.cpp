#include "app/AppTrace.h"

void appTrace ([[maybe_unused]] const juce::String& line)
{
#if KESTRO_TEST_HOOKS
    const auto path = juce::SystemStats::getEnvironmentVariable ("KESTRO_TEST_TRACE", {});

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    juce::File (path).appendText (juce::String (juce::Time::currentTimeMillis()) + " " + line + "\n", false, false, "\n");
#endif
}
