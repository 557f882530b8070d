// Round trips through the service's connection handling (the real server: peer check,
// connection thread, framing, dispatch, log) against a bare socket server that speaks the
// same framing and answers at once, both driven by the real client, alternating. Prints the
// median time per round trip of each and their ratio (service / bare; 1 is no overhead).
//
//   taskset -c 5 bench_ServiceRoundTripBench [round trips per round=2000] [rounds=7]
//
// Pin it to one CPU to compare the servers' work. On several CPUs each figure mostly follows
// whether the scheduler keeps a server's thread on the client's CPU: on a virtual machine a
// wake-up across CPUs costs more than a whole round trip, and the two servers' threads land
// differently from run to run.

#include "backend/installer/WindowsPrivilegedInstallerService.h"
#include "platform/Identity.h"
#include "platform/LocalSocket.h"
#include "service/NamedPipeService.h"
#include "shared/LogFile.h"
#include "shared/PipeMessageHeader.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
using backend::installer::NamedPipeService;
using backend::installer::WindowsPrivilegedInstallerService;
using kestro::platform::LocalSocket;
using kestro::platform::LocalSocketServer;

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

/** Reads a header record, then the payload record when one is announced, and answers
    with a bare status-0 header carrying the request's id. */
class BareServer
{
public:
    explicit BareServer (const juce::File& socketFile)
    {
        juce::String error;
        LocalSocketServer::Options options;
        options.folderMode = 0700;
        options.socketMode = 0600;
        server = LocalSocketServer::listenAt (socketFile, options, error);
        thread = std::thread ([this]
                              { run(); });
    }

    ~BareServer()
    {
        stop = true;
        server->wake();
        thread.join();
    }

private:
    void run()
    {
        while (! stop.load())
        {
            auto socket = server->accept (200);

            if (socket == nullptr)
                continue;

            std::vector<juce::uint8> buffer (backend::installer::PipeLimits::maxPayloadSize);

            for (;;)
            {
                const auto got = socket->receiveRecord (buffer.data(), buffer.size());

                if (got.kind != LocalSocket::Received::Kind::record)
                    break;

                const auto header = backend::installer::PipeMessageHeader::fromBytes (buffer.data(), got.size);

                if (! header.has_value())
                    continue;

                if (header->payloadSize > 0)
                    socket->receiveRecord (buffer.data(), buffer.size());

                backend::installer::PipeMessageHeader reply;
                reply.requestId = header->requestId;
                const auto bytes = reply.toBytes();
                socket->sendRecord (bytes.data(), bytes.size());
            }
        }
    }

    std::unique_ptr<LocalSocketServer> server;
    std::thread thread;
    std::atomic<bool> stop { false };
};

/** Seconds per round trip for count pings through one client. */
double timePings (WindowsPrivilegedInstallerService& client, int count)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (int i = 0; i < count; ++i)
        if (! client.ping())
            std::fprintf (stderr, "ping failed\n");

    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0 / count;
}
} // namespace

int main (int argc, char* argv[])
{
    const int count = argc > 1 ? juce::jmax (1, juce::String (argv[1]).getIntValue()) : 2000;
    const int rounds = argc > 2 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 7;

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kestro-roundtrip", "");
    folder.createDirectory();

    backend::LogFile log (0600);
    log.open (folder.getChildFile ("logs/console.log"), 8 * 1024 * 1024); // the service's roll-over size

    NamedPipeService service;
    NamedPipeService::Settings settings;
    settings.socketFile = folder.getChildFile ("service/corvane.sock");
    settings.folderMode = 0700;
    settings.socketMode = 0600;
    settings.admission.allowedUid = kestro::platform::Identity::effectiveUserId();
    service.configure (settings);
    service.initialize (&log);
    std::thread serviceThread ([&service]
                               { service.start(); });

    BareServer bare (folder.getChildFile ("bare/corvane.sock"));

    WindowsPrivilegedInstallerService serviceClient (settings.socketFile);
    WindowsPrivilegedInstallerService bareClient (folder.getChildFile ("bare/corvane.sock"));

    for (int i = 0; i < 100 && ! serviceClient.ping(); ++i)
        juce::Thread::sleep (20);

    timePings (bareClient, count / 10 + 1); // warm-up
    std::vector<double> serviceTimes, bareTimes;

    for (int r = 0; r < rounds; ++r)
    {
        serviceTimes.push_back (timePings (serviceClient, count));
        bareTimes.push_back (timePings (bareClient, count));
    }

    service.stop();
    serviceThread.join();
    folder.deleteRecursively();

    const auto serviceMedian = median (serviceTimes);
    const auto bareMedian = median (bareTimes);
    std::printf ("round trip (ping), %d x %d, median per round trip\n", rounds, count);
    std::printf ("  service: %.1f us\n", serviceMedian * 1e6);
    std::printf ("  bare:    %.1f us\n", bareMedian * 1e6);
    std::printf ("  ratio service / bare: %.2f\n", serviceMedian / bareMedian);
    return 0;
}
