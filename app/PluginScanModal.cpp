/*
 * Switches one area between a wheel with a message and a progress bar above the plug-in list. A
 * progress report hides the wheel and resizes the list to its rows; that resize comes back through
 * componentMovedOrResized, which scrolls the viewport. The dialog registers with the scan
 * controller, the list and its own close notices, and its destructor undoes all three.
 */
#include "app/PluginScanModal.h"

#include "app/ProductsController.h"

namespace
{
const juce::Colour rowColour { 0xff474747 };
} // namespace

//==============================================================================
void PluginScanModal::PluginListComponent::setPlugins (const juce::Array<juce::var>& newPlugins)
{
    // The array may be the one getPlugins() returned, in which case it is already current.
    if (&newPlugins != &plugins)
        plugins = newPlugins;
}

juce::String PluginScanModal::PluginListComponent::nameOf (const juce::var& entry)
{
    // An entry without an identity or a name gives an empty string, as indexing a var that is no
    // object yields void.
    return entry["identity"]["name"].toString();
}

juce::String PluginScanModal::PluginListComponent::formatOf (const juce::var& entry)
{
    return entry["format"].toString().toUpperCase();
}

void PluginScanModal::PluginListComponent::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = getHeight();
    g.setFont (g.getCurrentFont().withHeight ((float) rowHeight * 0.75f));

    const auto highlight = findColour (juce::ProgressBar::foregroundColourId);
    int top = 0;

    // Newest entry at the top, entry 0 on the last row.
    for (int i = plugins.size(); --i >= 0 && top < height;)
    {
        // The last row is cut to the height left: at height 50 the rows are 20, 20 and 10 high,
        // and a fourth entry is not drawn.
        const auto rowH = juce::jmin (rowHeight, height - top);
        const auto& entry = plugins.getReference (i);

        g.setColour (i == 0 ? highlight : rowColour);
        g.drawText (nameOf (entry), juce::Rectangle<float> (0.0f, (float) top, width * 0.7f, (float) rowH), juce::Justification::centredLeft, true);
        g.drawText (formatOf (entry), juce::Rectangle<float> (width * 0.7f, (float) top, width * 0.3f, (float) rowH), juce::Justification::centredRight, true);
        top += rowH;
    }
}

//==============================================================================
PluginScanModal::PluginScanModal (ProductsController& p, PluginScanController& s)
    : ModalComponent (title), productsController (p), scanController (s), viewport()
{
    scanController.addListener (this);
    addListener (this);
    list.addComponentListener (this);
    wheelView.setMessage (waitingText);

    // The false keeps ownership here: the list is a member, and the viewport must not delete it.
    viewport.setViewedComponent (&list, false);
    viewport.setScrollBarsShown (false, false);

    addContentComponent (progress);
    addContentComponent (viewport);
    addContentComponent (wheelView);
    viewport.setVisible (false);
    progress.setVisible (false);
}

PluginScanModal::~PluginScanModal()
{
    list.removeComponentListener (this);
    removeListener (this);
    // The controller holds a plain pointer to this dialog and would call a deleted object if it
    // stayed registered.
    scanController.removeListener (this);
}

void PluginScanModal::onCloseRequested (kestro::gui::ModalComponent&)
{
    // Closing ends what the refresh started: its requests, pictures and scan. The cancel waits
    // for the scan and its notices may clear this dialog, so it runs on the next turn of the
    // message loop and carries the controller, which outlives every dialog.
    juce::MessageManager::callAsync ([products = juce::WeakReference<ProductsController> (&productsController)]
                                     {
                                         if (auto* p = products.get())
                                             p->cancel(); });
}

// A progress report that comes after this brings the bar and the list back, since scanProgress
// shows them each time.
void PluginScanModal::showFinishing()
{
    progress.setVisible (false);
    viewport.setVisible (false);
    wheelView.setMessage (finishingText);
    wheelView.setVisible (true);
}

void PluginScanModal::layoutContent (juce::Rectangle<int> area)
{
    wheelView.setBounds (area);

    const auto w = juce::jmax (area.getWidth() - 50, 0);
    const auto h = juce::jmax (area.getHeight() - 50, 0);
    // An area 350 high leaves h at 300: bar 40, gap 10, list 250. At 80 high, h is 30 and the bar
    // takes it all; gap and list become 0, not negative.
    const auto barHeight = juce::jmin (h, 40);
    const auto gap = juce::jmin (h - barHeight, 10);

    progress.setBounds (area.getX() + 25, area.getY() + 25, w, barHeight);

    const juce::Rectangle<int> listArea (area.getX() + 25, area.getY() + 25 + barHeight + gap, w, h - barHeight - gap);
    list.setBounds (listArea);
    viewport.setBounds (listArea);
}

void PluginScanModal::scanProgress (PluginScanController&, float percent, const juce::Array<juce::var>& plugins)
{
    wheelView.setVisible (false);
    progress.setVisible (true);
    viewport.setVisible (true);
    // The report counts to 100 and the bar to 1, so 45 becomes 0.45.
    progress.setValue (percent / 100.0f);

    list.setPlugins (plugins);
    // Thirty plug-ins make the list 600 high. A report with an unchanged count resizes nothing and
    // so does not scroll; the repaint below is then what shows its rows.
    list.setBounds (list.getX(), list.getY(), list.getWidth(), list.getPlugins().size() * list.rowHeight);
    list.repaint();
}

void PluginScanModal::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    // Scrolling moves the list and so calls back here; reacting to size changes alone keeps it
    // from setting the position again. A list 600 high in a viewport of 250 goes to 350, one that
    // fits stays at 0.
    if (&component != &list || ! wasResized)
        return;

    // Kept scrolled to the bottom: the newest report's entry 0 stays on the last line.
    viewport.setViewPosition (0, juce::jmax (0, list.getHeight() - viewport.getHeight()));
}
