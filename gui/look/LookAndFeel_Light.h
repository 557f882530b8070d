#pragma once

#include "gui/look/LookAndFeel_Dark.h"

namespace kestro::gui
{
/** The catalog's light variant: the dark drawing with white ground, black text and orange
    outlines on kit buttons. */
class LookAndFeel_Light : public LookAndFeel_Dark
{
public:
    LookAndFeel_Light();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel_Light)
};
} // namespace kestro::gui
