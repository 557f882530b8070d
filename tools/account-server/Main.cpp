// A standalone account server with a sample catalog, for manual and demo runs.
//
//   kestro-account-server [--port N] [--info-file PATH] [--stop-at-eof]
//
// Serves on 127.0.0.1 until SIGINT or SIGTERM (or end of stdin with --stop-at-eof).

#include "FakeAccountServer.h"
#include "SampleAccount.h"

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

namespace
{
std::atomic<bool> stopRequested { false };

extern "C" void onStopSignal (int) { stopRequested = true; }
} // namespace

int main (int argc, char* argv[])
{
    int port = 0;
    juce::String infoFile;
    bool stopAtEof = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--port" && i + 1 < argc)
            port = juce::String (argv[++i]).getIntValue();
        else if (arg == "--info-file" && i + 1 < argc)
            infoFile = argv[++i];
        else if (arg == "--stop-at-eof")
            stopAtEof = true;
        else
        {
            std::cerr << "usage: kestro-account-server [--port N] [--info-file PATH] [--stop-at-eof]\n";
            return 2;
        }
    }

    kestro::test::FakeAccountServer::Options options;
    options.port = port;
    kestro::test::FakeAccountServer server (options);

    if (! server.isRunning())
    {
        std::cerr << "kestro-account-server: could not listen on 127.0.0.1" << (port > 0 ? ":" + std::to_string (port) : std::string()) << "\n";
        return 1;
    }

    server.addAccount (kestro::test::makeSampleAccount());

    if (infoFile.isNotEmpty())
    {
        auto* info = new juce::DynamicObject();
        info->setProperty ("port", server.port());
        info->setProperty ("baseUrl", server.baseUrl());

        if (! juce::File::getCurrentWorkingDirectory().getChildFile (infoFile).replaceWithText (juce::JSON::toString (juce::var (info))))
        {
            std::cerr << "kestro-account-server: could not write " << infoFile << "\n";
            return 1;
        }
    }

    std::signal (SIGINT, onStopSignal);
    std::signal (SIGTERM, onStopSignal);

    std::cout << "Account server: " << server.baseUrl() << "\n"
              << "REST root: " << server.restRoot() << "\n"
              << "Demo account: demo / demo" << std::endl;

    if (stopAtEof)
    {
        std::thread ([]
                     {
            std::string line;
            while (std::getline (std::cin, line)) {}
            stopRequested = true; })
            .detach();
    }

    while (! stopRequested)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));

    std::cout << "Account server stopped." << std::endl;
    return 0;
}
