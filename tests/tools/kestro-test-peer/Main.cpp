// Runs one action as uid:gid 65534 and prints one JSON line, so tests can check what an
// unprivileged local user can and cannot do. Usage: kestro-test-peer <action> [args...]
#include "platform/Identity.h"
#include "platform/LocalSocket.h"

#include <functional>
#include <map>
#include <vector>

namespace
{
using Action = std::function<juce::Result (const juce::StringArray&, juce::DynamicObject&)>;

juce::Result readFile (const juce::StringArray& args, juce::DynamicObject& out)
{
    juce::FileInputStream in { juce::File (args[0]) };
    if (! in.openedOk())
        return juce::Result::fail ("cannot open for reading: " + in.getStatus().getErrorMessage());
    out.setProperty ("data", in.readEntireStreamAsString());
    return juce::Result::ok();
}

juce::Result writeFile (const juce::StringArray& args, juce::DynamicObject&)
{
    juce::FileOutputStream stream { juce::File (args[0]) };
    if (! stream.openedOk())
        return juce::Result::fail ("cannot open for writing: " + stream.getStatus().getErrorMessage());
    stream.writeText (args[1], false, false, nullptr);
    stream.flush();
    return stream.getStatus();
}

juce::Result deleteFile (const juce::StringArray& args, juce::DynamicObject&)
{
    const juce::File f (args[0]);
    if (! f.exists())
        return juce::Result::fail ("does not exist");
    return f.deleteFile() ? juce::Result::ok() : juce::Result::fail ("cannot delete");
}

juce::Result listFolder (const juce::StringArray& args, juce::DynamicObject& out)
{
    const juce::File folder (args[0]);
    if (! folder.isDirectory())
        return juce::Result::fail ("not a folder");
    if (! folder.hasReadAccess())
        return juce::Result::fail ("cannot list: permission denied");

    juce::Array<juce::var> names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    out.setProperty ("names", names);
    return juce::Result::ok();
}

// Talking to a service socket as this user: connect, send records, read one reply.
juce::Result exchange (const juce::File& socketFile, const juce::MemoryBlock& header, const juce::MemoryBlock& payload, juce::DynamicObject& out)
{
    using kestro::platform::LocalSocket;
    auto connection = LocalSocket::connectTo (socketFile, 5000);

    if (connection.socket == nullptr)
        return juce::Result::fail ("connect failed (" + juce::String (connection.errorNumber) + ")");

    out.setProperty ("connected", true);

    if (! connection.socket->sendRecord (header.getData(), header.getSize())
        || (payload.getSize() > 0 && ! connection.socket->sendRecord (payload.getData(), payload.getSize())))
        return juce::Result::fail ("closed");

    unsigned char reply[64];
    const auto received = connection.socket->receiveRecord (reply, sizeof (reply));

    if (received.kind != LocalSocket::Received::Kind::record)
        return juce::Result::fail ("closed");

    out.setProperty ("reply", juce::String::toHexString (reply, (int) juce::jmin (received.size, sizeof (reply)), 0));
    return juce::Result::ok();
}

juce::Result ping (const juce::StringArray& args, juce::DynamicObject& out)
{
    const unsigned char header[16] = { 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0 };
    return exchange (juce::File (args[0]), juce::MemoryBlock (header, sizeof (header)), {}, out);
}

juce::Result sendFrame (const juce::StringArray& args, juce::DynamicObject& out)
{
    juce::MemoryBlock header, payload;
    header.loadFromHexString (args[1]);

    if (args.size() > 2)
        payload.loadFromHexString (args[2]);

    return exchange (juce::File (args[0]), header, payload, out);
}

// Connects count times as fast as it can, closing each connection at once.
juce::Result flood (const juce::StringArray& args, juce::DynamicObject& out)
{
    int connections = 0;

    for (int i = 0; i < args[1].getIntValue(); ++i)
        if (kestro::platform::LocalSocket::connectTo (juce::File (args[0]), 5000).socket != nullptr)
            ++connections;

    out.setProperty ("connections", connections);
    return juce::Result::ok();
}

// Opens count connections, pings through each, opens [silent] more that send nothing and
// keeps them all open for ms. With [while-file], it writes that file once all are open and keeps
// them while the file is there (ms at most), so a test waits for the hold, not for a time.
juce::Result hold (const juce::StringArray& args, juce::DynamicObject& out)
{
    using kestro::platform::LocalSocket;
    std::vector<std::unique_ptr<LocalSocket>> held;
    int answered = 0;

    for (int i = 0; i < args[1].getIntValue(); ++i)
    {
        auto socket = LocalSocket::connectTo (juce::File (args[0]), 5000).socket;

        if (socket == nullptr)
            continue;

        const unsigned char header[16] = { 5, 0, 0, 0, 0, 0, 0, 0, (unsigned char) (i + 1), 0, 0, 0, 0, 0, 0, 0 };
        unsigned char reply[16];

        if (socket->sendRecord (header, sizeof (header))
            && socket->receiveRecord (reply, sizeof (reply)).kind == LocalSocket::Received::Kind::record)
            ++answered;

        held.push_back (std::move (socket));
    }

    for (int i = 0; i < args[3].getIntValue(); ++i)
        if (auto socket = LocalSocket::connectTo (juce::File (args[0]), 5000).socket)
            held.push_back (std::move (socket));

    std::printf ("{\"holding\": %d}\n", answered);
    std::fflush (stdout);

    if (args.size() > 4)
    {
        const juce::File whileFile (args[4]);

        if (! whileFile.replaceWithText (juce::String (answered)))
            return juce::Result::fail ("cannot write " + whileFile.getFullPathName());

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) args[2].getIntValue();

        while (whileFile.exists() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (10);
    }
    else
    {
        juce::Thread::sleep (args[2].getIntValue());
    }

    out.setProperty ("answered", answered);
    return juce::Result::ok();
}

// Sends one request on a connection of its own per payload and hangs up without reading a
// reply: at once when marker is "-", else once the file marker names (its "{}" replaced by the
// request's number, from 0) exists, or the service has closed the connection first.
juce::Result leave (const juce::StringArray& args, juce::DynamicObject& out)
{
    using kestro::platform::LocalSocket;
    const juce::File socketFile (args[0]);
    const auto command = (juce::uint32) args[1].getIntValue();
    const auto& marker = args[2];
    int connections = 0, started = 0, endedByService = 0;

    for (int i = 3; i < args.size(); ++i)
    {
        auto socket = LocalSocket::connectTo (socketFile, 5000).socket;

        if (socket == nullptr)
            return juce::Result::fail ("connect failed");

        ++connections;
        juce::MemoryBlock payload;
        payload.loadFromHexString (args[i]);
        juce::uint8 header[16] {}; // command, payload size, request id; little-endian
        const juce::uint32 size = (juce::uint32) payload.getSize();
        const juce::uint64 id = (juce::uint64) i;

        for (int b = 0; b < 4; ++b)
        {
            header[b] = (juce::uint8) (command >> (8 * b));
            header[4 + b] = (juce::uint8) (size >> (8 * b));
        }

        for (int b = 0; b < 8; ++b)
            header[8 + b] = (juce::uint8) (id >> (8 * b));

        // A connection the service turned away may be closed before this gets through.
        if (socket->sendRecord (header, sizeof (header)))
            socket->sendRecord (payload.getData(), payload.getSize());

        if (marker == "-")
            continue;

        const juce::File running (marker.replace ("{}", juce::String (i - 3)));
        const auto deadline = juce::Time::getMillisecondCounter() + 45000;

        while (! running.exists() && ! socket->isSpent() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (5);

        if (running.exists())
            ++started;
        else if (socket->isSpent())
            ++endedByService;
    }

    out.setProperty ("connections", connections);
    out.setProperty ("started", started);
    out.setProperty ("endedByService", endedByService);
    return juce::Result::ok();
}

// Listens on a socket as this user and reports whether a client sent anything.
juce::Result listen (const juce::StringArray& args, juce::DynamicObject& out)
{
    using kestro::platform::LocalSocketServer;
    juce::String error;
    LocalSocketServer::Options options;
    options.socketMode = 0666;
    auto server = LocalSocketServer::listenAt (juce::File (args[0]), options, error);

    if (server == nullptr)
        return juce::Result::fail (error);

    std::printf ("{\"listening\": true}\n");
    std::fflush (stdout);

    // The socket's name shows before it listens: a client waits for this file instead.
    if (args.size() > 2 && ! juce::File (args[2]).replaceWithText ("listening"))
        return juce::Result::fail ("cannot write " + args[2]);

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) args[1].getIntValue();
    int connections = 0, records = 0;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        auto client = server->accept (50);

        if (client == nullptr)
            continue;

        ++connections;
        unsigned char buffer[64];

        // A client that checks who listens closes without sending; EOF ends the wait.
        if (client->receiveRecord (buffer, sizeof (buffer)).kind == kestro::platform::LocalSocket::Received::Kind::record)
            ++records;
    }

