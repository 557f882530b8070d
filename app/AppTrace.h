#pragma once

#include <juce_core/juce_core.h>

/** In builds with test hooks, appends one line (time in ms, text) to the file named by
    KESTRO_TEST_TRACE: screen changes, loading messages, dialogs, alerts, sign-in errors and the
    catalog tiles' statuses, which tests of the running program read instead of the pixels.
    The line becomes the program's current step (appStep). Does nothing otherwise. Any thread. */
void appTrace (const juce::String& line);

/** Appends a line as appTrace does without making it the current step: a measurement about
    the steps rather than one of them. */
void appTraceNote (const juce::String& line);

/** Names what the message thread does next, for the message-thread probe, without a line in
    the trace. Does nothing without test hooks. */
void appStep (const juce::String& name);

/** The current step: the last named by appTrace or appStep; empty before the first or without
    test hooks. Any thread. */
juce::String appTraceStep();

/** Of the steps the program went through from sinceMs (Time::getMillisecondCounterHiRes) until
    now, the one it stayed in longest, and for how long. Any thread. */
std::pair<juce::String, double> appLongestStepSince (double sinceMs);
