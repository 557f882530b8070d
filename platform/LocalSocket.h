#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace kestro::platform
{
/** Who is at the other end of a local socket, as the kernel saw it at connect time. */
struct PeerCredentials
{
    int uid = -1;
    int gid = -1;
    int pid = -1;
};

/** One connected end of a local record socket (boundaries are kept: one send is
        one record). Sends never raise SIGPIPE; the descriptor is close-on-exec.
    */
class LocalSocket
{
public:
    /** Takes ownership of a connected descriptor. */
    explicit LocalSocket (int fd) noexcept;
    ~LocalSocket();

    enum class ConnectStatus
    {
        connected,
        notFound, // no socket file
        refused, // nobody listening
        accessDenied, // no permission on the path
        busy, // the listener's queue stayed full for the whole wait
        pathTooLong,
        failed
    };

    struct ConnectResult
    {
        std::unique_ptr<LocalSocket> socket;
        ConnectStatus status = ConnectStatus::failed;
        int errorNumber = 0;
    };

    /** Connects to the socket file. A full queue is retried every 50 ms until
            busyTimeoutMs have passed; any other failure returns at once.
        */
    static ConnectResult connectTo (const juce::File& socketFile, int busyTimeoutMs);

    /** A connected pair, for tests and in-process use. */
    static std::pair<std::unique_ptr<LocalSocket>, std::unique_ptr<LocalSocket>> createPair();

    PeerCredentials getPeerCredentials() const;

    /** Sends one record; false when it did not go out whole. */
    bool sendRecord (const void* data, size_t size);

    struct Received
    {
        enum class Kind
        {
            record,
            endOfStream,
            error
        };

        Kind kind = Kind::error;
        size_t size = 0; // the record's real size, even when it did not fit
        bool truncated = false; // the record was bigger than the buffer; the rest is gone
    };

    /** Waits for the next record and copies at most capacity bytes of it. */
    Received receiveRecord (void* buffer, size_t capacity);

    /** True when the other end has closed or shut down, or when a record nobody asked
            for is waiting: an idle connection that can no longer carry a fresh exchange.
            Never waits. */
    bool isSpent() const;

    /** True once the other end has closed (or both directions were shut down). Never waits. */
    bool isHungUp() const;

    /** A send that can't go out within ms fails (0: waits for ever). */
    bool setSendTimeout (int ms);

    /** Ends both directions, waking a thread blocked in receiveRecord. Safe from any thread. */
    void shutdown() noexcept;

    int getDescriptor() const noexcept { return fd; }

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (LocalSocket)
};

/** The listening end. The socket file is removed again when the server goes. */
class LocalSocketServer
{
public:
    struct Options
    {
        int folderMode = 0755; // given to the folder when this process creates or owns it
        int socketMode = 0660;
        int groupId = -1; // >= 0: folder and socket get this group
        juce::File walkFrom; // set: the folder is reached by a no-follow walk from this one
    };

    /** Creates the folder when missing (it must then be a real folder owned by this
            user and not writable by others), replaces a stale socket of this user, and
            listens. The folder is opened once; the stale socket, the new one and its
            removal at the end all go through that descriptor. Nothing is widened on failure: the error says why.
        */
    static std::unique_ptr<LocalSocketServer> listenAt (const juce::File& socketFile,
                                                        const Options& options,
                                                        juce::String& error);
    ~LocalSocketServer();

    /** Waits up to timeoutMs for a connection; null on time-out, wake() or error. */
    std::unique_ptr<LocalSocket> accept (int timeoutMs);

    /** Makes a waiting accept return at once, now or the next time it waits. */
    void wake() noexcept;

    const juce::File& getFile() const noexcept { return file; }

private:
    LocalSocketServer (int listenFd, int wakeFd, int folderFd, juce::File socketFile) noexcept;

    int listenFd = -1;
    int wakeFd = -1;
    int folderFd = -1; // the socket's folder as opened at start: the socket is removed there
    juce::File file;

    JUCE_DECLARE_NON_COPYABLE (LocalSocketServer)
};
} // namespace kestro::platform
