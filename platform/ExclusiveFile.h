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

/** Renames a file within its file system only when nothing has the new name (no file is ever
    replaced): created when moved, alreadyExists when the name is taken. */
CreateResult moveExclusively (const juce::File& from, const juce::File& to);
} // namespace kestro::platform
