#include "service/StagedInstaller.h"

#include "platform/Sha256.h"

#include <atomic>

namespace backend::installer
{
using kestro::platform::SafeFs;

namespace
{
    /** What the stagings under way still mean to write, each counted whole until its copy is
            done: two at once can't both count on the same free space.
        */
    std::atomic<juce::int64> bytesBeingStaged { 0 };
} // namespace

StagedInstaller::StagedInstaller (const PathPolicy& p)
    : policy (p)
{
}

StagedInstaller::~StagedInstaller()
{
    if (own.parent.isValid())
        SafeFs::removeRecursively (own);
}

juce::Result StagedInstaller::stage (const SafeFs::Location& source, const PathPolicy::Resolved& where, const std::function<bool()>& shouldStop)
{
    const auto& staging = policy.getStagingFolder();

    if (! staging.isValid())
        return juce::Result::fail ("No private staging folder: " + policy.getRoots().stagingFolder.getFullPathName());

    const bool callersArea = where.area == PathPolicy::peerArea;
    const auto owner = where.areaOwner;
    const auto sourceFolder = source.path.getParentDirectory();
    const auto beside = SafeFs::filesOfFolder (source.parent, [&] (const juce::String& entry, const SafeFs::Node& node)
                                               { return entry != source.name && (! callersArea || (node.uid == owner && node.links == 1)); });

    // Sizes as the files show them now (a sparse file shows all it would take once copied);
    // the copies are held to them.
    juce::int64 total = 0;
    auto fits = [&total] (juce::int64 size)
    {
        if (size < 0 || size > maxStagedBytes - total)
            return false;

        total += size;
        return true;
    };

    bool withinBound = fits (source.node.size);

    for (const auto& file : beside)
        withinBound = withinBound && fits (file.node.size);

    if (! withinBound)
        return juce::Result::fail ("More than " + juce::String (maxStagedBytes) + " bytes in " + sourceFolder.getFullPathName());

    const auto takenByOthers = bytesBeingStaged.fetch_add (total);
    const juce::ScopeGuard copied { [total]
                                    { bytesBeingStaged -= total; } };
    const auto free = SafeFs::freeBytesIn (staging);

    if (free < 0 || total > free - takenByOthers)
        return juce::Result::fail ("Not enough free space to stage the installer: " + juce::String (total) + " bytes needed, "
                                   + juce::String (juce::jmax ((juce::int64) 0, free - takenByOthers)) + " free");

    const auto uid = policy.getRoots().serviceUid;
    auto result = SafeFs::makeFolderBeside (staging, policy.getRoots().stagingFolder, 0700, uid, -1, own);

    if (result.failed())
        return result;

    folder = SafeFs::openFolder (own);

    if (! folder.isValid())
        return juce::Result::fail ("Cannot open " + own.path.getFullPathName());

    // The identity comes from the very bytes written to the copy, as they pass: the copy is
    // never read a second time.
    name = source.name;
    kestro::platform::Sha256 digest;
    result = SafeFs::copyFileInto (
        source, folder, source.name, 0700, uid, -1, shouldStop, [&digest] (const void* data, size_t size)
        { digest.update (data, size); },
        source.node.size);

    if (result.failed())
        return result;

    identityHex = digest.finishAsHex();

    if (identityHex.isEmpty())
        return juce::Result::fail ("Cannot compute the SHA-256 of " + source.path.getFullPathName());

    for (const auto& file : beside)
    {
        // Held to the file as it was listed and taken: the copy opens only that very one.
        auto location = SafeFs::childOf (source.parent, sourceFolder, file.name);
        location.node = file.node;
        const int mode = (file.node.mode & 0111) != 0 ? 0700 : 0600;

        if (result = SafeFs::copyFileInto (location, folder, file.name, mode, uid, -1, shouldStop, nullptr, file.node.size); result.failed())
            return result;
    }

    return juce::Result::ok();
}

} // namespace backend::installer
