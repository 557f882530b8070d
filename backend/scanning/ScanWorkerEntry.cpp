#include "ScanWorkerEntry.h"
#include "PluginScanCoordinator.h"
#include "PluginScanWorker.h"

namespace backend::scanning
{
bool runScanWorkerIfRequested (const juce::String& commandLine)
{
    const auto prefix = juce::String ("--") + ipc::scanWorkerId + ":";
    juce::String argument;

    for (const auto& token : juce::StringArray::fromTokens (commandLine, " ", "\""))
    {
        if (token.startsWith (prefix))
        {
            argument = token;
            break;
        }
    }

    if (argument.isEmpty())
        return false;

    auto worker = std::make_unique<ipc::PluginScanWorker>();

    if (worker->initialiseFromCommandLine (argument, ipc::scanWorkerId))
        juce::MessageManager::getInstance()->runDispatchLoop();

    worker.reset();
    return true;
}
} // namespace backend::scanning
