#pragma once

#include "shared/PipeMessageHeader.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestro::platform
{
class LocalSocket;
class LocalSocketServer;
} // namespace kestro::platform

namespace kestro::test
{
/** A stand-in for the service on a real local socket, for the client's tests: it
        records every request and answers as scripted (any status and text, a wrong id,
        a closed connection, a delay, or raw records). It can be stopped and started again
        on the same path, as a restarted service would be.
    */
class ScriptedCorvaneServer
{
public:
    struct Frame
    {
        backend::installer::PipeMessageHeader header;
        juce::MemoryBlock headerBytes;
        juce::MemoryBlock payload;
        int connection = 0; // which accepted connection it came on, from 1
    };

    struct Reply
    {
        juce::uint32 status = 0;
        juce::String text;
        bool close = false; // close the connection instead of answering
        juce::int64 idOffset = 0; // added to the request id in the reply
        int delayMs = 0; // wait before answering
        std::function<bool()> waitUntil; // when set, answer only once it is true (polled)
        juce::MemoryBlock rawHeader; // when not empty, sent instead of a real header
        juce::MemoryBlock rawPayload;
    };

    using Script = std::function<Reply (const Frame&)>;

    explicit ScriptedCorvaneServer (const juce::File& socketFile);
    ~ScriptedCorvaneServer();

    /** Starts listening; false when the socket could not be made. */
    bool start();

    /** Closes the listener and every connection. */
    void stop();

    void setScript (Script newScript);

    std::vector<Frame> getFrames() const;
    int getNumConnections() const { return connectionCount.load(); }
    const juce::File& getSocketFile() const { return file; }

private:
    struct Connection;
    void acceptLoop();
    void serve (Connection& connection);

    const juce::File file;
    std::unique_ptr<kestro::platform::LocalSocketServer> server;
    std::thread acceptThread;
    std::atomic<bool> stopping { false };
    std::atomic<int> connectionCount { 0 };
    mutable std::mutex lock;
    Script script;
    std::vector<Frame> frames;
    std::vector<std::unique_ptr<Connection>> connections;
};
} // namespace kestro::test
