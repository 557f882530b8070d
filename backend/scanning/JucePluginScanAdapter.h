#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace backend::scanning
{
namespace ipc
{
    class PluginScanCoordinator;
}

/** The known-plug-in list's custom scanner: every file goes to the out-of-process scan worker, so no
        plug-in is ever loaded here. A worker that is lost while scanning a file blacklists that file;
        the next file starts a fresh worker. A worker lost while idle is replaced and the file sent to
        the new one, once.
    */
class JucePluginScanAdapter : public juce::KnownPluginList::CustomScanner
{
public:
    JucePluginScanAdapter();
    ~JucePluginScanAdapter() override;

    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    /** Stops the worker, so each scan starts with a fresh one. */
    void scanFinished() override;

    /** How long one wait for the worker lasts before the stop request is checked again. */
    static constexpr int waitSliceMs = 50;

private:
    /** Starts a worker on the message thread; null when that was cancelled or impossible. */
    std::unique_ptr<ipc::PluginScanCoordinator> startCoordinator() const;

    std::unique_ptr<ipc::PluginScanCoordinator> coordinator;

    JUCE_DECLARE_NON_COPYABLE (JucePluginScanAdapter)
};
} // namespace backend::scanning
