#pragma once

#include "app/PluginScanController.h"
#include "gui/dialogs/ModalComponent.h"
#include "gui/widgets/ProgressBar.h"
#include "gui/widgets/ProgressWheelView.h"

class ProductsController;

/** Shows a plug-in scan while it runs: a wheel with "Getting ready...", then from the first
    progress report a bar with the percentage and the list of plug-ins found, kept scrolled to
    its newest line. The user's close request cancels the product load and the scan it belongs
    to; a dialog that is replaced or deleted otherwise leaves them running.
*/
class PluginScanModal : public kestro::gui::ModalComponent,
                        public PluginScanController::Listener,
                        public juce::ComponentListener,
                        private kestro::gui::ModalComponent::Listener
{
public:
    /** The plug-ins found so far, drawn newest at the top; the first entry highlighted. */
    class PluginListComponent : public juce::Component
    {
    public:
        void setPlugins (const juce::Array<juce::var>& newPlugins);
        const juce::Array<juce::var>& getPlugins() const noexcept { return plugins; }

        void paint (juce::Graphics& g) override;

        static juce::String nameOf (const juce::var& entry);
        static juce::String formatOf (const juce::var& entry);

        const int rowHeight = 20;

    private:
        juce::Array<juce::var> plugins;
    };

    PluginScanModal (ProductsController& products, PluginScanController& scans);

    ~PluginScanModal() override;

    /** The scan's work is done and what follows is only the wrap-up: the wheel again with
        "Finishing up...", the bar and the list hidden. */
    void showFinishing();

    void layoutContent (juce::Rectangle<int> area) override;

    kestro::gui::ProgressWheelView& getWheelView() noexcept { return wheelView; }
    kestro::gui::ProgressBar& getProgressBar() noexcept { return progress; }
    PluginListComponent& getList() noexcept { return list; }
    juce::Viewport& getViewport() noexcept { return viewport; }

    static constexpr const char* title = "Plugin Scan";
    static constexpr const char* waitingText = "Getting ready...";
    static constexpr const char* finishingText = "Finishing up...";

    void scanProgress (PluginScanController&, float percent, const juce::Array<juce::var>& plugins) override;
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

private:
    void onChoiceSelected (juce::WeakReference<kestro::gui::ModalComponent>, int) override {}
    void onCloseRequested (kestro::gui::ModalComponent&) override;

    ProductsController& productsController;
    PluginScanController& scanController;
    kestro::gui::ProgressWheelView wheelView;
    kestro::gui::ProgressBar progress;
    PluginListComponent list;
    juce::Viewport viewport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginScanModal)
};
