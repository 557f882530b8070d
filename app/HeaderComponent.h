#pragma once

#include "app/Screen.h"

#include <juce_gui_basics/juce_gui_basics.h>

class FiltersController;
class FiltersView;

/** The black bar above the screens: the maker's logo on every screen, and the filter bar
    (owned by the filters controller) on the catalog screen only. */
class HeaderComponent : public juce::Component
{
public:
    HeaderComponent (FiltersController& filters, Screen& screen);
    ~HeaderComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ImageComponent& getLogo() noexcept { return logo; }

    static constexpr juce::uint32 fillColour = 0xff000000, lineColour = 0xff474747;

private:
    juce::ImageComponent logo;
    FiltersView& filtersView;
    Screen::Attachment screenAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeaderComponent)
};
