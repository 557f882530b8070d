#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace backend
{
class BackendFacade;
class PluginScanner;
} // namespace backend

namespace kestro::licensing
{
class ProductsModel;
}

struct PluginInventoryModel;

/** Keeps the plug-in inventory in step with the backend: fills it from the stored scan when
    the backend starts, runs full scans of the products' plug-ins with progress, result and
    difference, tells whether one runs, and stops it. All calls and notices happen on the
    message thread.
*/
class PluginScanController
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void scanProgress (PluginScanController&, float percent, const juce::Array<juce::var>& plugins) {}
        virtual void scanFinished (PluginScanController&, PluginInventoryModel& inventory) {}
        virtual void scanFailed (PluginScanController&, const juce::String& message) {}
        virtual void scanCancelled (PluginScanController&) {}
    };

    struct Options
    {
        /** How long a cancel waits for the backend's running job to end. */
        int cancelWaitMs = 10000;
    };

    PluginScanController (backend::BackendFacade& facade, PluginInventoryModel& inventory);
    PluginScanController (backend::BackendFacade& facade, PluginInventoryModel& inventory, Options options);

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Starts the backend; once its state is loaded, the stored scan fills the inventory, every
        plug-in counted as added. No listener is told. */
    void initialize();

    /** True once the backend's state has been loaded (or failed to load) after initialize(). */
    bool isInitialised() const { return initialised; }

    /** Called on the message thread when initialize() has finished loading the state. */
    std::function<void()> onInitialised;

    /** A full scan of the products' plug-ins; a successful one replaces the inventory. */
    void runScan (const kestro::licensing::ProductsModel& products);

    /** True while a full scan is queued or running in the backend. */
    bool isScanRunning() const;

    /** Stops all backend work, the scan with it, and waits for the running job to end; then
        scanCancelled, or scanFailed when it did not end in time. A scan stopped this way
        reports nothing else. */
    void cancelScan();

    static constexpr const char* cancelFailedText = "Scan force exited / failed to cancel";

private:
    backend::BackendFacade& facade;
    std::shared_ptr<backend::PluginScanner> scanner; // kept alive as long as the controller
    PluginInventoryModel& inventory;
    const Options options;
    juce::ListenerList<Listener> listeners;

    // Raised by cancelScan: scans started before it report nothing more.
    int scanGeneration = 0;
    bool initialised = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginScanController)
    JUCE_DECLARE_NON_COPYABLE (PluginScanController)
};
