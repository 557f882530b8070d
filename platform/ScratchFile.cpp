/*
 * Keeps one descriptor from create to close, so write fails until create has succeeded.
 */
#include "platform/ScratchFile.h"

#include <fcntl.h>

namespace kestro::platform
{
bool ScratchFile::create (const juce::File& file, int mode)
{
    // The mode applies only to a new file, after the umask.
    fd = FileDescriptor (::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, (mode_t) mode));
    return fd.isValid();
}

bool ScratchFile::write (const void* data, size_t size)
{
    return fd.isValid() && writeAll (fd.get(), data, size);
}

bool ScratchFile::close() { return fd.close(); }
} // namespace kestro::platform
