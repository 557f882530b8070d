/*
 * Answers scan requests in the worker process. A request is decoded into a format name and a file,
 * the format lists the plug-ins it finds there, and their descriptions go back as one XML text.
 * Each request is first tried on the thread that delivers it; if doScan declines, it waits in a
 * queue guarded by a mutex until the message thread drains it.
 */
#include "PluginScanWorker.h"
#include "ScanFolders.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace backend::scanning::ipc
{
juce::File PluginScanWorker::logFile()
{
    const auto folder = ScanFolders::scanningFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile ("PluginScanWorker_debug.log");
}

juce::MemoryBlock PluginScanWorker::makeRequest (const juce::String& formatName, const juce::String& fileOrIdentifier)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeString (formatName);
    out.writeString (fileOrIdentifier);
    // Trims the block to the bytes written; the stream allocates ahead of them.
    out.flush();
    return block;
}

PluginScanWorker::PluginScanWorker()
{
#if JUCE_PLUGINHOST_VST
    formats.addFormat (new juce::VSTPluginFormat());
#endif
#if JUCE_PLUGINHOST_VST3
    formats.addFormat (new juce::VST3PluginFormat());
#endif

    const auto file = logFile();

    if (file != juce::File() && log.open (file, 0))
    {
        log.writeLine ("\n=================================================\n");
        log.writeLine ("New PluginScanWorker process started\n");
    }
}

PluginScanWorker::~PluginScanWorker()
{
    closing = true;
    cancelPendingUpdate();

    const std::lock_guard<std::mutex> l (queueLock);
    deferredRequests.clear();
}

void PluginScanWorker::handleMessageFromCoordinator (const juce::MemoryBlock& message)
{
    if (closing || message.isEmpty())
        return;

    // A false result has sent no reply, so a second try on the message thread can't answer twice.
    if (doScan (message))
        return;

    {
        const std::lock_guard<std::mutex> l (queueLock);
        deferredRequests.push_back (message);
    }

    triggerAsyncUpdate();
}

void PluginScanWorker::handleAsyncUpdate()
{
    // Several triggers may merge into one callback, so this empties the whole queue.
    for (;;)
    {
        juce::MemoryBlock request;

        {
            const std::lock_guard<std::mutex> l (queueLock);

            if (deferredRequests.empty() || closing)
                return;

            // Taken out under the lock but scanned outside it, so new requests can be queued
            // during a slow load.
            request = std::move (deferredRequests.front());
            deferredRequests.pop_front();
        }

        doScan (request);
    }
}

bool PluginScanWorker::doScan (const juce::MemoryBlock& request)
{
    juce::MemoryInputStream in (request, false);
    const auto formatName = in.readString();
    const auto identifier = in.readString();

    log.writeLine ("doScan() called with formatName: " + formatName + " and identifier: " + identifier);

    juce::PluginDescription prepared;
    prepared.fileOrIdentifier = identifier;

    juce::AudioPluginFormat* format = nullptr;

    for (auto* f : formats.getFormats())
    {
        if (f->getName() == formatName)
        {
            format = f;
            break;
        }
    }

    if (format == nullptr)
        return false;

    // Off the message thread, only a format that needs that thread left free goes on.
    if (! juce::MessageManager::getInstance()->isThisTheMessageThread()
        && ! format->requiresUnblockedMessageThreadDuringCreation (prepared))
        return false;

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, identifier);

    if (! found.isEmpty() && format->getName() == juce::VST3PluginFormat::getFormatName())
    {
        // Loading the first type catches plug-ins that describe themselves but crash when made.
        juce::String error;
        auto instance = format->createInstanceFromDescription (*found.getFirst(), 44100.0, 0, error);
        instance.reset();
    }

    // A file without plug-ins still gets a reply, an empty LIST, which ends the coordinator's
    // wait.
    juce::XmlElement list ("LIST");

    for (auto* d : found)
        list.addChildElement (d->createXml().release());

    const auto text = list.toString();
    sendMessageToCoordinator (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    return true;
}

void PluginScanWorker::handleConnectionLost()
{
    // A repeated call must not start a second watchdog.
    if (lost.exchange (true))
        return;

    // A message thread stuck inside a plug-in never runs the quit; don't outlive the coordinator.
    std::thread ([]
                 {
            // Captures nothing, so it may outlive this object; _Exit skips static destructors,
            // which could hang too.
            std::this_thread::sleep_for (std::chrono::milliseconds (watchdogMs));
            std::_Exit (0); })
        .detach();

    log.writeLine ("PluginScanWorker::handleConnectionLost()");
    juce::JUCEApplicationBase::quit();
}
} // namespace backend::scanning::ipc
