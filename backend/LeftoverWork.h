#pragma once

#include "platform/FileLock.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace backend
{
/** What a job writes before its work is complete (a download still arriving, an unpacked
    archive), and the scan worker's pipes, and their removal once no running job or program owns
    them. The owner holds an advisory lock on such a file or folder while it works; a program
    that dies releases it, so what a killed program left is found at the next start. */
struct LeftoverWork
{
    /** The ending of a download still being written, beside the name it gets when complete. */
    static const juce::String partialSuffix;

    /** The mode a download is written with; its lock asks the same, so a look at it changes none. */
    static constexpr int partialFileMode = 0644;

    /** The mode of the lock file beside an owned folder. */
    static constexpr int ownerLockMode = 0600;

    /** Where a download for target is written until it is complete. */
    static juce::File partialFileFor (const juce::File& target);

    /** The lock file that says a job or program owns a folder (an extraction, a scan's pipes). */
    static juce::File ownerLockFor (const juce::File& extractionFolder);

    /** Locks, then creates, a folder that must not exist yet: the lock, held as long as the folder
        is in use, or null (and nothing left behind) when either step failed. */
    static std::unique_ptr<kestro::platform::FileLock> createOwnedFolder (const juce::File& folder);

    /** Removes the partial downloads in these folders, and the extraction folders and scan
        pipe folders nothing running owns; returns what it removed. */
    static juce::Array<juce::File> removeUnowned (const juce::Array<juce::File>& downloadFolders);
};
} // namespace backend
