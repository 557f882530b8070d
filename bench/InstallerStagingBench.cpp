// Stages a large installer as the service does before it runs one (its private copy and the
// identity it is known by) and, in the same run, round by round, copies it with `cp` and hashes
// the copy with `sha256sum`. Prints the median of each and their ratio (ours / cp + sha256sum:
// at most 1.2 is the goal). The page cache is written out between runs, outside the timing, so
// no run pays for the one before.
//
//   bench_InstallerStagingBench [megabytes=1024] [rounds=5]
//   bench_InstallerStagingBench --once <installer>   stages it once and prints its identity,
//                                                    for timing the whole process from outside
//   bench_InstallerStagingBench --sparse [gib=1024]  a sparse installer of that size (a hole
//                                                    after one line): the processor time of one
//                                                    attempt to stage it, user + system of the
//                                                    thread, and what the attempt answered

#include "platform/Identity.h"
#include "service/StagedInstaller.h"
#include "support/Timing.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using backend::installer::PathPolicy;
using backend::installer::StagedInstaller;
using kestro::platform::SafeFs;

namespace
{
[[noreturn]] void fail (const juce::String& why)
{
    std::fprintf (stderr, "%s\n", why.toRawUTF8());
    std::exit (1);
}

/** A policy whose only folder is a private staging folder below folder. */
PathPolicy::Roots stagingRoots (const juce::File& folder)
{
    PathPolicy::Roots roots;
    roots.serviceFolder = folder.getChildFile ("service");
    roots.stagingFolder = roots.serviceFolder.getChildFile ("staging");
    roots.serviceUid = kestro::platform::Identity::effectiveUserId();
    return roots;
}

/** Stages the installer once; returns its identity. Its staged copy goes with staged. */
juce::String stageOnce (const PathPolicy& policy, const juce::File& installer, std::unique_ptr<StagedInstaller>& staged)
{
    SafeFs::Location source;

    if (SafeFs::locate (installer.getParentDirectory(), installer, nullptr, source).failed() || ! source.node.isRegular)
        fail ("Not a file: " + installer.getFullPathName());

    PathPolicy::Resolved where;
    where.area = PathPolicy::programFiles;
    staged = std::make_unique<StagedInstaller> (policy);

    if (const auto result = staged->stage (source, where); result.failed())
        fail (result.getErrorMessage());

    return staged->identity();
}

juce::String runPeer (const juce::File& installer, const juce::File& copy)
{
    juce::ChildProcess peer;
    const auto script = "cp '" + installer.getFullPathName() + "' '" + copy.getFullPathName() + "' && sha256sum '" + copy.getFullPathName() + "'";

    if (! peer.start (juce::StringArray { "/bin/sh", "-c", script }))
        fail ("could not start cp");

    const auto output = peer.readAllProcessOutput();

    if (! peer.waitForProcessToFinish (-1) || peer.getExitCode() != 0)
        fail ("cp or sha256sum failed: " + output);

    return output.upToFirstOccurrenceOf (" ", false, false);
}

void writeOutCache()
{
    juce::ChildProcess sync;

    if (sync.start (juce::StringArray { "sync" }))
        sync.waitForProcessToFinish (-1);
}

bool writeInstaller (const juce::File& file, juce::int64 bytes)
{
    juce::FileOutputStream out (file);

    if (! out.openedOk())
        return false;

    out.setPosition (0);
    out.truncate();
    juce::Random random (68);
    std::vector<juce::uint64> block ((1 << 20) / sizeof (juce::uint64));

    for (juce::int64 written = 0; written < bytes; written += (juce::int64) (block.size() * sizeof (juce::uint64)))
    {
        for (auto& word : block)
            word = (juce::uint64) random.nextInt64();

        const auto count = std::min<juce::int64> (bytes - written, (juce::int64) (block.size() * sizeof (juce::uint64)));

        if (! out.write (block.data(), (size_t) count))
            return false;
    }

    return out.getStatus().wasOk();
}

/** Stages a sparse installer of gib GiB once: the thread's processor time and the result. */
int stageSparse (juce::int64 gib)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("installer-staging-sparse");
    folder.deleteRecursively();
    const auto installer = folder.getChildFile ("downloads/Setup.exe");

