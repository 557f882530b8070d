#include "service/PresetReadBudget.h"

#include <gtest/gtest.h>

#include <functional>

using backend::installer::PresetReadBudget;

TEST (PresetReadBudget, ARequestGoesOverOnlyByWhatAllItsFilesCostTogether)
{
    // A tree of count children of one type: count + 1 nodes, two names.
    const auto sameNames = [] (int count)
    {
        juce::ValueTree tree ("patch");
        for (int i = 0; i < count; ++i)
            tree.appendChild (juce::ValueTree ("p"), nullptr);
        return tree;
    };

    // A tree whose children's types are count names of their own.
    const auto newNames = [] (int first, int count)
    {
        juce::ValueTree tree ("patch");
        for (int i = 0; i < count; ++i)
            tree.appendChild (juce::ValueTree ("n" + juce::String (first + i)), nullptr);
        return tree;
    };

    const auto large = sameNames ((int) PresetReadBudget::maxNodes / 10);
    const auto named = newNames (0, 4990);

    struct Case
    {
        const char* name;
        std::function<void (PresetReadBudget&)> charge;
        bool exhausted;
    };

    const Case cases[] = {
        { "nine files of many nodes", [&] (auto& budget)
          { for (int i = 0; i < 9; ++i) budget.chargeTree (large); },
          false },
        { "ten files of many nodes", [&] (auto& budget)
          { for (int i = 0; i < 10; ++i) budget.chargeTree (large); },
          true },
        { "the same names in many files", [&] (auto& budget)
          { for (int i = 0; i < 5; ++i) budget.chargeTree (named); },
          false },
        { "new names in each file", [&] (auto& budget)
          { for (int i = 0; i < 5; ++i) budget.chargeTree (newNames (i * 5000, 4990)); },
          true },
        { "bytes up to the budget", [] (auto& budget)
          { budget.chargeBytes (PresetReadBudget::maxBytes); },
          false },
        { "a byte more", [] (auto& budget)
          {
              budget.chargeBytes (PresetReadBudget::maxBytes);
              budget.chargeBytes (1);
          },
          true },
        { "invalid trees", [] (auto& budget)
          { for (int i = 0; i < 1000; ++i) budget.chargeTree ({}); },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PresetReadBudget budget;
        c.charge (budget);
        EXPECT_EQ (budget.isExhausted(), c.exhausted);
    }
}
