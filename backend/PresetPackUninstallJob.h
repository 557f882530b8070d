#pragma once

#include "backend/UninstallJob.h"

namespace backend
{
/** Removes a preset pack's collection from the instrument's library and both preset folders
        through the privileged service, then removes the collection folders left empty. */
class PresetPackUninstallJob : public UninstallJob
{
public:
    PresetPackUninstallJob (StateStore* stateStore,
                            const kestro::licensing::ProductModel& product,
                            const juce::String& jobId,
                            juce::WeakReference<UninstallJob::Listener> listener,
                            ServicePtr service);

private:
    JobStatus work() override;

    JUCE_DECLARE_NON_COPYABLE (PresetPackUninstallJob)
};

/** Deletes folder (with its empty subfolders, never following links) when no file is left
        anywhere below it. True when it was deleted. */
bool removeFolderIfEmpty (const juce::File& folder);
} // namespace backend
