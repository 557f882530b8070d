#include "service/NamedPipeService.h"

#include "platform/Folders.h"
#include "platform/Identity.h"
#include "platform/LocalSocket.h"
#include "service/InstallerCommands.h"
#include "service/PackCommands.h"
#include "service/PipeConnection.h"

namespace backend::installer
{
using kestro::platform::LocalSocket;
using kestro::platform::LocalSocketServer;

namespace
{
    class SocketChannel : public PipeRecordChannel
    {
    public:
        SocketChannel (LocalSocket& s, std::atomic<juce::int64>& waiting) : socket (s), waitingSinceMs (waiting) {}

        Received receive (void* buffer, size_t capacity) override
        {
            // The accept loop closes a connection that waits here too long.
            waitingSinceMs = juce::Time::currentTimeMillis();
            const auto r = socket.receiveRecord (buffer, capacity);
            waitingSinceMs = 0;
            return { r.kind == LocalSocket::Received::Kind::record, r.size, r.truncated };
        }

        bool send (const void* data, size_t size) override { return socket.sendRecord (data, size); }

    private:
        LocalSocket& socket;
        std::atomic<juce::int64>& waitingSinceMs;
    };

    juce::String threadIdText()
    {
        return juce::String (static_cast<juce::int64> (reinterpret_cast<juce::pointer_sized_int> (juce::Thread::getCurrentThreadId())));
    }
} // namespace

struct NamedPipeService::Connection
{
    std::unique_ptr<LocalSocket> socket;
    PeerContext peer;
    std::thread thread;
    std::atomic<bool> finished { false };
    std::atomic<juce::int64> waitingSinceMs { 0 };
    bool reserved = false; // the kept slot: one terminate only
    std::atomic<bool> released { false }; // its slot is free again, before this ends
    std::atomic<bool> serving { false }; // a request of it is being handled
};

//==============================================================================
juce::Result NamedPipeService::settingsForThisMachine (Settings& result)
{
    namespace kp = kestro::platform;

    result.socketFile = getServiceSocketFile();

    if (result.socketFile == juce::File())
        return juce::Result::fail ("No runtime folder for the service socket");

    result.roots = PathPolicy::rootsForThisMachine();

    if (kp::Folders::isSandboxed())
    {
        // The sandbox's folder stays open so a refused peer reaches the socket;
        // the credential check is what refuses it.
        result.folderMode = 0755;
        result.socketMode = 0666;
        result.socketGroupId = -1;
        result.admission.allowedUid = kp::Folders::sandboxOwner();

        // Tests shorten the idle and send times; only a sandbox listens to this.
        if (const auto idle = juce::SystemStats::getEnvironmentVariable ("KESTRO_IDLE_CLOSE_MS", {}).getIntValue(); idle > 0)
            result.idleCloseMs = idle;

        if (const auto send = juce::SystemStats::getEnvironmentVariable ("KESTRO_SEND_TIMEOUT_MS", {}).getIntValue(); send > 0)
            result.sendTimeoutMs = send;

        return juce::Result::ok();
    }

    auto groupName = juce::SystemStats::getEnvironmentVariable ("KESTRO_GROUP", "kestro");

    if (groupName.isEmpty())
        groupName = "kestro";

    const int gid = kp::Identity::groupIdOf (groupName);

    if (gid < 0)
        return juce::Result::fail ("Group not found: " + groupName);

    result.folderMode = 0750;
    result.socketMode = 0660;
    result.socketGroupId = gid;
    result.admission.allowedGroupId = gid;
    return juce::Result::ok();
}

NamedPipeService& NamedPipeService::getInstance()
{
    static NamedPipeService instance;
    return instance;
}

NamedPipeService::NamedPipeService()
    : context (std::make_unique<ServiceContext> (PathPolicy::Roots()))
{
}

NamedPipeService::~NamedPipeService() { stop(); }

void NamedPipeService::configure (const Settings& newSettings)
{
    if (running.load())
        return;

    auto* log = context->log;
    settings = newSettings;
    context = std::make_unique<ServiceContext> (settings.roots);
    context->log = log;
}

bool NamedPipeService::initialize (LogFile* log)
{
    context->log = log;
    context->logLine ("NamedPipeService::initialize() called");
    return true;
}

bool NamedPipeService::isAdmitted (const Admission& admission, int uid)
{
    if (uid == 0)
        return true;

    if (uid < 0)
        return false;

    if (admission.allowedUid >= 0 && uid == admission.allowedUid)
        return true;

    return admission.allowedGroupId >= 0 && kestro::platform::Identity::isUserInGroup (uid, admission.allowedGroupId);
}

NamedPipeService::Slot NamedPipeService::slotFor (int uid, int regularInUse, int keptInUse, int heldByUid)
{
    if (uid != 0 && heldByUid >= maxConnectionsPerUser)
        return Slot::none;

    if (regularInUse < maxConnections)
        return Slot::regular;

    return keptInUse < reservedConnections ? Slot::kept : Slot::none;
}

bool NamedPipeService::start (const std::function<void()>& onListening)
{
    {
        std::lock_guard<std::mutex> guard (stateLock);

        if (running.load())
            return true;

        // A stop that came before the server ran (a signal during start-up) still counts.
        if (stopBeforeStart)
        {
            stopBeforeStart = false;
            return true;
        }

        context->stopRequested = false;
        running = true;
    }

    context->logLine ("NamedPipeService::start() - Starting server on pipe: " + settings.socketFile.getFullPathName());
    if (const auto opened = context->policy.openRoots(); opened.failed())
        context->logLine ("ERROR: " + opened.getErrorMessage());

    InstallerCommands::clearStaging (context->policy);
    PackCommands (*context).sweepStagedCollections();

    LocalSocketServer::Options options;
    options.folderMode = settings.folderMode;
    options.socketMode = settings.socketMode;
    options.groupId = settings.socketGroupId;
    options.walkFrom = settings.roots.sandbox;

    juce::String error;
    auto listener = LocalSocketServer::listenAt (settings.socketFile, options, error);

    if (listener == nullptr)
    {
        context->logLine ("ERROR: " + error);
        running = false;
        return false;
    }

    {
        std::lock_guard<std::mutex> guard (serverLock);
        server = std::move (listener);
    }

    if (onListening != nullptr)
        onListening();

    while (! context->stopRequested.load())
    {
        auto socket = server->accept (1000);
        reapFinishedConnections();
        closeIdleConnections();

        for (auto& line : refusals.due (juce::Time::currentTimeMillis()))
            context->logLine (line);

        if (socket == nullptr || context->stopRequested.load())
            continue;

        const auto credentials = socket->getPeerCredentials();
        const auto now = juce::Time::currentTimeMillis();

        // A refused connection costs a lookup at most once a second per uid.
        if (refusals.heldBack (credentials.uid, credentials.pid, now))
            continue;

        if (! isAdmitted (settings.admission, credentials.uid))
        {
            if (const auto line = refusals.refused (credentials.uid, credentials.pid, now); line.isNotEmpty())
                context->logLine (line);

            continue;
        }

        std::lock_guard<std::mutex> guard (connectionsLock);
        int regularInUse = 0, keptInUse = 0, heldByUid = 0;

        for (const auto& c : connections)
        {
            // One that has answered its terminate, was closed or ended no longer holds its slot,
            // though its thread may not have seen it or been reaped yet; nor does one whose peer
            // hung up while no request of it was handled, as none can start any more. A request
            // being handled holds its slot until it ends, whether its asker waits or not.
            // Hung up is looked at first: its handler marks serving before it looks.
            if (c->finished.load() || c->released.load() || (c->socket->isHungUp() && ! c->serving.load()))
                continue;

            ++(c->reserved ? keptInUse : regularInUse);
            heldByUid += c->peer.uid == credentials.uid ? 1 : 0;
        }

        const auto slot = slotFor (credentials.uid, regularInUse, keptInUse, heldByUid);

        if (slot == Slot::none)
        {
            if (now - lastBusyLogMs >= 1000)
            {
                lastBusyLogMs = now;
                context->logLine ("ERROR: Failed to create pipe instance. Error: 231");
            }

            continue;
        }

        auto connection = std::make_unique<Connection>();
        connection->socket = std::move (socket);
        connection->socket->setSendTimeout (settings.sendTimeoutMs);
        connection->reserved = slot == Slot::kept;
        connection->peer = { credentials.uid, credentials.gid, credentials.pid, kestro::platform::Identity::homeFolderOf (credentials.uid) };

        try
        {
            auto* raw = connection.get();
            connection->thread = std::thread ([this, raw]
                                              { serveConnection (*raw); });
        }
        catch (const std::system_error&)
        {
            context->logLine ("ERROR: Failed to start a connection thread");
            continue;
        }

        connections.push_back (std::move (connection));
    }

    closeAllConnections();

    {
        std::lock_guard<std::mutex> guard (serverLock);
        server.reset();
    }

    context->logLine ("NamedPipeService::start() - Server stopped");
    running = false;
    return true;
}

void NamedPipeService::stop()
{
    {
        std::lock_guard<std::mutex> guard (stateLock);

        if (! running.load())
            stopBeforeStart = true;

        context->stopRequested = true;
    }

    {
        std::lock_guard<std::mutex> guard (serverLock);

        if (server != nullptr)
            server->wake();
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 5000.0;

    while (running.load() && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (20);
}

void NamedPipeService::serveConnection (Connection& connection)
{
    context->logLine ("Client connected (thread: " + threadIdText() + ")");

    SocketChannel channel (*connection.socket, connection.waitingSinceMs);
    RequestDispatcher dispatcher (*context);
    auto& socket = *connection.socket;
    auto peer = connection.peer;
    peer.isHungUp = [&socket]
    { return socket.isHungUp(); };
    const bool reserved = connection.reserved;
    auto& released = connection.released;
    auto& serving = connection.serving;

    PipeConnection pipe (
        channel, [this, &dispatcher, &peer, reserved, &socket, &released, &serving] (const PipeMessageHeader& header, const juce::MemoryBlock& payload)
        {
            if (reserved && (released.load() || header.command != static_cast<juce::uint32> (PipeCommand::terminateInstaller)))
            {
                // Everything else is refused as the connection beyond the cap always was; the
                // slot is free before the peer can see the close and come back.
                context->logLine ("ERROR: Failed to create pipe instance. Error: 231");
                released = true;
                socket.shutdown();
                return PipeReply::with (PipeStatus::failed);
            }

            // Marked before the look at the peer: once the accept loop has seen it hung up and
            // not serving, this look sees it hung up too, so no request starts uncounted.
            serving = true;

            if (peer.hasHungUp())
            {
                serving = false;
                context->logLine ("Dropped request " + juce::String (header.requestId) + ": its asker has hung up");
                return PipeReply::with (PipeStatus::cancelled);
            }

            auto reply = dispatcher.dispatch (peer, header, payload);
            serving = false;

            // Freed before the reply goes out: a cancel that follows it always finds the slot.
            if (reserved)
                released = true;

            return reply; },
        context->log);
    pipe.serve (context->stopRequested);

    released = true;
    connection.socket->shutdown();
    context->logLine ("Client connection closed");
    connection.finished = true;
}

void NamedPipeService::reapFinishedConnections()
{
    std::lock_guard<std::mutex> guard (connectionsLock);

    for (auto it = connections.begin(); it != connections.end();)
    {
        if ((*it)->finished.load())
        {
            (*it)->thread.join();
            it = connections.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void NamedPipeService::closeIdleConnections()
{
    if (settings.idleCloseMs <= 0)
        return;

    const auto now = juce::Time::currentTimeMillis();
    std::lock_guard<std::mutex> guard (connectionsLock);

    for (auto& c : connections)
    {
        const auto since = c->waitingSinceMs.load();

        if (since != 0 && now - since >= settings.idleCloseMs && ! c->finished.load())
        {
            context->logLine ("Closing a connection idle for " + juce::String ((now - since) / 1000) + " s");
            c->released = true; // before the peer can see the close and come back
            c->socket->shutdown();
        }
    }
}

void NamedPipeService::closeAllConnections()
{
    {
        std::lock_guard<std::mutex> guard (connectionsLock);

        for (auto& c : connections)
            c->socket->shutdown();
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 4000.0;

    for (;;)
    {
        reapFinishedConnections();
        std::lock_guard<std::mutex> guard (connectionsLock);

        if (connections.empty())
            return;

        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            // A handler that missed the stop flag: it keeps the context and the log, so
            // the owner must end the process without destroying them.
            context->logLine ("Leaving " + juce::String ((int) connections.size()) + " busy connection(s) behind");
            handlersLeftBehind = true;

            for (auto& c : connections)
            {
                c->thread.detach();
                c.release();
            }

            connections.clear();
            return;
        }

        juce::Thread::sleep (20);
    }
}
} // namespace backend::installer
