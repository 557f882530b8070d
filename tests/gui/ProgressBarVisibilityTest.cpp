// JUCE animates a progress bar on a timer for as long as the bar's own visible flag is set: the
// flag is what tells whether a bar costs the program wake-ups.

#include "gui/widgets/ProgressBar.h"
#include "gui/widgets/ProgressWheel.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Looks through direct children only and gives the first progress bar, or nullptr when there is
// none.
juce::ProgressBar* barIn (juce::Component& holder)
{
    for (auto* child : holder.getChildren())
        if (auto* bar = dynamic_cast<juce::ProgressBar*> (child))
            return bar;

    return nullptr;
}

/** window > screen > holder, all visible, as a bar on a shown screen. */
struct Tree
{
    // The window is not put on the desktop; the flags of the three components are all that the bar
    // can follow.
    explicit Tree (juce::Component& h) : holder (h)
    {
        window.addAndMakeVisible (screen);
        screen.addAndMakeVisible (holder);
        window.setVisible (true);
    }

    // The holder belongs to the caller and outlives the tree, so it is taken out of whichever
    // parent the change left it in.
    ~Tree()
    {
        if (auto* parent = holder.getParentComponent())
            parent->removeChildComponent (&holder);
    }

    // A new component is not visible, and elsewhere is left that way to serve as the hidden
    // parent.
    juce::Component window, screen, elsewhere;
    juce::Component& holder;
};
} // namespace

TEST (ProgressBarVisibility, ABarAnimatesOnlyWhileVisibleAllTheWayUp)
{
    struct Case
    {
        const char* name;
        std::function<void (Tree&)> change;
        bool animates;
    };

    const Case cases[] = {
        { "shown", [] (Tree&) {}, true },
        { "its holder hidden", [] (Tree& t)
          { t.holder.setVisible (false); },
          false },
        { "its screen hidden", [] (Tree& t)
          { t.screen.setVisible (false); },
          false },
        { "the window hidden", [] (Tree& t)
          { t.window.setVisible (false); },
          false },
        { "its screen hidden and shown again", [] (Tree& t)
          {
              t.screen.setVisible (false);
              t.screen.setVisible (true);
          },
          true },
        { "moved into a hidden component", [] (Tree& t)
          { t.elsewhere.addChildComponent (t.holder); },
          false },
        { "moved from a hidden component into a shown one", [] (Tree& t)
          {
              t.screen.setVisible (false);
              // Adding the holder to the window takes it out of the hidden screen first.
              t.window.addAndMakeVisible (t.holder);
          },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        kestro::gui::ProgressWheel wheel;
        kestro::gui::ProgressBar bar;

        // The casts give both widgets one pointer type, as the list needs.
        for (juce::Component* holder : { (juce::Component*) &wheel, (juce::Component*) &bar })
        {
            Tree tree (*holder);
            c.change (tree);
            ASSERT_NE (barIn (*holder), nullptr);
            // Hiding an ancestor leaves a child's own flag alone in JUCE, so the widget itself has
            // to carry the state of its ancestors over to the bar.
            EXPECT_EQ (barIn (*holder)->isVisible(), c.animates);
        }
    }
}
