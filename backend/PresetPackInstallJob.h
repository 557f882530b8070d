#pragma once

#include "backend/InstallJob.h"

namespace backend
{
/** Installs a preset pack: unpacks each downloaded archive and has the privileged service
        copy its presets into the instrument's shared "Patches" folder. */
class PresetPackInstallJob : public InstallJob
{
public:
    PresetPackInstallJob (StateStore* stateStore,
                          const kestro::licensing::ProductModel& product,
                          const juce::String& jobId,
                          const juce::Array<juce::File>& downloadedFiles,
                          juce::WeakReference<InstallJob::Listener> listener,
                          ServicePtr service,
                          PluginScanner* scanner);

private:
    JobStatus work() override;

    const juce::Array<juce::File> downloadedFiles;

    JUCE_DECLARE_NON_COPYABLE (PresetPackInstallJob)
};
} // namespace backend
