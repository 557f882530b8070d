/*
 * Tests the two halves of running several products in a row: a queue that decides what runs next,
 * and a draft that works out which visible products can be installed or uninstalled. No job is
 * really run; the tests play the caller and report each started id back through finish, which
 * answers with the ids that ended and those to start. The draft turns tile states, the selection
 * and the batch flag into member lists. These are checked against fixed lists and against a second
 * draft that is refreshed as a whole.
 */
#include "app/catalog/Batch.h"
#include "app/catalog/SelectionDraft.h"

#include <gtest/gtest.h>

using kestro::licensing::ProductModel;

namespace
{
// A kind other than the three compared here, such as "other", leaves all three kind flags false;
// such a member runs after the expansions.
Batch::Member member (int id, const char* kind, const char* title, const char* plugin = "S", bool needsInstrument = false)
{
    Batch::Member m;
    m.productId = id;
    m.title = title;
    m.pluginName = plugin;
    m.isInstrument = juce::String (kind) == "instrument";
    m.isPresetPack = juce::String (kind) == "preset";
    m.isSoundExpansionPack = juce::String (kind) == "expansion";
    m.requiresInstrument = needsInstrument;
    return m;
}

/** Runs the queue to its end, every member succeeding unless listed as failing; the ids in the
    order they started, and those dropped without starting. */
struct Run
{
    juce::Array<int> started, dropped;
};

// The loop ends when finish starts nothing more. It takes only the first started id each time,
// which is enough because the queue runs one entry at a time; a second one would never be reported
// finished.
Run runToEnd (Batch::Queue& queue, juce::Array<int> firstStarted, const juce::Array<int>& failing = {})
{
    Run run;
    auto next = firstStarted;

    while (! next.isEmpty())
    {
        const auto id = next.getFirst();
        run.started.add (id);
        const auto step = queue.finish (id, ! failing.contains (id));

        // finishedIds holds the reported id as well as the members dropped along with it, so the
        // id itself is left out.
        for (const auto finished : step.finishedIds)
            if (finished != id)
                run.dropped.add (finished);

        next = step.startedIds;
    }

    return run;
}

// Tiles are instruments or sound expansion packs, with no preset kind. The title is made from the
// id, so the id also decides the order within a kind in the lists expected below.
ProductTileState tile (int id, const char* kind, int status, const char* plugin, bool canUninstall = false)
{
    ProductTileState s;
    s.product.id = id;
    s.product.title = "P" + juce::String (id);
    s.product.pluginName = plugin;
    s.product.categories = { juce::String (kind) == "instrument" ? ProductModel::categoryInstruments : ProductModel::categorySoundExpansionPacks };
    s.status = (ProductTileState::Status) status;
    s.canUninstall = canUninstall;
    return s;
}
} // namespace

