// Starts the real program with a stored sign-in against the demo account server, with the demo
// account alone and with each heavy catalog (the demo account and N more products, pictures of
// their own in every format), the order rotating every round. Each runs in a fresh sandbox twice:
// the first start on the machine (which registers and starts the service, and finds no stored
// state or scan), then the next start (the service running, state and scan stored), which is
// the one a user meets every day and the one compared. Pictures are never kept between runs, so
// both fetch and decode every one. Times each start from the launch to the catalog's first
// drawing (the screen trace's "catalog drawn"), and reads the program's peak memory (VmHWM)
// once the catalog has been shown for a while. A third start, the next one again (with its
// planted records planted again) without the
// stall probe below (whose message every few milliseconds keeps the program from ever resting),
// reads the program's processor time (all its threads) up to the drawing and after it until the
// program is idle (a second in which it used at most 100 ms: its timers alone, a window's, a
// progress bar's, take some 60 ms a second on a loaded machine), how long after the drawing that
// came, its processor time in that idle second, and its peak memory then.
// How long the window stops answering: the program's message-thread probe (KESTRO_STALL_PROBE)
// notes when its message loop began and each message that waited longer than a frame; per
// start, the longest such stall and the stalls over 16 and over 100 ms from the loop's start
// to the catalog drawn and in the settle time after it, with the steps in progress when the
// longest began and ended and the step it stayed in longest (every stall over 100 ms is
// listed per start). A stall still going on when the settle time ends is not counted. The
// goal: none over 16 ms. A large catalog (100,000) needs a longer limit for its first drawing.
// The baseline, "the demo's", is the same build started the same way in the same run against the
// demo account alone: its products as the demo server serves them, with their pictures. The server
// keeps connections open between requests, as the demo server and a web site do.
// A size written "o<N>" (o3000) is the demo account with N orphaned installs planted in the state
// file before the next start ("installing", each with a run key, of this user, over the demo's
// instruments), as a member of the installer's group can leave them; its row counts the alerts
// the start showed. Goal: one alert, the next start within 2 s of the demo's, no stall over 100 ms.
// A size written "u<N>" (u100000) is the demo account with N installs of N made-up users planted
// the same way (one each, "installing" with a run key). Goal: the next start within 500 ms of
// the demo's.
// Goals: the next start at 1,000 more products at most 2 x the demo's, and growing linearly
// beyond (the time over the demo's per product about even across sizes); peak at 5,000 at most
// 200 MiB; the processor time after the drawing at most that up to it, idle within 10 s. Besides, the demo server alone at each size: per picture and for the account lists.
//
// Needs an X server (xvfb-run) and the program built beside the benchmark with its screen trace
// (-DKESTRO_TEST_HOOKS=ON). A profiler named in KESTRO_START_WRAPPER runs the program (its peak
// is then the wrapper's).
//
//   bench_StartBench [products=100,1000,5000 | o3000,o10000 | u100000] [rounds=3] [settleMs=1500] [limitSeconds=240] [idleLimitSeconds=120]

#include "account/AuthSessionController.h"
#include "backend/BackendFacade.h"
#include "backend/JobRecord.h"
#include "backend/StateStore.h"
#include "backend/installer/HelperLifecycle.h"
#include "platform/LocalServiceManager.h"
#include "platform/ProcessRunner.h"
#include "support/DemoCatalog.h"
#include "support/FakeAccountServer.h"
#include "support/Memory.h"

#include "support/Timing.h"

#include <httplib.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

using kestro::test::DemoCatalog;
using kestro::test::FakeAccountServer;

using kestro::bench::median;

namespace
{
/** The stalls of one stretch of a start: the longest, with the steps it ran over, and how many
    went past a frame and past a tenth of a second. */
struct Stalls
{
    double longestMs = 0; // 0: none over a frame
    juce::String longestSteps;
    int overFrame = 0, overTenth = 0;
    juce::StringArray overTenthSteps; // "<ms> ms from '<step>' to '<step>'", in order

    void add (double ms, const juce::String& steps)
    {
        overFrame += ms > 16.0 ? 1 : 0;
        overTenth += ms > 100.0 ? 1 : 0;

        if (ms > 100.0)
            overTenthSteps.add (juce::String (juce::roundToInt (ms)) + " ms " + steps);

        if (ms > longestMs)
        {
            longestMs = ms;
            longestSteps = steps;
        }
    }

