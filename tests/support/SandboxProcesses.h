#pragma once

#include <string>
#include <vector>

namespace kestro::test
{
/** The processes of one test sandbox: those whose environment names it as their sandbox, and
    those whose program lies in it (a service installed there runs on after its sandbox is
    gone). Plain C++, so the sandbox guard uses it too. */
class SandboxProcesses
{
public:
    struct Process
    {
        int pid = -1;
        std::string commandLine;
    };

    /** The live ones other than the calling process; a zombie counts as ended. */
    static std::vector<Process> find (const std::string& sandboxRoot);

    /** Gives them graceMs to end on their own, then asks them with SIGTERM and gives them
        graceMs again, then kills them. Returns those that had to be signalled. */
    static std::vector<Process> stop (const std::string& sandboxRoot, int graceMs);

    /** A line per process: "<pid>: <command line>". */
    static std::string describe (const std::vector<Process>&);
};
} // namespace kestro::test
