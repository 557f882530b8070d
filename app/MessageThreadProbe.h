#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** How long the message thread stops answering, for benchmarks of the running program: a
    thread of its own posts one message at a time, a few milliseconds after the last one ran,
    and each that waits longer than a frame is noted in the trace (appTraceNote) as
    "stall <ms> ms from '<step when posted>' to '<step when it ran>'"; the first, posted while
    the program is being made, notes when the message loop began to run ("message loop running
    after <ms> ms"). Only builds with test hooks make one, and only when KESTRO_STALL_PROBE is
    set beside the trace. */
class MessageThreadProbe : private juce::Thread
{
public:
    /** A running probe when the build and the environment ask for one, nullptr otherwise. */
    static std::unique_ptr<MessageThreadProbe> startIfAsked();

    ~MessageThreadProbe() override;

    /** The longest wait of a message that is still noted as answering in time. */
    static constexpr double frameMs = 16.0;

private:
    MessageThreadProbe();
    void run() override;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadProbe)
};
