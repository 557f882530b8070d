#pragma once

#include <juce_core/juce_core.h>

/** In builds with test hooks, appends one line (time in ms, text) to the file named by
    KESTRO_TEST_TRACE: screen changes, loading messages, dialogs, alerts, sign-in errors and the
    catalog tiles' statuses, which tests of the running program read instead of the pixels. Does nothing otherwise.
    Message thread only. */
void appTrace (const juce::String& line);