    juce::String longestText() const { return longestMs > 0 ? juce::String (juce::roundToInt (longestMs)) : juce::String ("<=16"); }
};

struct Run
{
    double startMs = -1;
    double peakMiB = -1;
    double cpuToDrawnMs = -1, cpuAfterDrawnMs = -1; // every thread's, up to the drawing and from it until idle
    double idleAfterMs = -1; // from the drawing until the program's first idle second began; -1: not within the limit
    double idleCpuMs = -1; // the processor time of that second
    double loopAfterMs = -1; // from the program's making to its message loop's first message
    Stalls beforeDrawn, afterDrawn;
    int alerts = 0;
};

/** Reads the probe's stall lines ("<ms> stall <x> ms from '<step>' to '<step>'") and splits
    them at the first "catalog drawn" by when each stall began. */
void readStalls (const juce::File& trace, Run& run)
{
    juce::int64 drawnAt = -1;
    juce::StringArray lines;
    lines.addLines (trace.loadFileAsString());

    for (const auto& line : lines)
        if (line.endsWith (" catalog drawn"))
        {
            drawnAt = line.upToFirstOccurrenceOf (" ", false, false).getLargeIntValue();
            break;
        }

    for (const auto& line : lines)
    {
        const auto text = line.fromFirstOccurrenceOf (" ", false, false);
        run.alerts += text.startsWith ("alert ") ? 1 : 0;

        if (text.startsWith ("message loop running after "))
            run.loopAfterMs = text.fromFirstOccurrenceOf ("after ", false, false).getDoubleValue();

        if (! text.startsWith ("stall "))
            continue;

        const auto ms = text.fromFirstOccurrenceOf ("stall ", false, false).getDoubleValue();
        const auto began = (double) line.upToFirstOccurrenceOf (" ", false, false).getLargeIntValue() - ms;
        (drawnAt < 0 || began < (double) drawnAt ? run.beforeDrawn : run.afterDrawn).add (ms, text.fromFirstOccurrenceOf (" ms ", false, false));
    }
}

void stopService()
{
    using kestro::platform::ServiceManager;
    kestro::platform::LocalServiceManager manager; // the sandbox's
    ServiceManager::Status status;

    if (manager.stop (backend::installer::HelperLifecycle::serviceName, status) != ServiceManager::ok)
        return;

    for (int i = 0; i < 200; ++i)
    {
        if (manager.query (backend::installer::HelperLifecycle::serviceName, status) != ServiceManager::ok || status.state == ServiceManager::State::stopped)
            return;

        juce::Thread::sleep (50);
    }
}

/** Fetches every step-th picture of the many products from the first on, over one client;
    counts the answers that are not the picture's. */
int fetchPictures (int port, int first, int step, int extraProducts)
{
    httplib::Client client ("127.0.0.1", port);
    int failures = 0;

    for (int i = first; i < extraProducts; i += step)
    {
        const auto url = DemoCatalog::manyPictureUrl ({}, i);
        const auto answer = client.Get (url.toStdString());

        if (! answer || (answer->status != 200 && ! url.endsWith ("missing.png")))
            ++failures;
    }

    return failures;
}

/** What the demo server alone takes at a size, for whether it grows linearly. */
struct ServerTimes
{
    double msPerPicture = -1; // every picture fetched by as many clients at once as the program fetches with, a connection each
    double listsMs = -1; // the products and the orders answers, one after the other
};

ServerTimes timeServer (int extraProducts)
{
    ServerTimes times;
    FakeAccountServer::Options serving;
    serving.keepAlive = true;
    FakeAccountServer server (serving);

    if (DemoCatalog::serve (server, DemoCatalog::sharedFilesFolder(), extraProducts).failed())
        return times;

    httplib::Client client ("127.0.0.1", server.port());
    const httplib::Headers signedIn { { "X-Auth-Token", server.issueTokens ("demo")["token"].toString().toStdString() } };
    bool listed = true;
    times.listsMs = kestro::bench::timeMs ([&]
                                           {
                                               for (const auto* list : { "/wp-json/custom-api/v1/products", "/wp-json/custom-api/v1/orders" })
                                                   if (const auto answer = client.Get (list, signedIn); ! answer || answer->status != 200)
                                                       listed = false; });

    constexpr int clients = 4; // the account client's content pool
    std::vector<int> failures (clients);
    std::vector<double> busyMs (clients);
    std::vector<std::thread> threads;

    for (size_t c = 0; c < clients; ++c)
        threads.emplace_back ([&, c]
                              { busyMs[c] = kestro::bench::timeMs ([&]
                                                                   { failures[c] = fetchPictures (server.port(), (int) c, clients, extraProducts); }); });

    for (auto& thread : threads)
        thread.join();

    if (! listed)
        times.listsMs = -1;

    if (std::accumulate (failures.begin(), failures.end(), 0) == 0)
        times.msPerPicture = std::accumulate (busyMs.begin(), busyMs.end(), 0.0) / extraProducts;

    return times;
}

/** The processor time all the process's threads have used so far, in ms; -1 once it is gone. */
double processCpuMs (int pid)
{
    // /proc/<pid>/stat: the name in parentheses may hold spaces; utime and stime are the 12th and
    // 13th fields after it, in USER_HZ ticks (100 a second on Linux).
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", {});

    if (fields.size() < 14)
        return -1;

    return (double) (fields[12].getLargeIntValue() + fields[13].getLargeIntValue()) * 10.0;
}

/** Launches the program once, times it until the catalog is drawn (the trace's "catalog
    drawn"), reads its peak once the catalog has been shown for settleMs, and ends it. */
Run launchUntilDrawn (const juce::File& trace, int settleMs, int limitSeconds, int idleLimitSeconds)
{
    Run run;
    trace.deleteFile();
    kestro::platform::ProcessRunner program;
    const auto executable = juce::File (KESTRO_BIN_DIR).getChildFile ("Kestro Installer");

    // A profiler named in KESTRO_START_WRAPPER ("heaptrack -o /tmp/start") runs the program.
    auto argv = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("KESTRO_START_WRAPPER", {}), true);
    argv.add (executable.getFullPathName());
    const auto launcher = juce::File::isAbsolutePath (argv[0]) ? juce::File (argv[0]) : juce::File ("/usr/bin").getChildFile (argv[0]);
    const auto launched = juce::Time::getMillisecondCounterHiRes();

