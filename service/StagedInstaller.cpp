#include "service/StagedInstaller.h"

#include "platform/Sha256.h"

namespace backend::installer
{
using kestro::platform::SafeFs;

StagedInstaller::StagedInstaller (const PathPolicy& p)
    : policy (p)
{
}

StagedInstaller::~StagedInstaller()
{
    if (own.parent.isValid())
        SafeFs::removeRecursively (own);
}

juce::Result StagedInstaller::stage (const SafeFs::Location& source, const PathPolicy::Resolved& where)
{
    const auto& staging = policy.getStagingFolder();

    if (! staging.isValid())
        return juce::Result::fail ("No private staging folder: " + policy.getRoots().stagingFolder.getFullPathName());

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
    result = SafeFs::copyFileInto (source, folder, source.name, 0700, uid, -1, nullptr, [&digest] (const void* data, size_t size)
                                   { digest.update (data, size); });

    if (result.failed())
        return result;

    identityHex = digest.finishAsHex();

    if (identityHex.isEmpty())
        return juce::Result::fail ("Cannot compute the SHA-256 of " + source.path.getFullPathName());

    const bool callersArea = where.area == PathPolicy::peerArea;
    const auto owner = where.areaOwner;

    return SafeFs::copyFilesOfFolder (
        source.parent, source.path.getParentDirectory(), folder, uid, -1, [&] (const juce::String& entry, const SafeFs::Node& node)
        { return entry != source.name && (! callersArea || (node.uid == owner && node.links == 1)); },
        maxStagedBytes);
}

} // namespace backend::installer