TEST (BatchQueue, RunOrderAndDroppedDependents)
{
    // Instruments 9 "Alpha" (plug-in S) and 5 "beta" (T); preset 3 needs S; expansions 4 "Alpha", 7 "alpha", 6 "Alpha".
    const juce::Array<Batch::Member> members = { member (7, "expansion", "alpha"), member (3, "preset", "Zed", "S", true), member (4, "expansion", "Alpha"), member (9, "instrument", "Alpha"), member (5, "instrument", "beta", "T"), member (6, "expansion", "Alpha"), member (8, "other", "A") };

    auto sorted = members;
    std::stable_sort (sorted.begin(), sorted.end(), Batch::compareMembers);
    // Instruments come first, then the preset, the expansions and the rest. Against the unsorted
    // run below only 7 moves, from before 4 and 6 to after them.
    EXPECT_EQ (Batch::collectProductIds (sorted), (juce::Array<int> { 9, 5, 3, 4, 6, 7, 8 }));

    // Only 3 is dropped when 9 fails: it needs an instrument and shares plug-in S with it. The
    // expansions are on S too but don't require an instrument, so they still run. Instrument 5 is
    // on T, so its failure leaves 3 alone.
    const struct
    {
        const char* name;
        juce::Array<int> failing;
        juce::Array<int> started, dropped;
    } cases[] = {
        { "all succeed", {}, { 9, 5, 3, 7, 4, 6, 8 }, {} },
        { "failed instrument drops its pack", { 9 }, { 9, 5, 7, 4, 6, 8 }, { 3 } },
        { "failed instrument of another plug-in", { 5 }, { 9, 5, 3, 7, 4, 6, 8 }, {} },
        { "failed pack drops nothing", { 3 }, { 9, 5, 3, 7, 4, 6, 8 }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The queue does not sort: within a priority the first in queue order runs.
        Batch::Queue queue;
        const auto first = queue.start (members);
        const auto run = runToEnd (queue, first, c.failing);

        EXPECT_EQ (run.started, c.started);
        EXPECT_EQ (run.dropped, c.dropped);
        EXPECT_FALSE (queue.hasActive());
    }

    // Sorted members run in the sorted order.
    Batch::Queue queue;
    EXPECT_EQ (runToEnd (queue, queue.start (sorted)).started, (juce::Array<int> { 9, 5, 3, 4, 6, 7, 8 }));
}

TEST (BatchQueue, AppendFindAndStart)
{
    Batch::Queue queue;
    EXPECT_TRUE (queue.append (1, Batch::install).startedIds.isEmpty()) << "nothing to append to";
    EXPECT_EQ (queue.lowestPendingPriority(), -1);
    EXPECT_EQ (queue.find (1), nullptr);
    EXPECT_EQ (queue.actionOf (1), Batch::install);

    EXPECT_EQ (queue.start ({ member (1, "instrument", "A"), member (2, "expansion", "B") }), (juce::Array<int> { 1 }));
    EXPECT_TRUE (queue.start ({ member (3, "instrument", "C") }).isEmpty()) << "a batch is active";
    EXPECT_TRUE (queue.isRunning (1));
    EXPECT_TRUE (queue.isQueued (2));
    EXPECT_FALSE (queue.isRunning (2));

    // While a batch is active, a single product joins it as a new entry. The second call with id 4
    // changes nothing, so its action stays uninstall and does not become download.
    const auto appended = queue.append (4, Batch::uninstall);
    EXPECT_TRUE (appended.startedIds.isEmpty()) << "one entry runs already";
    EXPECT_TRUE (queue.append (4, Batch::download).startedIds.isEmpty());
    EXPECT_TRUE (queue.append (0, Batch::download).startedIds.isEmpty());
    EXPECT_EQ (queue.getEntries().size(), 3) << "appended once, id 0 refused";
    EXPECT_EQ (queue.actionOf (4), Batch::uninstall);
    // The 0 belongs to instrument 1, which is already running, so a running entry still counts as
    // pending.
    EXPECT_EQ (queue.lowestPendingPriority(), 0);

    auto step = queue.finish (1, true);
    EXPECT_EQ (step.finishedIds, (juce::Array<int> { 1 }));
    EXPECT_EQ (step.startedIds, (juce::Array<int> { 2 }));
    EXPECT_TRUE (queue.finish (1, true).finishedIds.isEmpty()) << "already done";

    step = queue.finish (2, false);
    EXPECT_EQ (step.startedIds, (juce::Array<int> { 4 }));
    EXPECT_EQ (step.action, Batch::uninstall);
    // Entry 4 is the only one not done, so this is the priority of an appended entry, behind the
    // instrument's 0.
    EXPECT_EQ (queue.lowestPendingPriority(), 4);

    queue.finish (4, true);
    EXPECT_FALSE (queue.hasActive());
    ASSERT_NE (queue.find (4), nullptr);
    EXPECT_EQ (queue.find (4)->queueState, Batch::done) << "the last done entry";

    // A waiting entry can be finished (a cancel) and the next one starts only when none runs.
    EXPECT_EQ (queue.start ({ member (5, "instrument", "A"), member (6, "instrument", "B") }), (juce::Array<int> { 5 }));
    step = queue.finish (6, false);
    EXPECT_EQ (step.finishedIds, (juce::Array<int> { 6 }));
    EXPECT_TRUE (step.startedIds.isEmpty());
    // Entry 5 runs and 6 is done but still listed; 1, 2 and 4 of the earlier batch are gone.
    EXPECT_EQ (queue.getEntries().size(), 2) << "a new start clears the done entries";
}

TEST (SelectionDraft, Offers)
{
    // Instrument "B" is offered (not owned), so its pack C is too; D's instrument "C" is installed.
    juce::Array<ProductTileState> visible = {
        tile (1, "instrument", 0, "A"),
        tile (2, "instrument", 11, "B"),
        tile (3, "expansion", 10, "B"),
        tile (4, "expansion", 10, "C"),
        tile (5, "instrument", 5, "C", true),
        tile (6, "instrument", 9, "F", true),
        tile (7, "expansion", 2, "G", true),
        tile (8, "expansion", 11, "H"),
        tile (9, "expansion", 3, "I"),
        tile (10, "instrument", 7, "J", true),
    };

    // Outside selection mode every visible tile is a candidate. Pack 3 is offered because
    // instrument 2, with the same plug-in B, is offered in the same list; selecting 3 without 2
    // offers no install. Uninstalls put 10 before 5 and 6 because titles compare as text, P10
    // before P5. Tile 7 has canUninstall set but is busy, so it is in neither list.
    const struct
    {
        const char* name;
        bool selecting;
        std::vector<int> selected;
        bool batchRunning;
        juce::Array<int> install, uninstall;
    } cases[] = {
        { "everything visible", false, {}, false, { 1, 2, 6, 3, 9 }, { 10, 5, 6 } },
        { "batch running: uninstalls only", false, {}, true, {}, { 10, 5, 6 } },
        { "a pack without its instrument", true, { 3, 5 }, false, {}, { 5 } },
        { "a pack with its instrument", true, { 2, 3 }, false, { 2, 3 }, {} },
        { "selecting nothing", true, {}, false, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SelectionDraft draft;
        draft.setEntries (juce::Array<ProductTileState> (visible));
        draft.setSelecting (c.selecting);
        for (const auto id : c.selected)
            draft.setSelected (id, true);
        draft.setBatchRunning (c.batchRunning);

        EXPECT_EQ (Batch::collectProductIds (draft.getInstallMembers()), c.install);
        EXPECT_EQ (Batch::collectProductIds (draft.getUninstallMembers()), c.uninstall);

        for (const auto& m : draft.getInstallMembers())
        {
            EXPECT_EQ (m.action, Batch::install);
            EXPECT_EQ (m.requiresInstrument, m.status == ProductTileState::requiresInstrument);
        }
        for (const auto& m : draft.getUninstallMembers())
            EXPECT_EQ (m.action, Batch::uninstall);

        const auto summary = draft.getSummary();
        EXPECT_EQ (summary.selecting, c.selecting);
        EXPECT_EQ (summary.installCount, c.install.size());
        EXPECT_EQ (summary.uninstallEnabled, ! c.uninstall.isEmpty());

        // The same entries staged and counted a few at a time, before the selection was made (so
        // counted again when taken) or after it.
        for (const auto countedAfterSelecting : { false, true })
        {
            SCOPED_TRACE (countedAfterSelecting);
            SelectionDraft staging;
            SelectionDraft::Staged next;
            for (const auto& state : visible)
                next.add (SelectionDraft::Entry::of (state));

            const auto count = [&]
            {
                // With a limit of 0.0 a call may stop early, so it is repeated until it reports
                // that all is counted. The calls have to make progress even with that limit, or
                // the loop would not end.
                while (! next.countUntil (staging, 0.0))
                {
                }
            };

            if (! countedAfterSelecting)
                count();

            staging.setSelecting (c.selecting);
            for (const auto id : c.selected)
                staging.setSelected (id, true);
            staging.setBatchRunning (c.batchRunning);

            if (countedAfterSelecting)
                count();

            // The staged entries are handed over here, and the result has to match setEntries even
            // when the counts were made before the selection and the batch flag were set.
            staging.takeStaged (std::move (next));
            EXPECT_EQ (staging.getSummary().installCount, c.install.size());
            EXPECT_EQ (staging.getSummary().uninstallCount, c.uninstall.size());
            EXPECT_EQ (Batch::collectProductIds (staging.getInstallMembers()), c.install);
        }
    }
}

TEST (SelectionDraft, SelectionFollowsModeAndBusyTiles)
{
    SelectionDraft draft;
    draft.setEntries ({ tile (1, "instrument", 0, "A"), tile (2, "instrument", 0, "B") });

    draft.setSelected (1, true);
    EXPECT_FALSE (draft.isSelected (1)) << "only while selecting";

    draft.setSelecting (true);
    draft.setSelected (1, true);
    draft.setSelected (2, true);
    draft.setSelected (0, true);
    EXPECT_EQ (draft.selectedIds.size(), 2u);

    // Product 2 becomes busy: it leaves the selection at the next refresh of the entries.
    draft.setEntries ({ tile (1, "instrument", 0, "A"), tile (2, "instrument", 2, "B") });
    EXPECT_TRUE (draft.isSelected (1));
    EXPECT_FALSE (draft.isSelected (2));
    EXPECT_EQ (Batch::collectProductIds (draft.getInstallMembers()), (juce::Array<int> { 1 }));

    draft.setSelecting (false);
    EXPECT_TRUE (draft.selectedIds.empty());
    EXPECT_EQ (Batch::collectProductIds (draft.getInstallMembers()), (juce::Array<int> { 1 })) << "all visible, busy 2 not offered";
}

TEST (SelectionDraft, OneProductsNewStateOffersAsAWholeRefresh)
{
    // The catalog's tick gives the draft one product's state; the refresh gives it every state.
    // Both must offer the same, whatever the states, the selection and the batch.
    const int statuses[] = { 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 };
    const char* const plugins[] = { "A", "B", "C" };
    // The fixed seed gives the same states and steps on each run, so a failing round can be
    // repeated.
    juce::Random random (35);
    juce::Array<ProductTileState> states;

    // Ids divisible by 3 make 8 instruments beside 16 packs, spread over three plug-ins. Packs and
    // instruments can therefore share a plug-in, and a new state of one instrument can change what
    // is offered for other products.
    for (int id = 1; id <= 24; ++id)
        states.add (tile (id, id % 3 == 0 ? "instrument" : "expansion", statuses[random.nextInt (11)], plugins[random.nextInt (3)], random.nextBool()));

    SelectionDraft ticked, refreshed;
    ticked.setEntries (states);
    refreshed.setEntries (states);

    for (int round = 0; round < 2000; ++round)
    {
        SCOPED_TRACE (round);
        auto& state = states.getReference (random.nextInt (states.size()));
        const auto pick = random.nextInt (11);

        switch (random.nextInt (6))
        {
            case 0:
                state.status = (ProductTileState::Status) statuses[pick];
                break;
            case 1:
                state.canUninstall = ! state.canUninstall;
                break;
            case 2:
                // Selection mode is turned on for 10 picks of 11 and the batch flag for only 1 of
                // 11; a running batch empties the install list, which would leave less to compare.
                for (auto* d : { &ticked, &refreshed })
                    d->setSelecting (pick != 0);
                break;
            case 3:
                for (auto* d : { &ticked, &refreshed })
                    d->setSelected (state.product.id, pick % 2 == 0);
                break;
            case 4:
                for (auto* d : { &ticked, &refreshed })
                    d->setBatchRunning (pick == 0);
                break;
            default:
                state.progress = pick / 11.0;
                break; // a progress tick
        }

        // The product is visible, so the update must find it. It is sent even when only the mode,
        // selection or batch flag changed, which both drafts were given above.
        ASSERT_TRUE (ticked.updateEntry (state));
        refreshed.setEntries (states);

        // Assertions end the test at the first round that differs, since later rounds would start
        // from drafts that already disagree.
        ASSERT_EQ (Batch::collectProductIds (ticked.getInstallMembers()), Batch::collectProductIds (refreshed.getInstallMembers()));
        ASSERT_EQ (Batch::collectProductIds (ticked.getUninstallMembers()), Batch::collectProductIds (refreshed.getUninstallMembers()));
        ASSERT_EQ (ticked.selectedIds, refreshed.selectedIds);
    }

    EXPECT_FALSE (ticked.updateEntry (tile (99, "instrument", 0, "A"))) << "not visible: not in the draft";
}
