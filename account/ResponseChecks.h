#pragma once

#include <juce_core/juce_core.h>

// The two readers of a web API response's "ok", "success" and "message", shared by the
// account code and the backend's download job.
namespace backend
{
/** True when the response is not an object, or its "ok" reads false, or its "success" reads false. */
bool isFailureResponse (const juce::var& response);

/** The response's "message" as trimmed text when present and not empty, else the fallback. */
juce::String responseMessageOr (const juce::var& response, const juce::String& fallback);
} // namespace backend
