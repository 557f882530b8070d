#include "service/StagedInstaller.h"

#include <juce_cryptography/juce_cryptography.h>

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

    name = source.name;
    result = SafeFs::copyFileInto (source, folder, source.name, 0700, uid, -1);

    if (result.failed())
        return result;

    identityHex = juce::SHA256 (file()).toHexString();

    const bool callersArea = where.area == PathPolicy::peerArea;
    const auto owner = where.areaOwner;

    return SafeFs::copyFilesOfFolder (
        source.parent, source.path.getParentDirectory(), folder, uid, -1, [&] (const juce::String& entry, const SafeFs::Node& node)
        { return entry != source.name && (! callersArea || (node.uid == owner && node.links == 1)); },
        maxStagedBytes);
}

} // namespace backend::installer
