#pragma once

#include "platform/FileLock.h"
#include "platform/ServiceManager.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace kestro::platform
{

/** A small local service manager for machines that systemd does not run, and for sandbox
    mode: a registry folder of service entries plus real, daemonised processes. Booting the
    machine starts nothing by itself: "kestro-svc boot" does.
*/
class LocalServiceManager final : public ServiceManager
{
public:
    /** Uses the registry in "<commonAppData>/Kestro Services": only root writes there. */
    LocalServiceManager();

    /** Uses another registry folder (tools and tests). */
    explicit LocalServiceManager (const juce::File& registryFolder);

    ~LocalServiceManager() override;

    static juce::File getDefaultRegistryFolder();

    const juce::File& getRegistryFolder() const noexcept { return registry; }

    juce::String getKindName() const override { return "local"; }

    int connect (Access) const override;
    int open (const juce::String& name, Rights) const override;

    int create (const Config&) override;
    int setDescription (const juce::String& name, const juce::String& description) override;
    int start (const juce::String& name, Status& result) override;
    int stop (const juce::String& name, Status& result) override;
    int query (const juce::String& name, Status& result) const override;
    int queryConfig (const juce::String& name, Config& result) const override;
    int remove (const juce::String& name) override;
    int startAutoStartServices() override;

private:
    juce::File registry;

    juce::File entryFile (const juce::String& name, const char* extension) const;
    bool readEntry (const juce::String& name, Config&) const;
    juce::Result writeEntry (const Config&) const;
    bool readRun (const juce::String& name, int& pid, juce::int64& startTime) const;
    bool isRunAlive (const juce::String& name, int& pid) const;
    bool isRunAlive (const juce::String& name, int& pid, juce::int64& startTime) const;
    void clearDeadRun (const juce::String& name) const;
    bool clearIfDeletedAndDead (const juce::String& name) const;
    int ensureRegistry() const;

    /** For a change to an existing entry: the caller must be privileged, and the entry is
        read under the registry's lock, which lock then holds. */
    int readEntryForChange (const juce::String& name, std::optional<FileLock>& lock, Config& config) const;
    int launch (const Config&, int& pid) const;

    JUCE_DECLARE_NON_COPYABLE (LocalServiceManager)
};

} // namespace kestro::platform
