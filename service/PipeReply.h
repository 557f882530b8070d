#pragma once

#include "shared/PipeProtocol.h"

namespace backend::installer
{
/** The answer to one request: a status and an optional text for people. */
struct PipeReply
{
    juce::uint32 status = static_cast<juce::uint32> (PipeStatus::ok);
    juce::String text;

    static PipeReply ok() { return {}; }

    static PipeReply with (PipeStatus status, const juce::String& text = {})
    {
        return { static_cast<juce::uint32> (status), text };
    }
};
} // namespace backend::installer
