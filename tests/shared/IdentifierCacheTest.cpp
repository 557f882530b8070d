#include "shared/IdentifierCache.h"

#include <gtest/gtest.h>

TEST (IdentifierCache, keepsANamesIdentifierUpToItsLimitAndGivesTheRightOneAfterIt)
{
    kestro::IdentifierCache cache (300);
    const auto nameOf = [] (int i)
    { return "parameter" + std::to_string (i); };

    // A pack's names: each kept, and the same identifier every time.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 300; ++i)
        {
            const auto name = nameOf (i);
            ASSERT_EQ (cache.get (name.data(), name.size()), juce::Identifier (name));
        }

    EXPECT_EQ (cache.size(), 300u);

    // Past the limit names are still right, but not kept.
    for (int i = 300; i < 5000; ++i)
    {
        const auto name = nameOf (i);
        ASSERT_EQ (cache.get (name.data(), name.size()), juce::Identifier (name));
    }

    EXPECT_EQ (cache.size(), 300u);
    cache.clear();
    EXPECT_EQ (cache.size(), 0u);
}