    if (program.start (launcher, argv) != 0)
    {
        std::fprintf (stderr, "could not start %s\n", argv.joinIntoString (" ").toRawUTF8());
        return run;
    }

    // Only what the program appended since the last look is read: a heavy catalog's trace
    // has a line per tile, and reading it whole every few milliseconds would take a core
    // from the program being timed.
    juce::int64 traceRead = 0;
    juce::String traceTail;

    while (juce::Time::getMillisecondCounterHiRes() - launched < limitSeconds * 1000.0 && ! program.hasExited())
    {
        if (juce::FileInputStream in (trace); in.openedOk() && in.getTotalLength() > traceRead && in.setPosition (traceRead))
        {
            traceTail = traceTail.getLastCharacters (32) + in.readEntireStreamAsString();
            traceRead = in.getPosition();

            if (traceTail.contains (" catalog drawn"))
            {
                run.startMs = juce::Time::getMillisecondCounterHiRes() - launched;
                break;
            }
        }

        // The program traces its first screen at once; a program built without the trace
        // (KESTRO_TEST_HOOKS off) would otherwise be waited for until the limit.
        if (traceRead == 0 && juce::Time::getMillisecondCounterHiRes() - launched > 30000)
        {
            std::fprintf (stderr, "the program writes no screen trace: configure with -DKESTRO_TEST_HOOKS=ON\n");
            break;
        }

        juce::Thread::sleep (2);
        program.waitForExit (0);
    }

