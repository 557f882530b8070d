#pragma once

#include "service/PathPolicy.h"

#include <functional>

namespace backend::installer
{
/** One installer's own folder in staging, removed again when it goes. Made and used only
        through the staging folder's descriptor: a folder above it swapped for a link can't
        move what is staged, or what runs, elsewhere.
    */
class StagedInstaller
{
public:
    explicit StagedInstaller (const PathPolicy& policy);
    ~StagedInstaller();

    /** Copies the installer and the files beside it (its own folder's top level, as the
            caller may reach them), so it runs as it would in place. Nothing is copied when
            they come to more than maxStagedBytes or to more than the staging file system has
            free; no file is copied beyond the size it had then. shouldStop is asked as the
            copy goes; a stop abandons it.
        */
    juce::Result stage (const kestro::platform::SafeFs::Location& source,
                        const PathPolicy::Resolved& where,
                        const std::function<bool()>& shouldStop = nullptr);

    /** The staged installer and its folder, named through the open folder. */
    juce::File file() const { return kestro::platform::SafeFs::pathThrough (folder, name); }
    juce::File workingFolder() const { return kestro::platform::SafeFs::pathThrough (folder); }

    /** What the staged installer is: the SHA-256 of its bytes, in lower-case hex. */
    const juce::String& identity() const noexcept { return identityHex; }

    /** The most one installer and the files beside it may come to. */
    static constexpr juce::int64 maxStagedBytes = (juce::int64) 16 << 30;

private:
    const PathPolicy& policy;
    kestro::platform::SafeFs::Location own;
    kestro::platform::SafeFs::Fd folder;
    juce::String name;
    juce::String identityHex;

    JUCE_DECLARE_NON_COPYABLE (StagedInstaller)
};
} // namespace backend::installer
