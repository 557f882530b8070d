// Starts the real program with a stored sign-in against the demo account server, once with the
// demo account and once with a heavy user's (the demo account and `products` more, pictures of
// their own in every format), the order rotating every round, each in a fresh sandbox. Times the
// start from the launch to the catalog's first drawing (the screen trace's "catalog drawn"), and
// reads the program's peak memory (VmHWM) once the catalog has been shown for a while.
// Goals: the heavy start at most 2 x the demo's; the heavy peak at most 200 MiB.
//
// Needs an X server (xvfb-run) and the program built beside the benchmark, as the program walks do.
//
//   bench_StartBench [products=1000] [rounds=5] [settleMs=1500]

#include "account/AuthSessionController.h"
#include "backend/installer/HelperLifecycle.h"
#include "platform/LocalServiceManager.h"
#include "platform/ProcessRunner.h"
#include "support/DemoCatalog.h"
#include "support/FakeAccountServer.h"
#include "support/Memory.h"

#include "support/Timing.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using kestro::test::DemoCatalog;
using kestro::test::FakeAccountServer;

using kestro::bench::median;

namespace
{
struct Run
{
    double startMs = -1;
    double peakMiB = -1;
};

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

Run startOnce (int extraProducts, int settleMs)
{
    Run run;
    const auto sandbox = juce::File ("/tmp").getChildFile ("kestro-start-bench-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    sandbox.getChildFile ("home").createDirectory();
    sandbox.setExecutePermission (true);
    setenv ("KESTRO_SANDBOX", sandbox.getFullPathName().toRawUTF8(), 1);
    setenv ("HOME", sandbox.getChildFile ("home").getFullPathName().toRawUTF8(), 1);

    {
        FakeAccountServer server (FakeAccountServer::Options { true });

        if (const auto served = DemoCatalog::serve (server, DemoCatalog::sharedFilesFolder(), extraProducts); served.failed())
        {
            std::fprintf (stderr, "demo account: %s\n", served.getErrorMessage().toRawUTF8());
            return run;
        }

        // The sign-in an earlier run stored, so the start goes straight to the products.
        kestro::licensing::TokenPair tokens;
        tokens.fromVar (server.issueTokens ("demo"));
        kestro::licensing::AuthSessionController session (tokens);

        if (auto lock = session.lockSession (5000); ! lock.isHeld() || ! session.saveSession (true))
        {
            std::fprintf (stderr, "could not store the sign-in\n");
            return run;
        }

        const auto trace = sandbox.getChildFile ("trace.txt");
        setenv ("KESTRO_SITE_URL", server.baseUrl().toRawUTF8(), 1);
        setenv ("KESTRO_TEST_TRACE", trace.getFullPathName().toRawUTF8(), 1);

        kestro::platform::ProcessRunner program;
        const auto executable = juce::File (KESTRO_BIN_DIR).getChildFile ("Kestro Installer");
        const auto launched = juce::Time::getMillisecondCounterHiRes();

        if (program.start (executable, { executable.getFullPathName() }) != 0)
        {
            std::fprintf (stderr, "could not start %s\n", executable.getFullPathName().toRawUTF8());
            return run;
        }

        while (juce::Time::getMillisecondCounterHiRes() - launched < 120000 && ! program.hasExited())
        {
            if (trace.loadFileAsString().contains (" catalog drawn"))
            {
                run.startMs = juce::Time::getMillisecondCounterHiRes() - launched;
                break;
            }

            juce::Thread::sleep (2);
            program.waitForExit (0);
        }

        if (run.startMs >= 0)
        {
            juce::Thread::sleep (settleMs);
            run.peakMiB = kestro::bench::statusMiB (juce::String (program.getProcessId()), "VmHWM");
        }
        else
        {
            std::fprintf (stderr, "no catalog drawn; trace:\n%s\n", trace.loadFileAsString().toRawUTF8());
        }

        program.requestTerminate();
        program.waitForExit (30000);
        stopService();
    }

    sandbox.deleteRecursively();
    return run;
}
} // namespace

int main (int argc, char** argv)
{
    const int products = argc > 1 ? std::max (0, std::atoi (argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 5;
    const int settleMs = argc > 3 ? std::max (0, std::atoi (argv[3])) : 1500;
    juce::ScopedJuceInitialiser_GUI juce;

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::fprintf (stderr, "needs an X server: run it under xvfb-run\n");
        return 2;
    }

    std::vector<double> demoStart, demoPeak, heavyStart, heavyPeak;

    for (int round = 0; round < rounds; ++round)
    {
        for (int i = 0; i < 2; ++i)
        {
            const auto heavy = (round + i) % 2 == 1;
            const auto run = startOnce (heavy ? products : 0, settleMs);

            if (run.startMs < 0 || run.peakMiB < 0)
                return 1;

            (heavy ? heavyStart : demoStart).push_back (run.startMs);
            (heavy ? heavyPeak : demoPeak).push_back (run.peakMiB);
            std::printf ("round %d, %s: start %.0f ms, peak %.1f MiB\n", round + 1, heavy ? "heavy" : "demo", run.startMs, run.peakMiB);
            std::fflush (stdout);
        }
    }

    std::printf ("median of %d: demo start %.0f ms, peak %.1f MiB; %d more products: start %.0f ms (%.2f x the demo's), peak %.1f MiB (%.2f x)\n",
                 rounds,
                 median (demoStart),
                 median (demoPeak),
                 products,
                 median (heavyStart),
                 median (heavyStart) / median (demoStart),
                 median (heavyPeak),
                 median (heavyPeak) / median (demoPeak));
    return 0;
}
