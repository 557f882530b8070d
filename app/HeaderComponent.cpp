/*
 * Shows a logo beside a filter view that it borrows rather than owns. The constructor adds both as
 * children and lets the screen callback switch only the filter view, while the destructor detaches
 * that view again.
 */
#include "app/HeaderComponent.h"
#include "app/catalog/FiltersController.h"

#include <BinaryData.h>

HeaderComponent::HeaderComponent (FiltersController& filters, Screen& screen)
    : filtersView (filters.getView()),
      screenAttachment (screen)
{
    logo.setImage (juce::ImageCache::getFromMemory (BinaryData::Kestro_Logo_WHITE_png, BinaryData::Kestro_Logo_WHITE_pngSize),
                   juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid);

    addAndMakeVisible (logo);
    addAndMakeVisible (filtersView);

    screenAttachment.callback = [this] (Screen& s)
    { filtersView.setVisible (s.getCurrent() == Screen::catalog); };
    screenAttachment.screenChanged (screen);
}

HeaderComponent::~HeaderComponent()
{
    setLookAndFeel (nullptr);
    removeChildComponent (&filtersView);
}

void HeaderComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (fillColour));
    const auto lineHeight = juce::jmin (2, getHeight());
    g.setColour (juce::Colour (lineColour));
    g.fillRect (0, getHeight() - lineHeight, getWidth(), lineHeight);
}

void HeaderComponent::resized()
{
    const auto w = getWidth();
    const auto x = juce::roundToInt ((float) w * 0.025f);
    // The smallest of three limits wins: a width of 1000 gives 173, a width of 400 gives 120, and
    // the first limit keeps the logo inside the bar.
    const auto logoWidth = juce::jmin (juce::jmax (0, w - x), 173, juce::roundToInt ((float) w * 0.3f));

    logo.setBounds (x, 0, logoWidth, getHeight());
    // Spans the whole bar, logo included, and lies in front of it because it was added later.
    filtersView.setBounds (getLocalBounds());
}
