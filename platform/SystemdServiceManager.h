#pragma once

#include "platform/ServiceManager.h"

namespace kestro::platform
{
/** The service manager where systemd runs the machine: a registration is a unit file in
    the administrator's unit folder, and systemctl starts, stops, enables and reports it.
    systemd then starts the service at boot and again when it fails, and its output goes
    to the journal.
*/
class SystemdServiceManager final : public ServiceManager
{
public:
    /** Uses the administrator's unit folder, /etc/systemd/system. */
    SystemdServiceManager();

    /** Uses another unit folder (tests). */
    explicit SystemdServiceManager (const juce::File& unitFolder);

    juce::String getKindName() const override { return "systemd"; }

    /** <unit folder>/<name>.service */
    juce::File getUnitFile (const juce::String& name) const;

    int connect (Access) const override;
    int open (const juce::String& name, Rights) const override;

    int create (const Config&) override;
    int setDescription (const juce::String& name, const juce::String& description) override;
    int start (const juce::String& name, Status& result) override;
    int stop (const juce::String& name, Status& result) override;
    int query (const juce::String& name, Status& result) const override;
    int queryConfig (const juce::String& name, Config& result) const override;
    int remove (const juce::String& name) override;

    /** systemd itself starts the enabled units at boot: nothing to do. */
    int startAutoStartServices() override { return ok; }

private:
    struct UnitState
    {
        bool active = false; // a process of the unit may still run
        Status status;
    };

    juce::File unitFolder;

    bool readUnit (const juce::String& name, Config&) const;
    int writeUnit (const Config&) const;
    int showUnit (const juce::String& name, UnitState&) const;

    /** The unit's state; serviceDoesNotExist when it is neither registered nor running. */
    int showExisting (const juce::String& name, UnitState&) const;

    /** A registration whose unit file is gone counts as marked for deletion while its process runs. */
    int missingUnitError (const juce::String& name) const;

    static int systemctl (const juce::StringArray& arguments);

    JUCE_DECLARE_NON_COPYABLE (SystemdServiceManager)
};
} // namespace kestro::platform
