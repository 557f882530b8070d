/*
 * Runs the process as a scan worker when its command line carries the worker argument, and
 * otherwise returns false at once so that the caller can start normally. True means the process
 * has had its turn as a worker, even if the worker could not be started.
 */
#include "ScanWorkerEntry.h"
#include "PluginScanCoordinator.h"
#include "PluginScanWorker.h"

#include "platform/ParentWatch.h"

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

    // A worker whose program was killed must not outlive it, whatever it is stuck in.
    if (! kestro::platform::ParentWatch::endWithParent())
        return true;

    auto worker = std::make_unique<ipc::PluginScanWorker>();

    // The message loop keeps the worker alive and is entered only once initialisation has
    // succeeded.
    if (worker->initialiseFromCommandLine (argument, ipc::scanWorkerId))
        juce::MessageManager::getInstance()->runDispatchLoop();

    worker.reset();
    return true;
}
} // namespace backend::scanning
