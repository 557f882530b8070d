#pragma once

#include "backend/ProductJob.h"

#include <juce_core/juce_core.h>

namespace backend
{
class PluginScanner;

/** Base of the install jobs: tells an install listener, and after a successful install
        deletes the downloads and scans the product's plug-ins. */
class InstallJob : public ProductJob
{
public:
    /** Told of start and end on the message thread; held weakly, so it may go at any time. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onInstallStarted (juce::String jobId, const kestro::licensing::ProductModel& product) = 0;
        virtual void onInstallFinished (juce::String jobId, const kestro::licensing::ProductModel& product, const JobOutcome& outcome) = 0;

        /** After the finished notices of installs that a closed program left running and that
            ended nobody knows how (JobOutcome::Kind::unknown): all of them at once. */
        virtual void onInstallsOutcomeUnknown (const juce::Array<kestro::licensing::ProductModel>& products) {}

    private:
        JUCE_DECLARE_WEAK_REFERENCEABLE (Listener)
    };

    InstallJob (StateStore* stateStore,
                const kestro::licensing::ProductModel& product,
                const juce::String& jobId,
                juce::WeakReference<Listener> listener,
                ServicePtr service,
                PluginScanner* pluginScanner,
                const juce::String& namePrefix,
                Opening opening);

protected:
    /** Deletes the downloaded files and scans the product's plug-ins. */
    virtual void afterSuccessfulInstall();

    void beforeCompleted() override { afterSuccessfulInstall(); }
    void postStartedMessage() override;
    void postFinishedMessage (const JobOutcome& outcome) override;

    void scanInstalledPlugin();

    /** Notes where the job's downloads lie; only files there are deleted after success. */
    void setDownloadedFiles (const juce::Array<juce::File>& files);

    /** Names the installer run in the record, with more fields of the job's own, and saves it
        before the service is asked: the service runs the installer to its end whatever becomes
        of this program, and a program started after this one died asks it how the run went. */
    void recordRun (const juce::String& runKey, const juce::File& installer, bool isLast, const juce::NamedValueSet& more = {});

    juce::WeakReference<Listener> listener;
    PluginScanner* const pluginScanner;

private:
    juce::File downloadFolder;

    JUCE_DECLARE_NON_COPYABLE (InstallJob)
};

/** Scans the product's plug-ins in every format and merges what it finds into the latest scan;
    a failed scan leaves the stored one as it was. */
void scanProductPlugins (PluginScanner* scanner, StateStore& store, kestro::licensing::ProductModel& product, const std::function<bool()>& shouldExit);

/** Orders found files the same way on every machine: full path ignoring case, then by code point. */
void sortFilesByPath (juce::Array<juce::File>& files);

/** Every file below folder whose extension is ".exe" in any case, in sortFilesByPath order. */
juce::Array<juce::File> findInstallersIn (const juce::File& folder);
} // namespace backend
