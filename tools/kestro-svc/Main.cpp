// kestro-svc: manual control of the machine's service manager: systemd where it runs the
// machine, our local manager otherwise and in sandbox mode. Every command first prints
// "MANAGER: systemd" or "MANAGER: local".
//
//   kestro-svc create NAME --display TEXT --command TEXT [--start auto|demand]
//   kestro-svc description NAME TEXT
//   kestro-svc query NAME          prints STATE: and PID:
//   kestro-svc qc NAME             prints the stored configuration
//   kestro-svc start NAME
//   kestro-svc stop NAME [--wait SECONDS]   (default 10)
//   kestro-svc delete NAME
//   kestro-svc boot                starts every auto-start service (systemd does that itself)
//
// The exit code is the error number (as the shell sees it, modulo 256); a failure also
// prints one line on stderr with the full number. Honours KESTRO_SANDBOX.

#include "platform/Folders.h"
#include "platform/ServiceManager.h"

#include <iostream>

using kestro::platform::ServiceManager;

namespace
{
constexpr int usageError = 87;
constexpr int stopTimedOut = 1053;

int usage()
{
    std::cerr << "usage: kestro-svc create NAME --display TEXT --command TEXT [--start auto|demand]\n"
                 "       kestro-svc description NAME TEXT | query NAME | qc NAME | start NAME\n"
                 "       kestro-svc stop NAME [--wait SECONDS] | delete NAME | boot\n";
    return usageError;
}

int report (const juce::String& what, int error)
{
    if (error != ServiceManager::ok)
        std::cerr << "kestro-svc: " << what << " failed: error " << error << "\n";

    return error;
}

juce::String option (const juce::StringArray& args, const juce::String& name, const juce::String& fallback)
{
    const int index = args.indexOf (name);
    return index >= 0 && index + 1 < args.size() ? args[index + 1] : fallback;
}

void printStatus (const ServiceManager::Status& status)
{
    std::cout << "STATE: " << ServiceManager::stateName (status.state) << "\n"
              << "PID: " << status.pid << "\n";
}

int stopAndWait (ServiceManager& manager, const juce::String& name, int waitSeconds)
{
    ServiceManager::Status status;

    if (const auto error = manager.stop (name, status); error != ServiceManager::ok)
        return report ("stop " + name, error);

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, waitSeconds) * 1000;

    for (;;)
    {
        if (const auto error = manager.query (name, status); error != ServiceManager::ok)
            return error == ServiceManager::serviceDoesNotExist ? ServiceManager::ok : report ("query " + name, error);

        if (status.state == ServiceManager::State::stopped)
            break;

        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            printStatus (status);
            return report ("waiting for " + name + " to stop", stopTimedOut);
        }

        juce::Thread::sleep (100);
    }

    printStatus (status);
    return ServiceManager::ok;
}
} // namespace

int main (int argc, char* argv[])
{
    if (const auto sandbox = kestro::platform::Folders::checkSandbox(); sandbox.failed())
    {
        std::cerr << "kestro-svc: " << sandbox.getErrorMessage() << "\n";
        return 1;
    }

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.isEmpty())
        return usage();

    const auto command = args[0];
    const auto name = args[1];
    const auto managerObject = ServiceManager::createForThisMachine();
    auto& manager = *managerObject;
    ServiceManager::Status status;

    std::cout << "MANAGER: " << manager.getKindName() << std::endl;

    if (command == "boot" && args.size() == 1)
        return report ("boot", manager.startAutoStartServices());

    if (args.size() < 2)
        return usage();

    if (command == "create")
    {
        ServiceManager::Config config;
        config.name = name;
        config.displayName = option (args, "--display", name);
        config.commandLine = option (args, "--command", {});
        const auto startType = option (args, "--start", "auto");

        if (startType != "auto" && startType != "demand")
            return usage();

        config.autoStart = startType == "auto";

        if (const auto error = manager.connect (ServiceManager::Access::create); error != ServiceManager::ok)
            return report ("create " + name, error);

        return report ("create " + name, manager.create (config));
    }

    if (command == "description" && args.size() == 3)
        return report ("description " + name, manager.setDescription (name, args[2]));

    if (command == "query")
    {
        if (const auto error = manager.query (name, status); error != ServiceManager::ok)
            return report ("query " + name, error);

        printStatus (status);
        return ServiceManager::ok;
    }

    if (command == "qc")
    {
        ServiceManager::Config config;

        if (const auto error = manager.queryConfig (name, config); error != ServiceManager::ok)
            return report ("qc " + name, error);

        std::cout << "SERVICE_NAME: " << config.name << "\n"
                  << "DISPLAY_NAME: " << config.displayName << "\n"
                  << "DESCRIPTION: " << config.description << "\n"
                  << "COMMAND_LINE: " << config.commandLine << "\n"
                  << "START_TYPE: " << (config.autoStart ? "auto" : "demand") << "\n"
                  << "ERROR_CONTROL: " << config.errorControl << "\n"
                  << "ACCOUNT: " << config.account << "\n";
        return ServiceManager::ok;
    }

    if (command == "start")
    {
        if (const auto error = manager.start (name, status); error != ServiceManager::ok)
            return report ("start " + name, error);

        printStatus (status);
        return ServiceManager::ok;
    }

    if (command == "stop")
        return stopAndWait (manager, name, option (args, "--wait", "10").getIntValue());

    if (command == "delete")
        return report ("delete " + name, manager.remove (name));

    return usage();
}
