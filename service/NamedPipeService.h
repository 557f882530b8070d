#pragma once

#include "service/RefusalLog.h"
#include "service/RequestDispatcher.h"
#include "service/ServiceContext.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kestro::platform
{
class LocalSocket;
class LocalSocketServer;
} // namespace kestro::platform

namespace backend::installer
{
/** The service's socket server: accepts connections, lets in only root and the
        allowed users, serves each connection on a thread of its own and dispatches its
        requests. One instance per process.
    */
class NamedPipeService
{
public:
    /** Who may connect besides root. */
    struct Admission
    {
        int allowedUid = -1; // sandbox: its owner
        int allowedGroupId = -1; // real machine: members of the users' group
    };

    struct Settings
    {
        juce::File socketFile;
        int folderMode = 0755;
        int socketMode = 0666;
        int socketGroupId = -1;
        Admission admission;
        PathPolicy::Roots roots;
        int idleCloseMs = 60000; // a connection waiting this long for a record is closed
        int sendTimeoutMs = 10000; // a reply not taken within this closes the connection
    };

    /** The settings of this machine: real folders and the group named by
            KESTRO_GROUP ("kestro"), or the sandbox. Fails when the group is unknown.
        */
    static juce::Result settingsForThisMachine (Settings& settings);

    static NamedPipeService& getInstance();

    NamedPipeService();
    ~NamedPipeService();

    /** Replaces the settings; only while stopped. */
    void configure (const Settings& settings);

    bool initialize (LogFile* log);

    /** Listens and serves until stop is called. False when the socket cannot be set
            up (nothing is served then). Returns at once when already running.
            onListening is called once the socket accepts connections.
        */
    bool start (const std::function<void()>& onListening = nullptr);

    /** Asks the server to stop and waits up to 5 s until it has: the listener is
            closed, every connection is shut down and its thread joined.
        */
    void stop();

    bool isRunning() const noexcept { return running.load(); }

    /** True once stop had to leave a busy handler running: the process must then end
            without running destructors, which that handler may still be using.
        */
    bool leftHandlersBehind() const noexcept { return handlersLeftBehind.load(); }

    /** Whether this peer may talk to the service. */
    static bool isAdmitted (const Admission& admission, int uid);

    static constexpr int maxConnections = 10;

    /** When every slot is taken, one more connection is served for terminateInstaller
            only, so a client can still cancel its own install.
        */
    static constexpr int reservedConnections = 1;

    /** Slots one user other than root may hold at once, so no single user locks the
            others out.
        */
    static constexpr int maxConnectionsPerUser = maxConnections / 2;

    enum class Slot
    {
        regular,
        kept, // terminateInstaller only
        none
    };

    /** Where a new connection of uid goes, given the slots in use now. The kept slot
            is for a uid below its cap, so a user holding its share can't take the one
            way left for the others to cancel.
        */
    static Slot slotFor (int uid, int regularInUse, int keptInUse, int heldByUid);

private:
    struct Connection;

    void serveConnection (Connection& connection);
    void reapFinishedConnections();
    void closeAllConnections();
    void closeIdleConnections();

    Settings settings;
    std::unique_ptr<ServiceContext> context;
    std::atomic<bool> running { false };
    std::atomic<bool> handlersLeftBehind { false };
    bool stopBeforeStart = false; // guarded by stateLock
    std::mutex stateLock;
    std::unique_ptr<kestro::platform::LocalSocketServer> server;
    std::mutex serverLock;
    std::mutex connectionsLock;
    std::list<std::unique_ptr<Connection>> connections;
    juce::int64 lastBusyLogMs = 0;
    RefusalLog refusals;

    JUCE_DECLARE_NON_COPYABLE (NamedPipeService)
};
} // namespace backend::installer
