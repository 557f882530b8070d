#pragma once

#include "app/WindowImageKeeper.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace backend::scanning::ipc
{
class PluginScanWorker;
}

class MainComponent;
class MessageThreadProbe;

namespace kestro::platform
{
class QuitSignalWatch;
class WindowEventPump;
} // namespace kestro::platform

/** One executable, two roles: started with the scan-worker argument by another Kestro Installer
    it serves that process's plug-in scans without a window; otherwise it is the program with its
    main window. */
class KestroInstallerApplication : public juce::JUCEApplication
{
public:
    /** The main window: holds the main component and quits the program when closed. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        MainWindow (const juce::String& name, std::unique_ptr<MainComponent> content);
        void closeButtonPressed() override;

    private:
        WindowImageKeeper imageKeeper { *this };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    KestroInstallerApplication();
    ~KestroInstallerApplication() override;

    const juce::String getApplicationName() override { return "Kestro Installer"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String&) override;

    bool isScanWorker() const noexcept { return scanWorker != nullptr; }

private:
    std::unique_ptr<MessageThreadProbe> probe;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<backend::scanning::ipc::PluginScanWorker> scanWorker;
    std::unique_ptr<kestro::platform::QuitSignalWatch> quitSignals;
    std::unique_ptr<kestro::platform::WindowEventPump> windowEvents;

    JUCE_DECLARE_NON_COPYABLE (KestroInstallerApplication)
};
