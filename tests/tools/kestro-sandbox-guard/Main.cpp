// The sandbox guard of one test process. The test kit starts it with a socket on its standard
// input and writes "+<sandbox>" when it makes a sandbox and "-<sandbox>" once that sandbox's
// processes are stopped. When the socket ends (the test process is gone, however it ended),
// every process of a sandbox still listed is stopped and the sandbox removed, as the test's own
// end would have done; what had to be stopped is noted beside it, in
// "<sandbox>.left-running.txt". It leaves the test's process tree and group first, so a
// time-out that kills the test and its children leaves the guard to do this.

#include "support/SandboxProcesses.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

using kestro::test::SandboxProcesses;

int main()
{
    if (::fork() != 0)
        return 0;

    ::setsid();

    for (int fd = 3; fd < 1024; ++fd)
        ::close (fd);

    std::set<std::string> sandboxes;
    std::string pending;
    char buffer[4096];

    for (;;)
    {
        const auto n = ::read (0, buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        pending.append (buffer, (size_t) n);

        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
        {
            const auto line = pending.substr (0, end);
            pending.erase (0, end + 1);

            if (line.size() > 1 && line[0] == '+')
                sandboxes.insert (line.substr (1));
            else if (line.size() > 1 && line[0] == '-')
                sandboxes.erase (line.substr (1));
        }
    }

    for (const auto& sandbox : sandboxes)
    {
        const auto stopped = SandboxProcesses::stop (sandbox, 5000);

        if (! stopped.empty())
        {
            const auto note = "Still running when its test process ended, and stopped:\n" + SandboxProcesses::describe (stopped);
            const int fd = ::open ((sandbox + ".left-running.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);

            if (fd >= 0)
            {
                [[maybe_unused]] const auto written = ::write (fd, note.data(), note.size());
                ::close (fd);
            }
        }

        // Only what the test kit makes: an absolute path to a folder named as its sandboxes are.
        // The removal takes links as they are, never what they point to.
        const std::filesystem::path folder (sandbox);

        if (folder.is_absolute() && folder.filename().string().rfind ("kestro-sb-", 0) == 0)
        {
            std::error_code error;
            std::filesystem::remove_all (folder, error);
        }
    }

    return 0;
}
