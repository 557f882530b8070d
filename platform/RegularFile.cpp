/*
 * Opens a path once, then judges, sizes and reads the file through that one descriptor, so a name
 * swapped meanwhile doesn't change what is read. read() and identityOf() build identities the same
 * way, so one kept from a read can be compared later without opening the file again.
 */
#include "platform/RegularFile.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::platform
{
namespace
{
    RegularFile::Identity identityFrom (const struct stat& st)
    {
        // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
        return { (juce::uint64) st.st_dev,
                 (juce::uint64) st.st_ino,
                 (juce::int64) st.st_size,
                 (juce::int64) st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec };
    }
} // namespace

RegularFile::Result RegularFile::read (const juce::File& file, size_t maxBytes, juce::MemoryBlock& data)
{
    data.reset();
    Result result;
    const auto path = file.getFullPathName();

    if (path.isEmpty())
    {
        result.outcome = Outcome::missing;
        return result;
    }

    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer that never comes.
    FileDescriptor fd (::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));

    if (! fd.isValid())
    {
        const int err = errno;
        // O_NOFOLLOW makes open fail with ELOOP when the last component is a link, so a link
        // counts as not regular rather than failed.
        result.outcome = err == ENOENT ? Outcome::missing : (err == ELOOP ? Outcome::notRegular : Outcome::failed);
        result.error = path + ": " + juce::String (strerror (err));
        return result;
    }

    struct stat st = {};

    if (::fstat (fd.get(), &st) != 0)
    {
        // The outcome stays at the Result's default, failed, here and on a read error below.
        result.error = path + ": " + juce::String (strerror (errno));
        return result;
    }

    if (! S_ISREG (st.st_mode))
    {
        result.outcome = Outcome::notRegular;
        result.error = path + ": not a regular file";
        return result;
    }

    // Filled in before the size test, so a file that is too large still reports its identity and
    // mode.
    result.identity = identityFrom (st);
    result.mode = (int) (st.st_mode & 07777);

    if ((juce::uint64) st.st_size > (juce::uint64) maxBytes)
    {
        result.outcome = Outcome::tooLarge;
        return result;
    }

    // One byte past the limit, rather than trusting the size: a file that grew is refused too.
    data.setSize ((size_t) st.st_size + 1);
    // Cleared so that a short count with errno still 0 means the end of the file, not an error.
    errno = 0;
    const auto got = readUpTo (fd.get(), data.getData(), data.getSize());

    if (got < data.getSize() && errno != 0)
    {
        result.error = path + ": " + juce::String (strerror (errno));
        data.reset();
        return result;
    }

    // With maxBytes 100 and a 100-byte file, 101 bytes are asked for: getting 100 is the whole
    // file, getting 101 means it grew past the limit.
    if (got > maxBytes)
    {
        data.reset();
        result.outcome = Outcome::tooLarge;
        return result;
    }

    data.setSize (got);
    result.outcome = Outcome::read;
    return result;
}

RegularFile::Identity RegularFile::identityOf (const juce::File& file)
{
    struct stat st = {};

    if (file.getFullPathName().isEmpty() || ::lstat (file.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISREG (st.st_mode))
        return {};

    return identityFrom (st);
}
} // namespace kestro::platform
