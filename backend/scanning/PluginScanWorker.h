#pragma once

#include "shared/LogFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace backend::scanning::ipc
{
/** The worker process's side: loads one plug-in file per request and replies with the XML list of its
        descriptions. Plug-ins are loaded on the message thread, so requests that arrive on the connection
        thread are queued for it.

        When the connection goes, the process quits; a watchdog ends it a few seconds later in case the
        message thread is stuck inside a plug-in and never gets to quit.
    */
class PluginScanWorker : public juce::ChildProcessWorker,
                         private juce::AsyncUpdater
{
public:
    PluginScanWorker();
    ~PluginScanWorker() override;

    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

    /** Scans one request and sends the reply; false when it did nothing (unknown format, or a format
            that must be loaded on the message thread while this is another thread). */
    bool doScan (const juce::MemoryBlock& request);

    /** Makes a request: the format name and the file, each as UTF-8 with a terminating zero. */
    static juce::MemoryBlock makeRequest (const juce::String& formatName, const juce::String& fileOrIdentifier);

    /** The worker's log file below the scan temporary folder. */
    static juce::File logFile();

    /** How long the process may live after losing its coordinator. */
    static constexpr int watchdogMs = 3000;

private:
    void handleAsyncUpdate() override;

    std::mutex queueLock;
    std::deque<juce::MemoryBlock> deferredRequests;
    juce::AudioPluginFormatManager formats;
    LogFile log;
    std::atomic<bool> closing { false };
    std::atomic<bool> lost { false };

    JUCE_DECLARE_NON_COPYABLE (PluginScanWorker)
};
} // namespace backend::scanning::ipc
