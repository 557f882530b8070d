#include "app/KestroInstallerApplication.h"
#include "app/MainComponent.h"
#include "app/MessageThreadProbe.h"
#include "backend/DiagnosticsLog.h"
#include "backend/scanning/PluginScanCoordinator.h"
#include "backend/scanning/PluginScanWorker.h"
#include "gui/dialogs/ReleaseNotesCheck.h"
#include "platform/DisplayServer.h"
#include "platform/ParentWatch.h"
#include "platform/ProcessHeap.h"
#include "platform/QuitSignalWatch.h"
#include "platform/WindowEventPump.h"

KestroInstallerApplication::MainWindow::MainWindow (const juce::String& name, std::unique_ptr<MainComponent> content)
    : DocumentWindow (name,
                      juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::allButtons,
                      false)
{
    // On the desktop only once its title bar and resizing are set: changing either recreates the
    // native window and brings it to the front, so the program would show a window, destroy it
    // and show another under a new id.
    setUsingNativeTitleBar (true);
    setContentOwned (content.release(), true);
    setResizable (true, false);
    setResizeLimits (juce::jmin (getWidth(), MainComponent::minimumWidth),
                     juce::jmin (getHeight(), MainComponent::minimumHeight),
                     1073741823,
                     1073741823);
    centreWithSize (getWidth(), getHeight());
    addToDesktop();
    setVisible (true);
}

void KestroInstallerApplication::MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

//==============================================================================
KestroInstallerApplication::KestroInstallerApplication() = default;

KestroInstallerApplication::~KestroInstallerApplication()
{
    scanWorker.reset();
    windowEvents.reset();
    mainWindow.reset();
    probe.reset();
}

void KestroInstallerApplication::initialise (const juce::String& commandLine)
{
    // The release notes' worker answers once and ends; it opens no window.
    if (kestro::gui::ReleaseNotesCheck::runWorkerIfRequested (commandLine))
    {
        quit();
        return;
    }

    // A worker whose program was killed must not outlive it, whatever it is stuck in.
    if (commandLine.contains (juce::String ("--") + backend::scanning::ipc::scanWorkerId + ":")
        && ! kestro::platform::ParentWatch::endWithParent())
    {
        quit();
        return;
    }

    auto worker = std::make_unique<backend::scanning::ipc::PluginScanWorker>();

    if (worker->initialiseFromCommandLine (commandLine, backend::scanning::ipc::scanWorkerId))
    {
        scanWorker = std::move (worker);
        return;
    }

    // No coordinator to serve (no worker argument, or its pipe can't be opened): the program.
    worker.reset();
    probe = MessageThreadProbe::startIfAsked(); // first, so that the window's making is measured too
    kestro::platform::ProcessHeap::returnLargeBlocksWhenFreed();

    if (! backend::isDiagnosticsLoggingActive())
        backend::initialiseDiagnosticsLogging();

    // SIGINT and SIGTERM quit as the window's close button does, on this thread.
    quitSignals = std::make_unique<kestro::platform::QuitSignalWatch> ([this]
                                                                       { systemRequestedQuit(); });
    kestro::platform::DisplayServer::prepare();
    mainWindow = std::make_unique<MainWindow> (getApplicationName(), std::make_unique<MainComponent>());
    windowEvents = std::make_unique<kestro::platform::WindowEventPump>();
}

void KestroInstallerApplication::shutdown()
{
    windowEvents.reset();
    mainWindow.reset();
    quitSignals.reset();
    probe.reset();
    backend::shutdownDiagnosticsLogging();
}

void KestroInstallerApplication::systemRequestedQuit()
{
    quit();
}

void KestroInstallerApplication::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow != nullptr)
        mainWindow->toFront (true);
}
