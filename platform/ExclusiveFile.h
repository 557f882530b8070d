#pragma once

#include <juce_core/juce_core.h>

namespace kestro::platform
{
enum class CreateResult
{
    created,
    alreadyExists,
    failed
};

/** Creates an empty file that did not exist before (O_EXCL, no link followed), so two writers
    can never end up sharing one file. The parent folder must exist. */
CreateResult createFileExclusively (const juce::File& file, int mode);
} // namespace kestro::platform