    if (! installer.getParentDirectory().createDirectory() || ! installer.replaceWithText ("#!/bin/sh\nexit 0\n"))
        fail ("could not write " + installer.getFullPathName());

    {
        // One byte at the end; nothing is written before it, which leaves a hole.
        juce::FileOutputStream out (installer);

        if (! out.setPosition ((gib << 30) - 1) || ! out.writeByte (0))
            fail ("could not extend " + installer.getFullPathName());
    }

    PathPolicy policy (stagingRoots (folder));

    if (policy.openRoots().failed())
        fail ("no staging folder in " + folder.getFullPathName());

    SafeFs::Location source;

    if (SafeFs::locate (installer.getParentDirectory(), installer, nullptr, source).failed())
        fail ("Not a file: " + installer.getFullPathName());

    PathPolicy::Resolved where;
    where.area = PathPolicy::programFiles;
    StagedInstaller staged (policy);

    const auto before = kestro::bench::threadCpuMs();
    const auto result = staged.stage (source, where);
    const auto ms = kestro::bench::threadCpuMs() - before;
    std::printf ("%lld GiB sparse installer: %.3f ms of processor time; %s\n",
                 (long long) gib,
                 ms,
                 result.wasOk() ? "staged" : ("refused: " + result.getErrorMessage()).toRawUTF8());
    folder.deleteRecursively();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && juce::String (argv[1]) == "--sparse")
        return stageSparse (argc > 2 ? std::atoll (argv[2]) : 1024);

    if (argc > 2 && juce::String (argv[1]) == "--once")
    {
        const auto installer = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("installer-staging", {});
        PathPolicy policy (stagingRoots (folder));

        if (policy.openRoots().failed())
            fail ("no staging folder in " + folder.getFullPathName());

        std::unique_ptr<StagedInstaller> staged;
        std::printf ("%s\n", stageOnce (policy, installer, staged).toRawUTF8());
        staged.reset();
        folder.deleteRecursively();
        return 0;
    }

    const juce::int64 megabytes = argc > 1 ? std::atoll (argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi (argv[2]) : 5;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("installer-staging-bench");
    folder.deleteRecursively();
    const auto installer = folder.getChildFile ("downloads/Setup.exe");
    const auto copy = folder.getChildFile ("copy/Setup.exe");

    if (! installer.getParentDirectory().createDirectory() || ! copy.getParentDirectory().createDirectory()
        || ! writeInstaller (installer, megabytes * 1024 * 1024))
        fail ("could not write " + installer.getFullPathName());

    PathPolicy policy (stagingRoots (folder));

    if (policy.openRoots().failed())
        fail ("no staging folder in " + folder.getFullPathName());

    std::vector<double> ours, peer, ratios;

    // Rounds interleave the two, so a drift of the machine touches both alike.
    for (int round = 0; round < rounds; ++round)
    {
        writeOutCache();
        std::unique_ptr<StagedInstaller> staged;
        juce::String identity;
        const auto ourSeconds = kestro::bench::timeMs ([&]
                                                       { identity = stageOnce (policy, installer, staged); })
                                / 1000.0;
        staged.reset();

        writeOutCache();
        juce::String peerIdentity;
        const auto peerSeconds = kestro::bench::timeMs ([&]
                                                        { peerIdentity = runPeer (installer, copy); })
                                 / 1000.0;
        copy.deleteFile();

        if (identity != peerIdentity)
            fail ("identities differ: " + identity + " and sha256sum's " + peerIdentity);

        ours.push_back (ourSeconds);
        peer.push_back (peerSeconds);
        ratios.push_back (ourSeconds / peerSeconds);
    }

    std::printf ("%lld MiB installer, %d rounds, medians; ratio = staging and identity / (cp + sha256sum of the copy), at most 1.2 is the goal\n",
                 (long long) megabytes,
                 rounds);
    std::printf ("staging %.3f s, cp + sha256sum %.3f s, ratio %.2f (min %.2f, max %.2f)\n",
                 kestro::bench::median (ours),
                 kestro::bench::median (peer),
                 kestro::bench::median (ratios),
                 *std::min_element (ratios.begin(), ratios.end()),
                 *std::max_element (ratios.begin(), ratios.end()));

    folder.deleteRecursively();
    return 0;
}
