/*
 * Runs install and uninstall jobs through a job manager on a sandboxed state store and keeps what
 * they report. A test adds a record, passes its id to a job and gives the job to run(), which
 * pumps messages while the listener collects notices. Afterwards the result comes from the notices
 * and the record from a snapshot of the store. The program's log messages are caught for as long
 * as the harness lives.
 */
#include "support/InstallJobHarness.h"

#include "backend/JobRecord.h"
#include "backend/StateIds.h"
#include "backend/installer/HelperLifecycle.h"
#include "support/Pump.h"

namespace kestro::test
{
namespace ids = backend::StateIds;

bool JobEvents::hasFinished() const
{
    for (const auto& e : events)
        if (e.kind == "finished")
            return true;
    return false;
}

// The first finished notice in the list decides. Before one has arrived the answer is a failure,
// so a job that was never run cannot pass as a success.
juce::Result JobEvents::finishedResult() const
{
    for (const auto& e : events)
        if (e.kind == "finished")
            return e.ok ? juce::Result::ok() : juce::Result::fail (e.text);
    return juce::Result::fail ("<not finished>");
}

juce::String JobEvents::kindsText() const
{
    return kinds().joinIntoString (" ");
}

juce::StringArray JobEvents::kinds() const
{
    juce::StringArray k;
    for (const auto& e : events)
        k.add (e.kind);
    return k;
}

void JobEvents::onInstallStarted (juce::String jobId, const kestro::licensing::ProductModel&) { events.push_back ({ "started", jobId, true, {} }); }
void JobEvents::onUninstallStarted (juce::String jobId, const kestro::licensing::ProductModel&) { events.push_back ({ "started", jobId, true, {} }); }

void JobEvents::onInstallFinished (juce::String jobId, const kestro::licensing::ProductModel&, const backend::JobOutcome& outcome)
{
    // The outcome is cut down to a flag and its message, which is all that finishedResult() has to
    // build a result from.
    events.push_back ({ "finished", jobId, outcome.wasOk(), outcome.message });
}

void JobEvents::onUninstallFinished (juce::String jobId, const kestro::licensing::ProductModel&, const backend::JobOutcome& outcome)
{
    events.push_back ({ "finished", jobId, outcome.wasOk(), outcome.message });
}

//==============================================================================
CapturedLog::CapturedLog() : previous (juce::Logger::getCurrentLogger())
{
    juce::Logger::setCurrentLogger (this);
}

CapturedLog::~CapturedLog()
{
    // JUCE holds the current logger as a bare pointer and does not own it, so it must stop
    // pointing here before this object goes.
    juce::Logger::setCurrentLogger (previous);
}

void CapturedLog::logMessage (const juce::String& message)
{
    // Messages may come from a job's pool thread while the test reads text() on its own.
    std::lock_guard<std::mutex> guard (mutex);
    messages.add (message);
}

juce::String CapturedLog::text() const
{
    std::lock_guard<std::mutex> guard (mutex);
    return messages.joinIntoString ("\n");
}

//==============================================================================
InstallJobHarness::InstallJobHarness()
    : store (sandbox.root().getChildFile ("state/state.kestro")),
      service (std::make_shared<FakePrivilegedInstallerService>()),
      jobs (std::make_unique<backend::JobManager>())
{
    store.load();
    product.id = 101;
    product.title = "Fixture Synth";
    product.pluginName = "FixtureSynth";
    product.categories = { "Instruments" };
}

InstallJobHarness::~InstallJobHarness()
{
    // Ends the job manager while the store and the listeners that its jobs point to still exist.
    jobs.reset();
}

juce::String InstallJobHarness::addRecord (const juce::String& type)
{
    auto record = backend::createJobRecord (type, product.id, product.title);
    store.addActiveJob (record);
    return record[ids::jobId].toString();
}

bool InstallJobHarness::run (juce::ThreadPoolJob* job, int timeoutMs)
{
    jobs->addJob (job);

    // The finished notice is posted before the job returns; what it releases on the way
    // out (unpacked folders, the transaction) is only done once the pool is empty again.
    return pumpUntil ([this]
                      { return events.hasFinished() && jobs->pool.getNumJobs() == 0; },
                      timeoutMs);
}

juce::var InstallJobHarness::record (const juce::String& jobId) const
{
    const auto state = store.snapshot();

    // A record moves from the active list to the history, so both are searched, active first. A
    // void var means that neither holds the id.
    for (auto* listName : { &ids::active, &ids::history })
        if (auto* list = state[ids::jobs][*listName].getArray())
            for (const auto& r : *list)
                if (r[ids::jobId].toString() == jobId)
                    return r;

    return {};
}

juce::File InstallJobHarness::downloadFolder() const
{
    return sandbox.root().getChildFile ("home/Downloads");
}

void InstallJobHarness::placeServiceCopy() const
{
    const auto copy = backend::installer::HelperLifecycle::getServiceExecutableFile();
    copy.getParentDirectory().createDirectory();
    // The content is just a word: this serves checks that the file exists, not code that starts
    // it.
    copy.replaceWithText ("service");
}

juce::File InstallJobHarness::downloadFile (const juce::String& name, const juce::String& content) const
{
    auto f = downloadFolder().getChildFile (name);
    f.getParentDirectory().createDirectory();
    f.replaceWithText (content);
    return f;
}
} // namespace kestro::test
