/*
 * Builds a network namespace with the ip program and joins it to the current one by a veth pair.
 * The constructor derives names and addresses from the process id, then runs its steps in order
 * and stops at the first failure, whose text stays in problem. Once problem is set, runInside and
 * forgetConnectionsSoFar do nothing and return false. The destructor deletes the namespace
 * whenever it was added, even if a later step failed.
 */
#include "SiteNamespace.h"

#include "Peer.h"
#include "Subprocess.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

namespace kestro::test
{
namespace
{
    const juce::String namePrefix { "kestro-site-" };

    // Gives an absolute path because Subprocess accepts no other; empty when none of the
    // candidates exists.
    juce::String ipProgram()
    {
        for (const auto* path : { "/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip" })
            if (juce::File (path).existsAsFile())
                return path;

        return {};
    }

    /** Namespaces left by runs killed before their cleanup. */
    void removeThoseOfEndedRuns (const juce::String& program)
    {
        for (const auto& entry : juce::File ("/run/netns").findChildFiles (juce::File::findFiles, false, namePrefix + "*"))
        {
            // "kestro-site-1234" gives 1234. A name without a number gives 0 and is skipped, since
            // kill with 0 would address the caller's own process group.
            const auto pid = entry.getFileName().fromFirstOccurrenceOf (namePrefix, false, false).getIntValue();

            // Signal 0 only asks whether the process exists. ESRCH means it does not; another
            // error, such as EPERM, means it does, so its namespace is left alone.
            if (pid > 0 && ::kill (pid, 0) != 0 && errno == ESRCH)
                Subprocess::run ({ program, "netns", "del", entry.getFileName() }, 10000);
        }
    }
} // namespace

SiteNamespace::SiteNamespace()
{
    const auto pid = (juce::uint32)::getpid();
    name = namePrefix + juce::String (pid);
    // In hex, a 32-bit id needs at most eight digits, so the name has at most 11 characters,
    // within the 15 Linux allows for a device.
    hostDevice = "ksh" + juce::String::toHexString ((juce::int64) pid);
    siteDevice = "kss" + juce::String::toHexString ((juce::int64) pid);
    block = (198u << 24) | (18u << 16) | ((pid % 16384u) << 3);

    if (! isRoot())
    {
        problem = "network namespaces need root";
        return;
    }

    const auto program = ipProgram();

    if (program.isEmpty())
    {
        problem = "iproute2's ip is not installed";
        return;
    }

    removeThoseOfEndedRuns (program);

    if (! ip ({ "netns", "add", name }))
        return;

    // Set before the remaining steps, so that the destructor removes the namespace if one of them
    // fails.
    made = true;

    // The site answers whatever address this side comes from; this side reaches it through the pair.
    const juce::StringArray steps[] = {
        { "link", "add", hostDevice, "type", "veth", "peer", "name", siteDevice, "netns", name },
        { "addr", "add", address (host) + "/32", "dev", hostDevice },
        { "link", "set", hostDevice, "up" },
        { "route", "add", getSiteAddress() + "/32", "dev", hostDevice },
        { "-n", name, "addr", "add", getSiteAddress() + "/32", "dev", siteDevice },
        { "-n", name, "link", "set", siteDevice, "up" },
        { "-n", name, "link", "set", "lo", "up" },
        { "-n", name, "route", "add", "default", "dev", siteDevice },
    };

    // The order matters: a device has to exist and be up before the kernel takes a route over it.
    for (const auto& step : steps)
        if (! ip (step))
            return;
}

SiteNamespace::~SiteNamespace()
{
    // The pair goes with the namespace that holds one of its ends.
    if (made)
        Subprocess::run ({ ipProgram(), "netns", "del", name }, 10000);
}

juce::String SiteNamespace::address (int hostNumber) const
{
    // The block's low three bits are zero, so adding a host number up to 7 stays inside it.
    const auto a = block + (juce::uint32) hostNumber;
    return juce::String (a >> 24) + "." + juce::String ((a >> 16) & 255) + "." + juce::String ((a >> 8) & 255) + "." + juce::String (a & 255);
}

bool SiteNamespace::ip (const juce::StringArray& arguments)
{
    auto command = arguments;
    command.insert (0, ipProgram());
    const auto run = Subprocess::run (command, 10000);

    if (run.ended && run.exitCode == 0)
        return true;

    // Keeps the first failure only.
    if (problem.isEmpty())
        problem = "ip " + arguments.joinIntoString (" ") + ": " + run.output.trim();

    return false;
}

bool SiteNamespace::runInside (const std::function<void()>& work) const
{
    if (problem.isNotEmpty())
        return false;

    bool entered = false;

    // A thread's network namespace is its own: the test's other threads stay where they are.
    std::thread inside ([&]
                        {
                            // The descriptor is needed just for setns; the thread stays in the
                            // namespace after it is closed.
                            const auto fd = ::open (("/run/netns/" + name).toRawUTF8(), O_RDONLY | O_CLOEXEC);
                            entered = fd >= 0 && ::setns (fd, CLONE_NEWNET) == 0;

                            if (fd >= 0)
                                ::close (fd);

                            if (entered)
                                work(); });
    // The join makes it valid to read entered and whatever work wrote through its captures. True
    // means that work ran, not that it succeeded.
    inside.join();
    return entered;
}

bool SiteNamespace::forgetConnectionsSoFar()
{
    // Host 7 is the site, so this side can move from 1 up to 6, five times in all; after that the
    // call returns false.
    if (problem.isNotEmpty() || host + 1 >= siteHost)
        return false;

    // Without forwarding, what the site sends to the old address now ends here unanswered.
    const auto old = address (host);
    ++host;
    // The new address is added before the old one is deleted, so the device is not left without
    // one in between.
    return ip ({ "addr", "add", address (host) + "/32", "dev", hostDevice }) && ip ({ "addr", "del", old + "/32", "dev", hostDevice });
}
} // namespace kestro::test
