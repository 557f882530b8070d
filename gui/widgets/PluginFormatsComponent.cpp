/*
 * Sets the state of five format check boxes but shows only those listed by shownBoxes. The
 * constructor and resized both go through that list, so the boxes that become children are the
 * ones that get bounds, in the same order.
 */
#include "gui/widgets/PluginFormatsComponent.h"

#include "backend/InstallFormats.h"

namespace kestro::gui
{
namespace
{
    struct FormatsBoxSizes
    {
        static constexpr int insetX = 12, insetY = 7, boxInset = 3;
        static constexpr float rowShare = 0.2f; // of the inner height: room for five rows, the hidden one included
    };
} // namespace

PluginFormatsComponent::PluginFormatsComponent (bool isVst, bool isVst3, bool isAu, bool isAax, bool isStandalone)
{
    const std::pair<Checkbox*, bool> states[] = { { &vst, isVst }, { &vst3, isVst3 }, { &au, isAu }, { &aax, isAax }, { &standalone, isStandalone } };
    for (auto [box, state] : states)
    {
        // Setting the starting states must not reach listeners as if the user had clicked.
        box->setToggleState (state, juce::dontSendNotification);
        box->setTextJustification (juce::Justification::centredLeft);
    }

    vst3.setButtonText ("VST3 (Required)");
    // Disabling only blocks clicks; the tick itself still comes from isVst3.
    vst3.setEnabled (false);

    for (auto* box : shownBoxes())
        addAndMakeVisible (box);
}

juce::Array<Checkbox*> PluginFormatsComponent::shownBoxes()
{
    juce::Array<Checkbox*> boxes { &vst3 };

    if (backend::InstallFormats::vstInstallsHere)
        boxes.add (&vst);

    if (backend::InstallFormats::aaxInstallsHere)
        boxes.add (&aax);

    boxes.add (&standalone);
    return boxes;
}

void PluginFormatsComponent::resized()
{
    auto area = getLocalBounds().reduced (FormatsBoxSizes::insetX, FormatsBoxSizes::insetY);
    // The share is fixed, so rows keep their height however many boxes are shown. An inner height
    // of 104 gives rows of 20, the fraction being dropped.
    const int rowHeight = (int) ((float) area.getHeight() * FormatsBoxSizes::rowShare);

    for (auto* box : shownBoxes())
        box->setBounds (area.removeFromTop (rowHeight).reduced (FormatsBoxSizes::boxInset));
}

void PluginFormatsComponent::paint (juce::Graphics& g)
{
    g.setColour (findColour (juce::TextEditor::outlineColourId));
    g.drawRect (getLocalBounds().toFloat(), 1.0f);
}
} // namespace kestro::gui
