/*
 * Lays out a row of icon buttons and ties their visibility to the current screen. The constructor
 * builds the buttons and installs a screen callback, which it then triggers once by hand. Painting
 * and layout work from the component's current size alone, so neither depends on which screen is
 * showing.
 */
#include "app/FooterComponent.h"

#include <BinaryData.h>

FooterComponent::FooterComponent (Screen& screen)
    : screenAttachment (screen),
      viewButton (std::make_unique<kestro::gui::DualIconButton> ("View", BinaryData::list_svg, BinaryData::tiles_svg)),
      refreshButton (std::make_unique<kestro::gui::IconButton> ("Refresh", BinaryData::refresh_svg)),
      accountButton (std::make_unique<kestro::gui::IconButton> ("Account", BinaryData::account_svg)),
      settingsButton (std::make_unique<kestro::gui::IconButton> ("Settings", BinaryData::settings_svg))
{
    for (auto* b : { (juce::Button*) viewButton.get(), (juce::Button*) refreshButton.get(), (juce::Button*) accountButton.get(), (juce::Button*) settingsButton.get() })
        addAndMakeVisible (b);

    screenAttachment.callback = [this] (Screen& s)
    {
        const auto onCatalog = s.getCurrent() == Screen::catalog;

        for (auto* b : { (juce::Button*) viewButton.get(), (juce::Button*) refreshButton.get(), (juce::Button*) accountButton.get(), (juce::Button*) settingsButton.get() })
            b->setVisible (onCatalog);
    };
    // Adding the buttons made them visible whatever the screen, so the state is brought in line
    // here, after the callback is set.
    screenAttachment.screenChanged (screen);
}

FooterComponent::~FooterComponent()
{
    settingsButton.reset();
    accountButton.reset();
    refreshButton.reset();
    viewButton.reset();
}

void FooterComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (fillColour));
    g.setColour (juce::Colour (lineColour));
    g.fillRect (0, 0, getWidth(), juce::jmin (1, getHeight()));
}

void FooterComponent::resized()
{
    auto area = getLocalBounds();
    // The cast truncates: a height of 48 gives a margin of 9 and buttons 30 high.
    const auto margin = (int) (0.2 * (double) getHeight());
    const auto size = juce::jmax (0, getHeight() - 2 * margin);

    const auto place = [margin, size] (juce::Button& b, juce::Rectangle<int> slot)
    { b.setBounds (slot.getX(), margin, slot.getWidth(), size); };

    area.removeFromLeft (margin);
    place (*viewButton, area.removeFromLeft (size));

    // Slots are cut from the right edge inwards, so the rightmost button comes first: at 400 by 48
    // the left edges are 361, 322 and 283.
    for (auto* b : { (juce::Button*) settingsButton.get(), (juce::Button*) accountButton.get(), (juce::Button*) refreshButton.get() })
    {
        area.removeFromRight (margin);
        place (*b, area.removeFromRight (size));
    }
}
