// The demo account server: the demo catalog on loopback, for manual and demo runs.
//
//   kestro-account-server [--port N] [--sandbox DIR] [--info-file PATH] [--products N] [--stop-at-eof]
//
// Builds the catalog's product files into DIR/demo-server/ (a temporary folder, removed on exit,
// without --sandbox), writes {"port","baseUrl","otherOriginUrl"} to DIR/demo-server/server.json
// (and to PATH with --info-file) once it listens, prints the addresses, and serves on 127.0.0.1
// until SIGINT or SIGTERM (or the end of stdin with --stop-at-eof). --products N adds N more
// products to the demo account, a heavy user's catalog.

#include "support/DemoCatalog.h"

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

namespace
{
std::atomic<bool> stopRequested { false };

extern "C" void onStopSignal (int) { stopRequested = true; }

constexpr const char* usage = "usage: kestro-account-server [--port N] [--sandbox DIR] [--info-file PATH] [--products N] [--stop-at-eof]\n";

int fail (const juce::String& message)
{
    std::cerr << "kestro-account-server: " << message << std::endl;
    return 1;
}
} // namespace

int main (int argc, char* argv[])
{
    int port = 0, extraProducts = 0;
    juce::String sandbox, infoFile;
    bool stopAtEof = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--port" && i + 1 < argc && juce::String (argv[i + 1]).containsOnly ("0123456789"))
            port = juce::String (argv[++i]).getIntValue();
        else if (arg == "--products" && i + 1 < argc && juce::String (argv[i + 1]).containsOnly ("0123456789") && juce::String (argv[i + 1]).length() <= 6)
            extraProducts = juce::String (argv[++i]).getIntValue();
        else if (arg == "--sandbox" && i + 1 < argc)
            sandbox = argv[++i];
        else if (arg == "--info-file" && i + 1 < argc)
            infoFile = argv[++i];
        else if (arg == "--stop-at-eof")
            stopAtEof = true;
        else
        {
            std::cerr << usage;
            return 2;
        }
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto ownFolder = sandbox.isEmpty();
    const auto folder = ownFolder ? juce::File::createTempFile ("kestro-demo-server")
                                  : cwd.getChildFile (sandbox).getChildFile ("demo-server");

    if (! folder.createDirectory())
        return fail ("could not create " + folder.getFullPathName());

    kestro::test::FakeAccountServer::Options options;
    options.otherOrigin = true; // one demo picture comes from another origin
    options.port = port;
    options.keepAlive = true;
    kestro::test::FakeAccountServer server (options);

    if (! server.isRunning())
        return fail ("could not listen on 127.0.0.1" + (port > 0 ? ":" + juce::String (port) : juce::String()));

    // A sandbox reopened later starts its server again: the sign-in it kept stays valid.
    if (! ownFolder)
        server.keepTokensIn (folder.getChildFile ("tokens.json"));

    std::cout << "Building the demo catalog in " << folder.getFullPathName() << std::endl;

    if (const auto served = kestro::test::DemoCatalog::serve (server, folder, extraProducts); served.failed())
        return fail (served.getErrorMessage());

    auto* info = new juce::DynamicObject();
    info->setProperty ("port", server.port());
    info->setProperty ("baseUrl", server.baseUrl());
    info->setProperty ("otherOriginUrl", server.otherOriginUrl());
    const auto infoText = juce::JSON::toString (juce::var (info));

    for (const auto& file : { folder.getChildFile ("server.json"), infoFile.isNotEmpty() ? cwd.getChildFile (infoFile) : juce::File() })
        if (file != juce::File() && ! file.replaceWithText (infoText))
            return fail ("could not write " + file.getFullPathName());

    std::signal (SIGINT, onStopSignal);
    std::signal (SIGTERM, onStopSignal);

    std::cout << "Account server: " << server.baseUrl() << "\n"
              << "REST root: " << server.restRoot() << "\n"
              << "Other origin: " << server.otherOriginUrl() << "\n"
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

    if (ownFolder)
        folder.deleteRecursively();

    std::cout << "Account server stopped." << std::endl;
    return 0;
}
