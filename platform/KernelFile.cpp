/*
 * Reads /proc files whole and splits a process's stat line into fields, with processStatFields
 * building on read().
 */
#include "platform/KernelFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestro::platform
{
std::string KernelFile::read (const std::string& path)
{
    std::string text;
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return text;

    char buffer[4096];

    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        // An error ends the loop just as the end of the file does, and the text read so far is
        // returned.
        if (n <= 0)
            break;

        text.append (buffer, (size_t) n);
    }

    ::close (fd);
    return text;
}

std::vector<std::string> KernelFile::processStatFields (int pid)
{
    std::vector<std::string> fields;
    const auto stat = read ("/proc/" + std::to_string (pid) + "/stat");
    // The last ")" ends the name, even when the name holds some itself: "7 (a) b) S 1" gives "S"
    // and "1".
    const auto nameEnd = stat.rfind (')');

    if (nameEnd == std::string::npos)
        return fields;

    for (auto start = stat.find_first_not_of (" \n", nameEnd + 1); start != std::string::npos;)
    {
        const auto end = stat.find_first_of (" \n", start);
        fields.push_back (stat.substr (start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? end : stat.find_first_not_of (" \n", end);
    }

    return fields;
}
} // namespace kestro::platform
