#include "platform/Identity.h"

#include <gtest/gtest.h>

using kestro::platform::Identity;

TEST (Identity, ExistingUsersAreTheDatabasesWhetherLookedUpOrListed)
{
    // root and nobody are in every password database; ids far past any allocation are in none.
    const std::set<int> asked { 0, 65534, 2000000001, 2000000002, -5 };
    const std::set<int> existing { 0, 65534 };

    struct Case
    {
        const char* name;
        int maxLookups;
    };

    const Case cases[] {
        { "each looked up", 64 },
        { "more than the lookups: the database listed", 2 },
        { "no lookups at all: the listing alone", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (Identity::existingUsers (asked, c.maxLookups), existing);
    }

    // A hundred thousand made-up users among them cost one listing of the database.
    std::set<int> crowd { 0, 65534 };

    for (int i = 0; i < 100000; ++i)
        crowd.insert (1000000000 + i);

    EXPECT_EQ (Identity::existingUsers (crowd, 64), existing);
}