    if (run.startMs >= 0 && idleLimitSeconds <= 0)
    {
        juce::Thread::sleep (settleMs);
        run.peakMiB = kestro::bench::statusMiB (juce::String (program.getProcessId()), "VmHWM");
        readStalls (trace, run);
    }
    else if (run.startMs >= 0)
    {
        // Sampled every 100 ms from the drawing: idle from the first sample after which the next
        // second took at most 100 ms of processor time.
        const auto pid = (int) program.getProcessId();
        const auto drawnAt = juce::Time::getMillisecondCounterHiRes();
        run.cpuToDrawnMs = processCpuMs (pid);
        std::vector<std::pair<double, double>> samples { { 0.0, run.cpuToDrawnMs } };
        size_t from = 0;

        while (samples.back().first < idleLimitSeconds * 1000.0 && ! program.hasExited())
        {
            juce::Thread::sleep (100);
            samples.emplace_back (juce::Time::getMillisecondCounterHiRes() - drawnAt, processCpuMs (pid));

            while (samples.back().first - samples[from].first > 1000.0)
                ++from;

            if (samples.back().first - samples[from].first >= 900.0 && samples.back().second - samples[from].second <= 100.0)
            {
                run.idleAfterMs = samples[from].first;
                run.idleCpuMs = samples.back().second - samples[from].second;
                run.cpuAfterDrawnMs = samples[from].second - run.cpuToDrawnMs;
                break;
            }
        }

        if (run.idleAfterMs < 0)
            run.cpuAfterDrawnMs = samples.back().second - run.cpuToDrawnMs;

        const auto waited = juce::Time::getMillisecondCounterHiRes() - drawnAt;

        if (waited < settleMs)
            juce::Thread::sleep (settleMs - (int) waited);

        run.peakMiB = kestro::bench::statusMiB (juce::String (program.getProcessId()), "VmHWM");
        readStalls (trace, run);
    }
    else
    {
        std::fprintf (stderr, "no catalog drawn; trace:\n%s\n", trace.loadFileAsString().toRawUTF8());
    }

    program.requestTerminate();
    program.waitForExit (30000);
    return run;
}

/** The first start on a machine (which registers and starts the service, and finds no stored
    state) and the next one (the service running, the state and the scan stored), in a fresh
    sandbox. */
struct Starts
{
    Run first, next, quiet; // quiet: the next start again, without the stall probe
};

/** Plants orphaned installs of this user in the stored state, over the demo's instruments. */
void plantOrphans (int count)
{
    backend::StateStore store (backend::BackendFacade::getStateFile());
    store.load();

    for (int i = 0; i < count; ++i)
    {
        const int products[] { DemoCatalog::alpha, DemoCatalog::bravo, DemoCatalog::charlie, DemoCatalog::echo };
        auto record = backend::createJobRecord ("install", products[i % 4], "Planted");
        auto* object = record.getDynamicObject();
        object->setProperty ("state", "installing");
        object->setProperty ("runKey", record["jobId"].toString() + ".1");
        object->setProperty ("runIsLast", true);
        store.addActiveJob (record);
    }

    store.save();
}

/** Plants installs of made-up users, one each, over the demo's instruments. */
void plantMadeUpUsers (int count)
{
    backend::StateStore store (backend::BackendFacade::getStateFile());
    store.load();

    for (int i = 0; i < count; ++i)
    {
        const int products[] { DemoCatalog::alpha, DemoCatalog::bravo, DemoCatalog::charlie, DemoCatalog::echo };
        auto* object = new juce::DynamicObject();
        object->setProperty ("jobId", "1-" + juce::String::toHexString (i));
        object->setProperty ("type", "install");
        object->setProperty ("productId", products[i % 4]);
        object->setProperty ("state", "installing");
        object->setProperty ("runKey", "1-" + juce::String::toHexString (i) + ".1");
        object->setProperty ("userId", 1500000000 + i);
        store.addActiveJob (juce::var (object));
    }

    store.save();
}

// Planted catalogs are negative: the demo's with that many orphans, or below madeUpUsers with
// that many made-up users' installs.
constexpr int madeUpUsers = -1000000000;

/** A catalog of the table: more products, or (negative) the demo's with planted records. */
juce::String catalogName (int catalog)
{
    return catalog <= madeUpUsers ? "u" + juce::String (madeUpUsers - catalog)
           : catalog < 0          ? "o" + juce::String (-catalog)
           : catalog == 0         ? juce::String ("0 (demo)")
                                  : juce::String (catalog);
}

