#include "gui/dialogs/ModalComponent.h"

#include <BinaryData.h>

namespace kestro::gui
{
namespace
{
    struct ModalSizes
    {
        static constexpr int titleInsetX = 20, titleInsetY = 10;
        static constexpr double titleWidthShare = 0.9; // of the row, so a long title never runs under the close button
        static constexpr int closeSize = 34, closeOverhang = 10; // past the title row's right end, into the margin
        static constexpr float backdropOpacity = 0.5f;
    };
} // namespace

ModalComponent::ModalComponent (const juce::String& titleText)
    : title (titleText),
      closeButton ("Close", BinaryData::Close_svg)
{
    setLookAndFeel (&lookAndFeel);
    closeButton.setIconColour (closeColour);
    closeButton.onClick = [this] { requestClose(); };

    backdrop.setOpacity (ModalSizes::backdropOpacity);
    backdrop.setCornerSize (0.0f);
    backdrop.repaint();

    for (auto* child : std::initializer_list<juce::Component*> { &backdrop, &background, &title, &closeButton, &contentArea })
        addAndMakeVisible (child);
}

ModalComponent::~ModalComponent()
{
    setLookAndFeel (nullptr);
    masterReference.clear();
}

void ModalComponent::addContentComponent (juce::Component& c)
{
    contentArea.addAndMakeVisible (c);
}

void ModalComponent::requestClose()
{
    listeners.call ([this] (Listener& l) { l.onCloseRequested (*this); });
}

void ModalComponent::registerChoice (int choice, juce::Button& button, std::function<void()> answer)
{
    button.onClick = [this, choice, answer = std::move (answer)] {
        // The answer or a listener may delete this dialog, and with it this function: copy what
        // is needed first and touch nothing captured after the calls.
        const int chosen = choice;
        juce::WeakReference<ModalComponent> self (this);
        juce::Component::BailOutChecker checker (this);

        if (auto completion = answer)
        {
            completion();

            if (checker.shouldBailOut())
                return;
        }

        auto& list = listeners;
        list.callChecked (checker, [self, chosen] (Listener& l) { l.onChoiceSelected (self, chosen); });
    };
}

void ModalComponent::resized()
{
    const auto bounds = getLocalBounds();
    backdrop.setBounds (bounds);

    box = bounds.withSizeKeepingCentre (getPreferredWidth(), getPreferredHeight());

    // The title bar keeps its height in a box lower than it; the content then starts below the box, empty.
    const auto titleRow = box.withHeight (titleBarHeight).reduced (ModalSizes::titleInsetX, ModalSizes::titleInsetY);
    title.setBounds (titleRow.withWidth ((int) (titleRow.getWidth() * ModalSizes::titleWidthShare)));
    closeButton.setBounds (titleRow.withSize (ModalSizes::closeSize, ModalSizes::closeSize).withRightX (titleRow.getRight() + ModalSizes::closeOverhang));
    contentArea.setBounds (box.withTrimmedTop (titleBarHeight));

    background.setImage (renderBackground (bounds.getWidth(), bounds.getHeight()));
    background.setBounds (bounds);

    layoutContent (contentArea.getLocalBounds());
}

juce::Image ModalComponent::renderBackground (int w, int h) const
{
    if (w <= 0 || h <= 0)
        return {};

    juce::Image image (juce::Image::ARGB, w, h, true, juce::NativeImageType());
    juce::Graphics g (image);
    juce::DropShadow (Palette::black.withAlpha (shadowAlpha), shadowRadius, shadowOffset).drawForRectangle (g, box);
    g.setColour (findColour (juce::ResizableWindow::backgroundColourId));
    g.fillRect (box.toFloat());
    g.setColour (separatorColour);
    const auto lineY = (float) (box.getY() + titleBarHeight);
    g.drawLine ((float) box.getX(), lineY, (float) box.getRight(), lineY, 1.0f);
    return image;
}
} // namespace kestro::gui
