#include "service/PresetReadBudget.h"
#include "service/PresetReadBudgets.h"

#include <gtest/gtest.h>

#include <functional>

using backend::installer::PresetReadBudget;
using backend::installer::PresetReadBudgets;

TEST (PresetReadBudget, everyStepIsChargedWhatItCostsAndTheBudgetEndsAtItsCap)
{
    // A tree whose children's types are count names of their own (the bound on names is
    // tested through the service, with names no other tree holds).
    const auto newNames = [] (int first, int count)
    {
        juce::ValueTree tree ("patch");
        for (int i = 0; i < count; ++i)
            tree.appendChild (juce::ValueTree ("n" + juce::String (first + i)), nullptr);
        return tree;
    };

    const auto named = newNames (0, 500);
    const auto shallow = juce::File ("/home/u/pack/p.xml");
    const auto deep = juce::File ("/home/u/pack" + juce::String::repeatedString ("/d", 30) + "/p.xml");
    const auto filesOf = [] (const juce::File& f)
    { return (int) (PresetReadBudget::maxCost / PresetReadBudget::costOfOpening (f)); };
    const auto inflatedToCap = PresetReadBudget::costPerByteInflated * (32 * 1024 * 1024 + 1);

    struct Case
    {
        const char* name;
        std::function<void (PresetReadBudget&)> charge;
        bool exhausted;
    };

    const Case cases[] = {
        { "empty files up to the budget", [&] (auto& budget)
          { for (int i = 0; i < filesOf (shallow); ++i) budget.charge (PresetReadBudget::costOfOpening (shallow)); },
          false },
        { "one empty file more", [&] (auto& budget)
          { for (int i = 0; i <= filesOf (shallow); ++i) budget.charge (PresetReadBudget::costOfOpening (shallow)); },
          true },
        { "one empty file more, 30 folders deep", [&] (auto& budget)
          { for (int i = 0; i <= filesOf (deep); ++i) budget.charge (PresetReadBudget::costOfOpening (deep)); },
          true },
        { "streams inflated to their cap", [&] (auto& budget)
          { for (juce::int64 i = 0; i <= PresetReadBudget::maxCost / inflatedToCap; ++i) budget.charge (inflatedToCap); },
          true },
        { "the same names in many files", [&] (auto& budget)
          { for (int i = 0; i < 5; ++i) budget.chargeTree (named); },
          false },
        { "invalid trees", [] (auto& budget)
          { for (int i = 0; i < 1000; ++i) budget.chargeTree ({}); },
          false },
        { "given up", [] (auto& budget)
          { budget.exhaust(); },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PresetReadBudget budget;
        c.charge (budget);
        EXPECT_EQ (budget.isExhausted(), c.exhausted);
    }

    EXPECT_GT (PresetReadBudget::costOfOpening (deep), PresetReadBudget::costOfOpening (shallow) + 29 * PresetReadBudget::costPerFolderLevel);
}

TEST (PresetReadBudget, whatAStepMayDoShrinksWithWhatIsLeft)
{
    PresetReadBudget budget;
    EXPECT_EQ (budget.affordableEntries(), PresetReadBudget::maxEntriesListed);
    EXPECT_EQ (budget.affordableInflatedBytes(), (size_t) (PresetReadBudget::maxCost / PresetReadBudget::costPerByteInflated));

    // A stream cut short at what is left costs one byte more than that: the budget is over.
    budget.charge (PresetReadBudget::maxCost - 1000 * PresetReadBudget::costPerByteInflated);
    EXPECT_EQ (budget.affordableInflatedBytes(), (size_t) 1000);
    EXPECT_LT (budget.affordableEntries(), PresetReadBudget::maxEntriesListed);
    EXPECT_FALSE (budget.charge (1001 * PresetReadBudget::costPerByteInflated));
    EXPECT_EQ (budget.affordableInflatedBytes(), (size_t) 0);
    EXPECT_EQ (budget.affordableEntries(), 0);
}

TEST (PresetReadBudget, aNodesPropertiesCostInTheSquareOfTheirNumber)
{
    const auto node = [] (int properties)
    {
        juce::ValueTree tree ("node");
        for (int i = 0; i < properties; ++i)
            tree.setProperty ("p" + juce::String (i), i, nullptr);
        return tree;
    };

    // Names known to the budget first: only the nodes and their properties are left.
    PresetReadBudget budget;
    budget.costOfTree (node (4096));
    const auto narrow = budget.costOfTree (node (64));
    const auto wide = budget.costOfTree (node (4096));

    // 64 times the properties: a charge by their number would be about 64 times as much.
    EXPECT_GT (wide, 64 * narrow * 4);
    EXPECT_GT (wide, PresetReadBudget::maxCost / 100);
}

TEST (PresetReadBudget, theIdentifierPoolIsCollectedOnlyAfterAFileBroughtNewNames)
{
    juce::ValueTree tree ("patch");
    tree.setProperty ("cutoff", 0.5, nullptr);

    PresetReadBudget budget;
    EXPECT_TRUE (budget.takeNewNames()); // what earlier requests left goes first

    budget.costOfTree (tree);
    EXPECT_TRUE (budget.takeNewNames());
    EXPECT_FALSE (budget.takeNewNames());

    // Copies of one file find their names in the pool.
    budget.costOfTree (tree.createCopy());
    EXPECT_FALSE (budget.takeNewNames());
}

TEST (PresetReadBudgets, oneCallersRequestsAtOnceShareOneBudget)
{
    PresetReadBudgets budgets;
    auto first = budgets.join (1000);
    auto second = budgets.join (1000);
    const auto otherCaller = budgets.join (1001);

    EXPECT_EQ (first, second);
    EXPECT_NE (first, otherCaller);

    first->exhaust();
    EXPECT_TRUE (second->isExhausted());
    EXPECT_FALSE (otherCaller->isExhausted());

    // Once none of the caller's requests runs, the next one starts afresh.
    first.reset();
    second.reset();
    EXPECT_FALSE (budgets.join (1000)->isExhausted());
}
