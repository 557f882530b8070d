// A loaded catalog taken into the state on the intake's thread: it gets the store's locations and
// becomes the state's products list, and no location recorded meanwhile, no catalog given before
// the intake ends, is lost.

#include "backend/CatalogIntake.h"

#include "account/ProductsModel.h"
#include "backend/StateStore.h"
#include "support/Pump.h"
#include "support/Sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using backend::CatalogIntake;
using backend::StateStore;

namespace
{
CatalogIntake::Catalog catalogOf (const juce::StringArray& titles)
{
    juce::Array<juce::var> list;

    for (int i = 0; i < titles.size(); ++i)
        list.add (juce::JSON::parse ("{\"id\": " + juce::String (i + 1) + ", \"title\": \"" + titles[i] + "\"}"));

    auto catalog = std::make_unique<kestro::licensing::ProductsModel>();
    catalog->setFromJson (list);
    return catalog;
}

/** What the catalog came back as, once. */
struct Returned
{
    CatalogIntake::Done done()
    {
        return [this] (CatalogIntake::Catalog taken, std::uint64_t atVersion)
        {
            catalog = std::move (taken);
            version = atVersion;
            arrived = true;
        };
    }

    bool wait() const
    {
        return kestro::test::pumpUntil ([this]
                                        { return arrived.load(); },
                                        10000);
    }

    juce::String location (int id) const { return catalog->findById (id)->installedLocation; }

    CatalogIntake::Catalog catalog;
    std::uint64_t version = 0;
    std::atomic<bool> arrived { false };
};

class CatalogIntakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (store.load().wasOk());
        store.setInstalledLocation (2, "/opt/two");
    }

    juce::String stateTitles() const
    {
        juce::StringArray titles;
        const auto products = store.snapshot()["products"];

        for (const auto& entry : *products.getArray())
            titles.add (entry["title"].toString());

        return titles.joinIntoString ("|");
    }

    kestro::test::Sandbox sandbox;
    StateStore store { sandbox.root().getChildFile ("state.kestro") };
};
} // namespace

TEST_F (CatalogIntakeTest, ACatalogGetsTheStoresLocationsAndBecomesTheStatesList)
{
    CatalogIntake intake (store);
    Returned returned;
    intake.takeIn (catalogOf ({ "One", "Two", "Three" }), nullptr, returned.done());
    ASSERT_TRUE (returned.wait());

    EXPECT_EQ (returned.location (2), "/opt/two");
    EXPECT_EQ (returned.location (3), "");
    EXPECT_EQ (returned.version, store.getLocationsVersion()) << "the catalog holds what the store holds";
    EXPECT_EQ (stateTitles(), "One|Two|Three");
    EXPECT_EQ (store.getInstalledLocation (2).getFullPathName(), "/opt/two");
}

TEST_F (CatalogIntakeTest, ALocationRecordedWhileACatalogIsTakenInIsKept)
{
    CatalogIntake intake (store);
    Returned first;

    // Recorded after the catalog read the locations and before it enters the store, as an
    // install's end or a chosen folder may.
    intake.takeIn (
        catalogOf ({ "One", "Two", "Three" }), [this]
        {
            store.setInstalledLocation (3, "/opt/three");
            store.clearInstalledLocation (2);
            return true; },
        first.done());
    ASSERT_TRUE (first.wait());

    EXPECT_EQ (store.getInstalledLocation (3).getFullPathName(), "/opt/three");
    EXPECT_EQ (store.getInstalledLocation (2), juce::File());
    EXPECT_EQ (stateTitles(), "One|Two|Three");
    EXPECT_NE (first.version, store.getLocationsVersion()) << "the catalog read them before";

    Returned again;
    intake.refreshLocations (std::move (first.catalog), nullptr, again.done());
    ASSERT_TRUE (again.wait());

    EXPECT_EQ (again.location (3), "/opt/three");
    EXPECT_EQ (again.location (2), "");
    EXPECT_EQ (again.version, store.getLocationsVersion());
}

TEST_F (CatalogIntakeTest, AnUnwantedCatalogReachesNeitherTheStoreNorItsCaller)
{
    store.setProducts (juce::JSON::parse (R"({"products": [{"id": 1, "title": "Earlier"}]})"));
    std::atomic<bool> reached { false };

    {
        CatalogIntake intake (store);
        intake.takeIn (
            catalogOf ({ "One" }), []
            { return false; },
            [&] (CatalogIntake::Catalog, std::uint64_t)
            { reached = true; });
    }

    EXPECT_FALSE (reached.load());
    EXPECT_EQ (stateTitles(), "Earlier");
}

TEST_F (CatalogIntakeTest, EndingWithCatalogsStillQueuedLosesNone)
{
    // The first waits at its turn to enter the store while the intake is being destroyed; the
    // second has not started then.
    auto intake = std::make_unique<CatalogIntake> (store);
    juce::WaitableEvent atItsTurn, goOn;
    intake->takeIn (
        catalogOf ({ "Older one", "Older two" }), [&]
        {
            atItsTurn.signal();
            goOn.wait (-1);
            return true; },
        nullptr);
    intake->takeIn (catalogOf ({ "Newer one", "Newer two" }), nullptr, nullptr);
    ASSERT_TRUE (atItsTurn.wait (10000));

    std::thread closing ([&]
                         { intake.reset(); });
    // Time for the destruction to begin while the first still waits (passes either way).
    juce::Thread::sleep (100);
    goOn.signal();
    closing.join();

    EXPECT_EQ (stateTitles(), "Newer one|Newer two");
    EXPECT_EQ (store.getInstalledLocation (2).getFullPathName(), "/opt/two");
}
