// The sandbox guard of one test process. The test kit starts it with a socket on its standard
// input and writes "+<sandbox>" when it makes a sandbox and "-<sandbox>" once that sandbox's
// processes are stopped. When the socket ends (the test process is gone, however it ended),
// every process of a sandbox still listed is stopped, and the sandbox is kept with a note of
// what was stopped. It leaves the test's process tree and group first, so a time-out that
// kills the test and its children leaves the guard to do this.

#include "support/SandboxProcesses.h"

#include <cerrno>
#include <fcntl.h>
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

        if (stopped.empty())
            continue;

        const auto note = "Still running when its test process ended, and stopped:\n" + SandboxProcesses::describe (stopped);
        const int fd = ::open ((sandbox + "/left-running.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);

        if (fd >= 0)
        {
            [[maybe_unused]] const auto written = ::write (fd, note.data(), note.size());
            ::close (fd);
        }
    }

    return 0;
}
