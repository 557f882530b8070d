#include "platform/Launcher.h"

#include "platform/ProcessRunner.h"

#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace kestro::platform
{
namespace
{
    std::mutex hookLock;
    Launcher::Hook hook;

    juce::File findOnPath (const juce::String& name)
    {
        const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});

        for (const auto& dir : juce::StringArray::fromTokens (path, ":", {}))
        {
            // An empty or relative entry would search the working folder: never.
            if (! juce::File::isAbsolutePath (dir))
                continue;

            const auto candidate = juce::File (dir).getChildFile (name);
            if (candidate.existsAsFile() && candidate.hasReadAccess() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate;
        }

        return {};
    }

    bool start (const juce::String& argument)
    {
        {
            const std::lock_guard<std::mutex> lock (hookLock);
            if (hook)
                return hook (argument);
        }

        const auto opener = findOnPath ("xdg-open");
        if (opener == juce::File())
        {
            juce::Logger::writeToLog ("Launcher: xdg-open not found on PATH; cannot open " + argument);
            return false;
        }

        auto runner = std::make_unique<ProcessRunner>();
        if (const int error = runner->start (opener, { "xdg-open", argument }); error != 0)
        {
            juce::Logger::writeToLog ("Launcher: starting " + opener.getFullPathName() + " failed: " + juce::String (std::strerror (error)));
            return false;
        }

        // The opener usually hands over to the browser and exits; reap it off the message thread.
        std::thread ([r = std::move (runner)]() mutable { r->waitForExit (0xFFFFFFFF); }).detach();
        return true;
    }
} // namespace

bool Launcher::isAcceptableUrl (const juce::String& url)
{
    // Only characters a URL may carry; callers percent-encode the rest. Characters a shell acts on
    // are refused as well, although no shell runs, so such text never reaches the opener.
    static const juce::String allowed ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                       "-._~:/?#[]@!&*+,;=%");
    if (url.isEmpty() || ! url.containsOnly (allowed))
        return false;

    const auto lower = url.toLowerCase();
    juce::String rest;
    if (lower.startsWith ("https://"))
        rest = url.substring (8);
    else if (lower.startsWith ("http://"))
        rest = url.substring (7);
    else
        return false;

    const auto authority = rest.upToFirstOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    const auto hostAndPort = authority.fromLastOccurrenceOf ("@", false, false);
    const auto host = hostAndPort.startsWithChar ('[') ? hostAndPort.upToFirstOccurrenceOf ("]", false, false).substring (1)
                                                       : hostAndPort.upToFirstOccurrenceOf (":", false, false);
    return host.isNotEmpty();
}

bool Launcher::openUrl (const juce::String& url)
{
    if (! isAcceptableUrl (url))
    {
        juce::Logger::writeToLog ("Launcher: refused to open an address that is not a plain http(s) URL");
        return false;
    }

    return start (url);
}

bool Launcher::revealFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || ! folder.exists())
    {
        juce::Logger::writeToLog ("Launcher: no such folder to reveal: " + path);
        return false;
    }

    const auto target = folder.isDirectory() ? folder : folder.getParentDirectory();

    // A leading "-" would read as an option to the opener; an absolute path never has one.
    return start (target.getFullPathName());
}

void Launcher::setHookForTests (Hook newHook)
{
    const std::lock_guard<std::mutex> lock (hookLock);
    hook = std::move (newHook);
}
} // namespace kestro::platform
