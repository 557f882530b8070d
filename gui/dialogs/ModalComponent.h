#pragma once

#include "gui/dialogs/TranslucentOverlay.h"
#include "gui/look/LookAndFeel_Dark.h"
#include "gui/look/Palette.h"
#include "gui/widgets/IconButton.h"
#include "gui/widgets/SectionTitle.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestro::gui
{
/** The base of every dialog: a veil over the whole window and, centred on it, a shadowed box with
    a title, an orange close button, a separator and a content area the dialog lays out.
    A dialog never closes itself: its choices and its close button go to its listeners. */
class ModalComponent : public juce::Component
{
public:
    /** Receives choices and close requests. Never deleted through this interface. */
    struct Listener
    {
        virtual void onChoiceSelected (juce::WeakReference<ModalComponent> modal, int choice) = 0;
        virtual void onCloseRequested (ModalComponent& modal) = 0;

    protected:
        ~Listener() = default;
    };

    explicit ModalComponent (const juce::String& title);
    ~ModalComponent() override;

    /** Makes the component visible inside the content area. */
    void addContentComponent (juce::Component& c);

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** Tells every listener that the user asked to close. Listeners must not delete the dialog here. */
    void requestClose();

    /** Places the dialog's children; the area is in the content area's own coordinates. */
    virtual void layoutContent (juce::Rectangle<int> area) = 0;
    virtual int getPreferredWidth() { return 544; }
    virtual int getPreferredHeight() { return 326; }

    void resized() override;

    juce::Rectangle<int> getBoxBounds() const noexcept { return box; }
    juce::Component& getContentArea() noexcept { return contentArea; }
    SectionTitle& getTitle() noexcept { return title; }
    IconButton& getCloseButton() noexcept { return closeButton; }

    static constexpr int titleBarHeight = 76;
    static inline const juce::Colour closeColour { Palette::accent }, separatorColour { Palette::separator };

protected:
    /** Makes a click on the button call answer (the dialog's own completion), then report the
        choice to every listener, in order, unless the answer deleted the dialog. */
    void registerChoice (int choice, juce::Button& button, std::function<void()> answer = nullptr);

    /** The content area's bounds in its own coordinates. */
    juce::Rectangle<int> getContentBounds() const { return contentArea.getLocalBounds(); }

private:
    juce::Image renderBackground (int w, int h) const;

    LookAndFeel_Dark lookAndFeel;
    SectionTitle title;
    IconButton closeButton;
    juce::Component contentArea;
    TranslucentOverlay backdrop;
    juce::Rectangle<int> box;
    float shadowAlpha = 0.6f;
    int shadowRadius = 50;
    juce::Point<int> shadowOffset { 0, 8 };
    juce::ImageComponent background;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ModalComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalComponent)
};
} // namespace kestro::gui
