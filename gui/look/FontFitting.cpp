#include "gui/look/FontFitting.h"

#include "gui/look/Fonts.h"

namespace kestro::gui
{
FittedFont shrinkToFit (const juce::String& text, int lowestPercent, const std::function<juce::Font (int percent)>& fontAt, const std::function<bool (int textWidth)>& fits)
{
    // Whole percent steps, so the last step is exact (repeated float subtraction is not).
    for (int percent = 100;; --percent)
    {
        FittedFont fitted { fontAt (percent) };
        fitted.textWidth = getTextWidthCeil (fitted.font, text);

        if (percent <= lowestPercent || fits (fitted.textWidth))
            return fitted;
    }
}
} // namespace kestro::gui
