#include "gui/dialogs/ModalComponent.h"

#include <BinaryData.h>

namespace kestro::gui
{
ModalComponent::ModalComponent (const juce::String& titleText)
    : title (titleText),
      closeButton ("Close", BinaryData::Close_svg)
{
    setLookAndFeel (&lookAndFeel);
    closeButton.setIconColour (closeColour);
    closeButton.onClick = [this] { requestClose(); };

    backdrop.setOpacity (0.5f);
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
    const int w = getWidth(), h = getHeight();
    backdrop.setBounds (0, 0, w, h);

    const int pw = getPreferredWidth(), ph = getPreferredHeight();
    box = { (w - pw) / 2, (h - ph) / 2, pw, ph };

    const int inner = juce::jmax (pw - 40, 0);
    title.setBounds (box.getX() + 20, box.getY() + 10, juce::jmin (inner, (int) (inner * 0.9)), 56);
    closeButton.setBounds (box.getX() + inner - 4, box.getY() + 10, 34, 34);
    contentArea.setBounds (box.getX(), box.getY() + titleBarHeight, pw, juce::jmax (ph - titleBarHeight, 0));

    background.setImage (renderBackground (w, h));
    background.setBounds (0, 0, w, h);

    layoutContent ({ 0, 0, contentArea.getWidth(), contentArea.getHeight() });
}

juce::Image ModalComponent::renderBackground (int w, int h) const
{
    if (w <= 0 || h <= 0)
        return {};

    juce::Image image (juce::Image::ARGB, w, h, true, juce::NativeImageType());
    juce::Graphics g (image);
    juce::DropShadow (juce::Colours::black.withAlpha (shadowAlpha), shadowRadius, shadowOffset).drawForRectangle (g, box);
    g.setColour (findColour (juce::ResizableWindow::backgroundColourId));
    g.fillRect (box.toFloat());
    g.setColour (separatorColour);
    const auto lineY = (float) (box.getY() + titleBarHeight);
    g.drawLine ((float) box.getX(), lineY, (float) box.getRight(), lineY, 1.0f);
    return image;
}
} // namespace kestro::gui
