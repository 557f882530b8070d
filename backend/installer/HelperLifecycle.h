#pragma once

#include "backend/installer/IHelperLifecycle.h"
#include "platform/ServiceManager.h"

#include <functional>
#include <memory>

namespace backend::installer
{
/** An error number of the service manager with the text shown for it. */
struct WindowsErrorInfo
{
    int code = 0;
    juce::String message;
};

/** The fixed texts for the error numbers a service operation can give. */
WindowsErrorInfo describeLastError (int code);

/** Copies the service executable from beside this program into its root-owned program
        folder, registers it with the local service manager (replacing an older registration)
        and starts it. Every call asks the manager afresh; nothing is cached. */
class HelperLifecycle final : public IHelperLifecycle
{
public:
    /** Takes the service executable from the folder of the running program. */
    HelperLifecycle();

    /** Takes the service executable from elsewhere (tests). */
    explicit HelperLifecycle (const juce::File& sourceExecutable);

    using ManagerFactory = std::function<std::unique_ptr<kestro::platform::ServiceManager>()>;

    /** Talks to the managers makeManager gives instead of the machine's (tests). */
    HelperLifecycle (const juce::File& sourceExecutable, ManagerFactory makeManager);

    bool isInstalled() override;
    juce::Result install() override;
    juce::Result ensureRunning() override;

    /** Does nothing: the service keeps running after the program ends. */
    juce::Result shutdown() override;

    static const char* const serviceName;
    static const char* const displayName;
    static const char* const description;
    static const char* const executableName;

    /** <programFiles>/Kestro/Kestro Installer/com.kestro.Corvane.exe, never the state
            folder, which unprivileged programs write. Empty when the folder is unknown. */
    static juce::File getServiceExecutableFile();

    /** <commonAppData>/Kestro/<name>, or an empty File when that folder is unknown. */
    static juce::File getCommonAppDataFolder (const juce::String& name);

    bool isServiceInstalled() const;
    bool isServiceRunning() const;
    juce::Result startService() const;
    juce::Result installService (const juce::File& sourceExecutable) const;

private:
    juce::File sourceExecutable;
    ManagerFactory makeManager;
};
} // namespace backend::installer
