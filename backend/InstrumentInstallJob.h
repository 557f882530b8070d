#pragma once

#include "backend/InstallFormats.h"
#include "backend/InstallJob.h"

namespace backend
{
/** Installs an instrument: unpacks downloaded archives, collects every installer and has the
        privileged service run each silently with the chosen plug-in formats. */
class InstrumentInstallJob : public InstallJob
{
public:
    using Formats = InstallFormats;

    InstrumentInstallJob (StateStore* stateStore,
                          const kestro::licensing::ProductModel& product,
                          const juce::Array<juce::File>& downloadedFiles,
                          const juce::String& jobId,
                          const Formats& formats,
                          juce::WeakReference<InstallJob::Listener> listener,
                          ServicePtr service,
                          PluginScanner* pluginScanner);

    /** The installer switches for these formats, joined with blanks. */
    static juce::String buildCommandLine (const Formats& formats);

    static constexpr int installerTimeoutMs = 1800000;

private:
    JobStatus work() override;

    const juce::Array<juce::File> downloadedFiles;
    const Formats formats;

    JUCE_DECLARE_NON_COPYABLE (InstrumentInstallJob)
};
} // namespace backend