    out.setProperty ("connections", connections);
    out.setProperty ("records", records);
    return juce::Result::ok();
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const std::map<juce::String, std::pair<int, Action>> actions {
        { "read", { 1, readFile } },
        { "write", { 2, writeFile } },
        { "delete", { 1, deleteFile } },
        { "list", { 1, listFolder } },
        { "ping", { 1, ping } },
        { "send-frame", { 2, sendFrame } },
        { "listen", { 2, listen } },
        { "flood", { 2, flood } },
        { "hold", { 3, hold } },
        { "leave", { 3, leave } },
    };

    auto out = std::make_unique<juce::DynamicObject>();
    const auto it = args.isEmpty() ? actions.end() : actions.find (args[0]);

    if (it == actions.end() || args.size() - 1 < it->second.first)
    {
        std::fprintf (stderr, "usage: kestro-test-peer read|write|delete|list <path> [text] | ping <socket> | send-frame <socket> <hex> [hex] | listen <socket> <ms> [listening-file] | flood <socket> <count> | hold <socket> <count> <ms> [silent [while-file]] | leave <socket> <command> <marker|-> <hex>...\n");
        return 2;
    }

    if (auto dropped = kestro::platform::Identity::dropPrivilegesTo (65534, 65534); dropped.failed())
    {
        std::fprintf (stderr, "%s\n", dropped.getErrorMessage().toRawUTF8());
        return 2;
    }

    args.remove (0);
    const auto result = it->second.second (args, *out);
    out->setProperty ("ok", result.wasOk());
    if (result.failed())
        out->setProperty ("error", result.getErrorMessage());
    out->setProperty ("uid", kestro::platform::Identity::effectiveUserId());

    std::printf ("%s\n", juce::JSON::toString (juce::var (out.release()), true).toRawUTF8());
    return result.wasOk() ? 0 : 1;
}
