#include "gui/widgets/PluginFormatsComponent.h"

namespace kestro::gui
{
PluginFormatsComponent::PluginFormatsComponent (bool isVst, bool isVst3, bool isAu, bool isAax, bool isStandalone)
{
    const std::pair<Checkbox*, bool> states[] = { { &vst, isVst }, { &vst3, isVst3 }, { &au, isAu }, { &aax, isAax }, { &standalone, isStandalone } };
    for (auto [box, state] : states)
    {
        box->setToggleState (state, juce::dontSendNotification);
        box->setTextJustification (juce::Justification::centredLeft);
    }

    vst3.setButtonText ("VST3 (Required)");
    vst3.setEnabled (false);

    for (auto* box : { &vst, &vst3, &aax, &standalone })
        addAndMakeVisible (box);
}

void PluginFormatsComponent::resized()
{
    const int W = juce::jmax (getWidth() - 24, 0), H = juce::jmax (getHeight() - 14, 0);
    const int rowHeight = (int) ((float) H * 0.2f);
    auto area = juce::Rectangle<int> (12, 7, W, H);

    for (auto* box : { &vst3, &vst, &aax, &standalone })
    {
        const auto row = area.removeFromTop (juce::jmin (rowHeight, area.getHeight()));
        box->setBounds (15, row.getY() + 3, juce::jmax (W - 6, 0), juce::jmax (row.getHeight() - 6, 0));
    }
}

void PluginFormatsComponent::paint (juce::Graphics& g)
{
    g.setColour (findColour (juce::TextEditor::outlineColourId));
    g.drawRect (getLocalBounds().toFloat(), 1.0f);
}
} // namespace kestro::gui