Starts startTwice (int catalog, int settleMs, int limitSeconds, int idleLimitSeconds)
{
    const int extraProducts = juce::jmax (0, catalog);
    Starts starts;
    const auto sandbox = juce::File ("/tmp").getChildFile ("kestro-start-bench-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    sandbox.getChildFile ("home").createDirectory();
    sandbox.setExecutePermission (true);
    setenv ("KESTRO_SANDBOX", sandbox.getFullPathName().toRawUTF8(), 1);
    setenv ("HOME", sandbox.getChildFile ("home").getFullPathName().toRawUTF8(), 1);

    {
        FakeAccountServer::Options serving;
        serving.otherOrigin = true;
        serving.keepAlive = true; // as the demo server runs
        FakeAccountServer server (serving);

        if (const auto served = DemoCatalog::serve (server, DemoCatalog::sharedFilesFolder(), extraProducts); served.failed())
        {
            std::fprintf (stderr, "demo account: %s\n", served.getErrorMessage().toRawUTF8());
            return starts;
        }

        // The sign-in an earlier run stored, so the start goes straight to the products.
        kestro::licensing::TokenPair tokens;
        tokens.fromVar (server.issueTokens ("demo"));
        kestro::licensing::AuthSessionController session (tokens);

        if (auto lock = session.lockSession (5000); ! lock.isHeld() || ! session.saveSession (true))
        {
            std::fprintf (stderr, "could not store the sign-in\n");
            return starts;
        }

        const auto trace = sandbox.getChildFile ("trace.txt");
        setenv ("KESTRO_SITE_URL", server.baseUrl().toRawUTF8(), 1);
        setenv ("KESTRO_TEST_TRACE", trace.getFullPathName().toRawUTF8(), 1);
        setenv ("KESTRO_STALL_PROBE", "1", 1);

        starts.first = launchUntilDrawn (trace, settleMs, limitSeconds, 0);

        if (starts.first.startMs >= 0)
        {
            if (catalog <= madeUpUsers)
                plantMadeUpUsers (madeUpUsers - catalog);
            else if (catalog < 0)
                plantOrphans (-catalog);

            starts.next = launchUntilDrawn (trace, settleMs, limitSeconds, 0);
        }

        if (starts.next.startMs >= 0)
        {
            // The next start's first save took the planted records out: planted again, so
            // this start meets what the next one met.
            if (catalog <= madeUpUsers)
                plantMadeUpUsers (madeUpUsers - catalog);
            else if (catalog < 0)
                plantOrphans (-catalog);

            unsetenv ("KESTRO_STALL_PROBE");
            starts.quiet = launchUntilDrawn (trace, settleMs, limitSeconds, idleLimitSeconds);
        }

        stopService();
    }

    sandbox.deleteRecursively();
    return starts;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<int> sizes;

    for (const auto& size : juce::StringArray::fromTokens (argc > 1 ? argv[1] : "100,1000,5000", ",", {}))
        if (const auto n = size.trim().trimCharactersAtStart ("ou").getIntValue(); n > 0)
            sizes.push_back (size.trim().startsWith ("u") ? madeUpUsers - n : size.trim().startsWith ("o") ? -n
                                                                                                           : n);

    const int rounds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    const int settleMs = argc > 3 ? std::max (0, std::atoi (argv[3])) : 1500;
    const int limitSeconds = argc > 4 ? std::max (1, std::atoi (argv[4])) : 240;
    const int idleLimitSeconds = argc > 5 ? std::max (1, std::atoi (argv[5])) : 120;
    juce::ScopedJuceInitialiser_GUI juce;

    if (sizes.empty())
    {
        std::fprintf (stderr, "usage: bench_StartBench [products=100,1000,5000 | o3000,o10000 | u100000] [rounds=3] [settleMs=1500] [limitSeconds=240] [idleLimitSeconds=120]\n");
        return 2;
    }

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::fprintf (stderr, "needs an X server: run it under xvfb-run\n");
        return 2;
    }

    // The demo account alone first, then each heavy catalog; every round starts one place later.
    std::vector<int> catalogs { 0 };
    catalogs.insert (catalogs.end(), sizes.begin(), sizes.end());
    std::vector<std::vector<double>> firsts (catalogs.size()), nexts (catalogs.size()), peaks (catalogs.size());
    std::vector<std::vector<Run>> runs (catalogs.size()); // both starts of every round
    std::vector<std::vector<Run>> quiets (catalogs.size()); // the starts without the probe

    for (int round = 0; round < rounds; ++round)
    {
        for (size_t i = 0; i < catalogs.size(); ++i)
        {
            const auto which = (i + (size_t) round) % catalogs.size();
            const auto starts = startTwice (catalogs[which], settleMs, limitSeconds, idleLimitSeconds);

            if (starts.first.peakMiB < 0 || starts.next.peakMiB < 0 || starts.quiet.peakMiB < 0)
                return 1;

            firsts[which].push_back (starts.first.startMs);
            nexts[which].push_back (starts.next.startMs);
            peaks[which].push_back (std::max ({ starts.first.peakMiB, starts.next.peakMiB, starts.quiet.peakMiB }));
            runs[which].push_back (starts.first);
            runs[which].push_back (starts.next);
            quiets[which].push_back (starts.quiet);
            std::printf ("round %d, demo + %s: first start %.0f ms, next %.0f ms, peak %.1f / %.1f MiB, alerts %d / %d\n",
                         round + 1,
                         catalogs[which] < 0 ? catalogName (catalogs[which]).toRawUTF8() : (juce::String (catalogs[which]) + " products").toRawUTF8(),
                         starts.first.startMs,
                         starts.next.startMs,
                         starts.first.peakMiB,
                         starts.next.peakMiB,
                         starts.first.alerts,
                         starts.next.alerts);
            std::printf ("    next start without the probe: %.0f ms; processor time to drawn %.0f ms, after it %.0f ms; idle %s (%.0f ms in its idle second); peak then %.1f MiB\n",
                         starts.quiet.startMs,
                         starts.quiet.cpuToDrawnMs,
                         starts.quiet.cpuAfterDrawnMs,
                         starts.quiet.idleAfterMs >= 0 ? (juce::String (starts.quiet.idleAfterMs / 1000.0, 1) + " s after drawn").toRawUTF8() : "not within the limit",
                         starts.quiet.idleCpuMs,
                         starts.quiet.peakMiB);

            for (const auto* start : { &starts.first, &starts.next })
            {
                std::printf ("    %s start: message loop running %.0f ms after the program's making began\n", start == &starts.first ? "first" : "next", start->loopAfterMs);

                for (const auto& [stretch, stalls] : { std::pair { "to drawn", &start->beforeDrawn }, std::pair { "settling", &start->afterDrawn } })
                {
                    std::printf ("    %s start, %s: longest stall %s ms (%d over 16 ms, %d over 100 ms)%s%s\n",
                                 start == &starts.first ? "first" : "next",
                                 stretch,
                                 stalls->longestText().toRawUTF8(),
                                 stalls->overFrame,
                                 stalls->overTenth,
                                 stalls->longestMs > 0 ? " " : "",
                                 stalls->longestSteps.toRawUTF8());

                    // Every stall over a tenth of a second, up to a screenful, for where they are.
                    for (int s = 0; s < std::min (12, stalls->overTenthSteps.size()); ++s)
                        std::printf ("        %s\n", stalls->overTenthSteps[s].toRawUTF8());

                    if (stalls->overTenthSteps.size() > 12)
                        std::printf ("        and %d more\n", stalls->overTenthSteps.size() - 12);
                }
            }

            std::fflush (stdout);
        }
    }

    const auto demoProducts = DemoCatalog::makeAccount ("http://127.0.0.1", {}, 0).products.size();
    const auto demoFirst = median (firsts[0]);
    const auto demoNext = median (nexts[0]);
    const auto demoPeak = median (peaks[0]);
    std::printf ("\nmedians of %d rounds; the demo's: the demo account alone (%d products), started the same way in this run\n", rounds, demoProducts);
    std::printf ("first start: the service registered and started, no stored state; next: the service running, state and scan stored; peak: the higher of the two\n");
    std::printf ("%14s %12s %11s %8s %18s %9s %21s %19s %17s\n", "more products", "first ms", "next ms", "x demo", "ms per 1,000 over", "peak MiB", "KiB per product over", "server ms/picture", "server lists ms");
    std::printf ("%14s %12.0f %11.0f %8s %18s %9.1f %21s %19s %17s\n", "0 (demo)", demoFirst, demoNext, "1.00", "-", demoPeak, "-", "-", "-");

    for (size_t i = 1; i < catalogs.size(); ++i)
    {
        const auto first = median (firsts[i]);
        const auto next = median (nexts[i]);
        const auto peak = median (peaks[i]);

        if (catalogs[i] < 0)
        {
            int alerts = 0;

            for (const auto& run : runs[i])
                alerts = std::max (alerts, run.alerts);

            std::printf ("%14s %12.0f %11.0f %8.2f  next over the demo's %+.0f ms, the most alerts of one start %d\n", catalogName (catalogs[i]).toRawUTF8(), first, next, next / demoNext, next - demoNext, alerts);
            continue;
        }

        const auto server = timeServer (catalogs[i]);
        std::printf ("%14d %12.0f %11.0f %8.2f %18.0f %9.1f %21.1f %19.2f %17.0f\n",
                     catalogs[i],
                     first,
                     next,
                     next / demoNext,
                     (next - demoNext) * 1000.0 / catalogs[i],
                     peak,
                     (peak - demoPeak) * 1024.0 / catalogs[i],
                     server.msPerPicture,
                     server.listsMs);
    }

    // The window's answering: over every start of every round at a size (first and next), the
    // latest the message loop began, the longest stall and where it was, and the most stalls
    // over a frame and a tenth of a second.
    // The processor time of the next start, all its threads: up to the drawing and after it until
    // the program was idle (goal: after at most up to, idle within 10 s of the drawing).
    std::printf ("\nnext start without the probe, processor time (medians), all threads: up to drawn, after drawn until idle, idle after drawn\n");
    std::printf ("%14s %16s %18s %14s\n", "more products", "to drawn ms", "after drawn ms", "idle after s");

    for (size_t i = 0; i < catalogs.size(); ++i)
    {
        std::vector<double> to, after, idle;

        for (const auto& run : quiets[i])
        {
            to.push_back (run.cpuToDrawnMs);
            after.push_back (run.cpuAfterDrawnMs);
            idle.push_back (run.idleAfterMs < 0 ? 1.0e9 : run.idleAfterMs);
        }

        const auto idleMs = median (idle);
        std::printf ("%14s %16.0f %18.0f %14s\n",
                     catalogName (catalogs[i]).toRawUTF8(),
                     median (to),
                     median (after),
                     idleMs >= 1.0e9 ? "not idle" : juce::String (idleMs / 1000.0, 1).toRawUTF8());
    }

    std::printf ("\nmessage-thread stalls over %d rounds, first and next starts: when the message loop began (the latest), the longest stall, the most over 16 / 100 ms of one start\n", rounds);
    std::printf ("%14s %12s %15s %14s %12s %15s %14s %12s  %s\n", "more products", "loop at ms", "to drawn: max", ">16 ms", ">100 ms", "settling: max", ">16 ms", ">100 ms", "longest stall's steps");

    for (size_t i = 0; i < catalogs.size(); ++i)
    {
        Stalls before, after;
        int beforeFrames = 0, beforeTenths = 0, afterFrames = 0, afterTenths = 0;
        double loopAfterMs = 0;

        for (const auto& run : runs[i])
        {
            loopAfterMs = std::max (loopAfterMs, run.loopAfterMs);

            if (run.beforeDrawn.longestMs > before.longestMs)
                before = run.beforeDrawn;
            if (run.afterDrawn.longestMs > after.longestMs)
                after = run.afterDrawn;

            beforeFrames = std::max (beforeFrames, run.beforeDrawn.overFrame);
            beforeTenths = std::max (beforeTenths, run.beforeDrawn.overTenth);
            afterFrames = std::max (afterFrames, run.afterDrawn.overFrame);
            afterTenths = std::max (afterTenths, run.afterDrawn.overTenth);
        }

        std::printf ("%14s %12.0f %15s %14d %12d %15s %14d %12d  to drawn: %s; settling: %s\n",
                     catalogName (catalogs[i]).toRawUTF8(),
                     loopAfterMs,
                     before.longestText().toRawUTF8(),
                     beforeFrames,
                     beforeTenths,
                     after.longestText().toRawUTF8(),
                     afterFrames,
                     afterTenths,
                     before.longestSteps.isEmpty() ? "-" : before.longestSteps.toRawUTF8(),
                     after.longestSteps.isEmpty() ? "-" : after.longestSteps.toRawUTF8());
    }

    return 0;
}
