/*
 * Plays the server side of a record-based local socket protocol from a script the test supplies.
 * start opens the socket and runs an accept thread, which gives each client a thread of its own in
 * serve; there a request is read, recorded, passed to the script and answered. The lock guards the
 * script, the frames and the connection list, which these threads share with the test. After stop,
 * start can be called again: script, frames and connection count carry over.
 */
#include "support/ScriptedCorvaneServer.h"

#include "platform/LocalSocket.h"

namespace kestro::test
{
using kestro::platform::LocalSocket;
using kestro::platform::LocalSocketServer;

// Held through a unique_ptr, so its address stays the same while the list grows; the thread in
// serve works on a reference to it.
struct ScriptedCorvaneServer::Connection
{
    std::unique_ptr<LocalSocket> socket;
    std::thread thread;
    int number = 0;
};

ScriptedCorvaneServer::ScriptedCorvaneServer (const juce::File& socketFile)
    : file (socketFile)
{
}

ScriptedCorvaneServer::~ScriptedCorvaneServer() { stop(); }

bool ScriptedCorvaneServer::start()
{
    // Ends an earlier run first: assigning to a thread that is still joinable would terminate the
    // program.
    stop();
    juce::String error;
    LocalSocketServer::Options options;
    options.socketMode = 0666;
    server = LocalSocketServer::listenAt (file, options, error);

    if (server == nullptr)
        return false;

    // Cleared before the thread starts, since stop has just set it and acceptLoop would return at
    // once.
    stopping = false;
    acceptThread = std::thread ([this]
                                { acceptLoop(); });
    return true;
}

void ScriptedCorvaneServer::stop()
{
    stopping = true;

    if (server != nullptr)
        server->wake();

    // The accept thread is joined before the list is taken, so no connection can be added behind
    // it. The server object goes last because acceptLoop uses it.
    if (acceptThread.joinable())
        acceptThread.join();

    std::vector<std::unique_ptr<Connection>> old;
    {
        // The list is swapped out so that the joins happen without the lock; serve needs it to
        // record a frame and would otherwise deadlock with stop.
        std::lock_guard<std::mutex> guard (lock);
        old.swap (connections);
    }

    // Shutting the sockets down releases threads that wait in receiveRecord; joining first could
    // wait for a client that sends nothing.
    for (auto& c : old)
        c->socket->shutdown();

    for (auto& c : old)
        if (c->thread.joinable())
            c->thread.join();

    server.reset();
}

void ScriptedCorvaneServer::setScript (Script newScript)
{
    // A request already handed to the old script is still answered by it, as serve works on a
    // copy.
    std::lock_guard<std::mutex> guard (lock);
    script = std::move (newScript);
}

std::vector<ScriptedCorvaneServer::Frame> ScriptedCorvaneServer::getFrames() const
{
    std::lock_guard<std::mutex> guard (lock);
    return frames;
}

void ScriptedCorvaneServer::acceptLoop()
{
    while (! stopping.load())
    {
        auto socket = server->accept (100);

        if (socket == nullptr)
            continue;

        auto connection = std::make_unique<Connection>();
        connection->socket = std::move (socket);
        connection->number = ++connectionCount;
        auto* raw = connection.get();

        std::lock_guard<std::mutex> guard (lock);
        // Listed before its thread runs, so stop finds it and joins it. The raw pointer was taken
        // earlier because the move leaves connection null.
        connections.push_back (std::move (connection));
        raw->thread = std::thread ([this, raw]
                                   { serve (*raw); });
    }
}

void ScriptedCorvaneServer::serve (Connection& connection)
{
    auto& socket = *connection.socket;

    // Whatever ends the loop, the client sees the connection close.
    struct ShutdownAtEnd
    {
        LocalSocket& s;
        ~ShutdownAtEnd() { s.shutdown(); }
    } shutdownAtEnd { socket };

    while (! stopping.load())
    {
        juce::uint8 headerBytes[32];
        const auto received = socket.receiveRecord (headerBytes, sizeof (headerBytes));

        if (received.kind != LocalSocket::Received::Kind::record)
            return;

        Frame frame;
        frame.connection = connection.number;
        frame.headerBytes = juce::MemoryBlock (headerBytes, juce::jmin (received.size, sizeof (headerBytes)));
        const auto header = backend::installer::PipeMessageHeader::fromBytes (headerBytes, received.size);

        // A record that does not parse as a header is neither recorded nor answered, and the
        // connection stays open.
        if (! header.has_value())
            continue;

        frame.header = *header;

        if (header->payloadSize > 0)
        {
            // The buffer is capped at 1 MiB whatever size the header claims, then trimmed to what
            // came: a claim of 100 bytes followed by a body of 60 leaves 60.
            frame.payload.setSize (juce::jmin<size_t> (header->payloadSize, 1 << 20));
            const auto body = socket.receiveRecord (frame.payload.getData(), frame.payload.getSize());

            if (body.kind != LocalSocket::Received::Kind::record)
                return;

            frame.payload.setSize (juce::jmin (body.size, frame.payload.getSize()));
        }

        Script current;
        {
            // The script is copied here and called without the lock, so it may itself call
            // getFrames or setScript. Its own frame is already in the list by then.
            std::lock_guard<std::mutex> guard (lock);
            frames.push_back (frame);
            current = script;
        }

        const auto reply = current != nullptr ? current (frame) : Reply();

        if (reply.delayMs > 0)
            juce::Thread::sleep (reply.delayMs);

        // Stopping also ends this wait, so a condition that stays false does not hold up stop.
        if (reply.waitUntil != nullptr)
            while (! reply.waitUntil() && ! stopping.load())
                juce::Thread::sleep (5);

        if (reply.close || stopping.load())
            return;

        // Raw records replace the whole reply: status, text and id offset are ignored, and a raw
        // payload is sent only along with a raw header.
        if (reply.rawHeader.getSize() > 0)
        {
            socket.sendRecord (reply.rawHeader.getData(), reply.rawHeader.getSize());

            if (reply.rawPayload.getSize() > 0)
                socket.sendRecord (reply.rawPayload.getData(), reply.rawPayload.getSize());

            continue;
        }

        const auto text = reply.text.toStdString();
        backend::installer::PipeMessageHeader out;
        out.command = reply.status;
        // Counts UTF-8 bytes, not characters: "é" gives 2. An empty text sends the header alone,
        // with size 0.
        out.payloadSize = static_cast<juce::uint32> (text.size());
        // Added as signed numbers so that the offset can be negative: request 7 with offset -1 is
        // answered as 6.
        out.requestId = static_cast<juce::uint64> (static_cast<juce::int64> (header->requestId) + reply.idOffset);
        const auto bytes = out.toBytes();
        socket.sendRecord (bytes.data(), bytes.size());

        if (! text.empty())
            socket.sendRecord (text.data(), text.size());
    }
}
} // namespace kestro::test
