#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <utility>

namespace kestro::platform
{
/** An owned descriptor, closed when it goes. */
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor (int descriptor) noexcept : fd (descriptor) {}
    FileDescriptor (FileDescriptor&& other) noexcept : fd (std::exchange (other.fd, -1)) {}
    FileDescriptor& operator= (FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    int get() const noexcept { return fd; }
    bool isValid() const noexcept { return fd >= 0; }

    /** Closes the descriptor now; true when there was one and it closed cleanly. */
    bool close() noexcept;

    /** A second descriptor for the same open object (invalid when this is). */
    FileDescriptor duplicate() const;

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (FileDescriptor)
};

/** Writes all size bytes, carrying on after short writes and signals. False when a write
    fails; errno then tells why (ENOSPC when nothing more could be written). */
bool writeAll (int fd, const void* data, size_t size);

/** Reads until size bytes have come, the input ends or a read fails, carrying on after
    short reads and signals (/proc files and pipes give less than asked). Returns the count
    read; errno tells why it is short when a read failed. */
size_t readUpTo (int fd, void* data, size_t size);

/** A new socket (the family, type and protocol as socket() takes them) that no program started
    later inherits; -1 when none could be made, errno telling why. */
int openSocketNotInherited (int family, int type, int protocol);

/** True when bytes have come on a connected socket and wait to be read; they stay there. */
bool hasBytesWaiting (int socket);

/** Bytes written to a connected stream socket that its peer has not acknowledged yet (sent or
    still queued); -1 when the system cannot tell. */
int unacknowledgedBytes (int socket);

/** Closes every descriptor from first up except keep and alsoKeep (either may be -1 or lie
    below first). Safe in a child between fork and exec. */
void closeDescriptorsFrom (int first, int keep, int alsoKeep = -1);
} // namespace kestro::platform
