// The wheel-and-message view: a 40-pixel wheel centred with the message 8 pixels below it.

#include "gui/widgets/ProgressWheelView.h"

#include <gtest/gtest.h>

TEST (ProgressWheelView, WheelCentredWithTheMessageBelow)
{
    struct Case
    {
        const char* name;
        int w, h;
        juce::Rectangle<int> wheel, message;
    };

    // A view narrower than the message clips it on the left.
    const Case cases[] = {
        { "loading screen", 1265, 1100, { 612, 510, 40, 40 }, { 492, 558, 280, 32 } },
        { "narrow", 200, 100, { 80, 10, 40, 40 }, { -40, 58, 280, 32 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kestro::gui::ProgressWheelView view;
        view.setMessage ("Getting ready...");
        view.setSize (c.w, c.h);

        ASSERT_EQ (view.getNumChildComponents(), 2);
        EXPECT_EQ (view.getChildComponent (0)->getBounds(), c.wheel);
        EXPECT_EQ (view.getChildComponent (1)->getBounds(), c.message);
        EXPECT_EQ (view.getMessage(), "Getting ready...");
    }
}
