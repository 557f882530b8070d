/*
 * Holds the colour constants that the themes and widgets share, written as alpha, red, green,
 * blue. Some are computed from the background, so it must stay defined above them.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kestro::gui::Palette
{
// The theme: one dark ground, an orange accent, a few greys. Roles are in the names.
inline const juce::Colour background { 0xff1a1a1a };
// brighter moves each channel towards 255: 26 becomes roughly 33 here and roughly 79 in the
// highlight below.
inline const juce::Colour popupBackground { background.brighter (0.03f) };
inline const juce::Colour popupHighlight { background.brighter (0.3f) };
inline const juce::Colour windowColour { 0xff2b2929 };
inline const juce::Colour disabledFill { 0xff333333 };
inline const juce::Colour outlineGrey { 0xff474747 };
inline const juce::Colour separator { 0xff666666 };
inline const juce::Colour midGrey { 0xff808080 };
inline const juce::Colour lightGrey { 0xffcccccc };
inline const juce::Colour hoverGrey { 0xffdadada };
inline const juce::Colour accent { 0xffffb047 };
inline const juce::Colour alertOrangeRed { 0xffff6e38 };
inline const juce::Colour green { 0xff54d9ab };
inline const juce::Colour darkRed { 0xffb50500 };
inline const juce::Colour red { 0xffea4936 };
inline const juce::Colour white { 0xffffffff };
// FileChooserComponent recolours its icons by replacing exactly this colour.
inline const juce::Colour black { 0xff000000 };
inline const juce::Colour transparent { 0x00000000 };
} // namespace kestro::gui::Palette
