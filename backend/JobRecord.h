#pragma once

#include "backend/StateIds.h"

#include <juce_core/juce_core.h>

namespace backend
{
/** A new job record: {"jobId", "type", "productId", "productName", "state": "queued",
    "progress": 0.0, "createdAt", "updatedAt", "error", "filePath", "formats"}, marked as this
    program's (JobOwner). */
juce::var createJobRecord (const juce::String& type, int productId, const juce::String& productName);

/** Milliseconds since 1970, "-", and a random 64-bit number in lowercase hex. */
juce::String makeJobId();

/** The local time as ISO 8601 text with milliseconds and UTC offset. */
juce::String makeTimeStamp();

/** The chosen plug-in formats of an instrument install as {"vst", "vst3", "au", "aax", "standalone"}. */
template <typename Formats>
juce::var formatsToVar (const Formats& f)
{
    auto* object = new juce::DynamicObject();
    object->setProperty (StateIds::vst, (bool) f.vst);
    object->setProperty (StateIds::vst3, (bool) f.vst3);
    object->setProperty (StateIds::au, (bool) f.au);
    object->setProperty (StateIds::aax, (bool) f.aax);
    object->setProperty (StateIds::standalone, (bool) f.standalone);
    return juce::var (object);
}
} // namespace backend
