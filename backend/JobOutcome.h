#pragma once

#include <juce_core/juce_core.h>

namespace backend
{
/** How a job ended, as its finished notice tells it. A cancel is the user's own doing, not a
    failure to report, so it is a kind of its own rather than words in the message. */
struct JobOutcome
{
    enum class Kind
    {
        succeeded,
        failed,
        cancelled,
        unknown // nobody can tell how it ended (an install a closed program left running)
    };

    Kind kind = Kind::succeeded;
    juce::String message; // what went wrong, or the cancel's text; empty on success

    static JobOutcome succeeded() { return {}; }
    static JobOutcome failed (const juce::String& text) { return { Kind::failed, text }; }
    static JobOutcome cancelled (const juce::String& text) { return { Kind::cancelled, text }; }
    static JobOutcome unknown (const juce::String& text) { return { Kind::unknown, text }; }

    bool wasOk() const noexcept { return kind == Kind::succeeded; }
    bool wasCancelled() const noexcept { return kind == Kind::cancelled; }
    bool isUnknown() const noexcept { return kind == Kind::unknown; }

    /** A cancel is a failed result too, as the listeners that only read a Result saw it. */
    juce::Result toResult() const { return wasOk() ? juce::Result::ok() : juce::Result::fail (message); }
};
} // namespace backend
