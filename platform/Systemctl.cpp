/*
 * Finds systemctl, runs it to its end or to a time limit, and hands back its exit code and text.
 * Each run looks the program up again on the caller's PATH but gives the child a fixed
 * environment. A failure before the exit code is known leaves ran false and puts the reason into
 * output, so callers can log one field in every case.
 */
#include "platform/Systemctl.h"

#include "platform/FileDescriptor.h"
#include "platform/ProcessRunner.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace kestro::platform
{
namespace
{
    constexpr size_t maxOutputBytes = 65536;
} // namespace

juce::File Systemctl::find()
{
    const char* path = getenv ("PATH");
    juce::StringArray folders;
    folders.addTokens (path != nullptr ? juce::String::fromUTF8 (path) : juce::String ("/usr/sbin:/usr/bin:/sbin:/bin"), ":", {});

    // A relative entry would make the caller's current folder decide what root runs.
    for (const auto& folder : folders)
    {
        if (! juce::File::isAbsolutePath (folder))
            continue;

        const auto candidate = juce::File (folder).getChildFile ("systemctl");

        // A folder can pass the X_OK test as well, hence the second check for a regular file.
        if (::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0 && candidate.existsAsFile())
            return candidate;
    }

    return {};
}

Systemctl::Reply Systemctl::run (const juce::StringArray& arguments, int timeoutMs)
{
    Reply reply;
    const auto executable = find();

    if (executable == juce::File())
    {
        reply.output = "systemctl was not found on PATH";
        return reply;
    }

    // An anonymous file takes the output: no pipe to drain while waiting.
    FileDescriptor output (::memfd_create ("systemctl-output", MFD_CLOEXEC));

    if (! output.isValid())
    {
        reply.output = "no file for the output of systemctl";
        return reply;
    }

    juce::StringArray argv { executable.getFullPathName() };
    argv.addArray (arguments);

    ProcessRunner::Launch launch;
    launch.replaceEnvironment = true;
    // The fixed locale and the switched-off colours keep the output the same for every caller,
    // which the parsing of properties relies on.
    launch.environment = { "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8", "SYSTEMD_PAGER=", "SYSTEMD_COLORS=0" };
    launch.workingFolder = juce::File ("/");
    launch.outputDescriptor = output.get();

    ProcessRunner runner;

    if (const auto error = runner.start (executable, argv, launch); error != 0)
    {
        reply.output = "systemctl could not be started: " + juce::String (strerror (error));
        return reply;
    }

    if (runner.waitForExit ((juce::uint32) timeoutMs) != ProcessRunner::WaitResult::exited)
    {
        // The child must be ended and reaped before returning, as nobody else waits for it. The
        // default of 180000 ms is reported as 180 s.
        runner.terminateAndReap();
        reply.output = "systemctl took longer than " + juce::String (timeoutMs / 1000) + " s";
        return reply;
    }

    reply.ran = true;
    reply.exitCode = runner.getExitCode();

    juce::HeapBlock<char> bytes (maxOutputBytes);
    // pread starts at offset 0 wherever the writing has left the file position. Output beyond
    // maxOutputBytes is cut off without an error.
    const auto got = ::pread (output.get(), bytes.get(), maxOutputBytes, 0);
    reply.output = got > 0 ? juce::String::fromUTF8 (bytes.get(), (int) got) : juce::String();
    return reply;
}

juce::StringPairArray Systemctl::parseProperties (const juce::String& output)
{
    juce::StringPairArray properties;
    juce::StringArray lines;
    lines.addLines (output);

    // Only the first equals sign separates, so A=b=c gives the key A and the value b=c. A repeated
    // key keeps its last value.
    for (const auto& line : lines)
        if (line.containsChar ('='))
            properties.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

    return properties;
}
} // namespace kestro::platform
