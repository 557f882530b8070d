#pragma once

#include <string>
#include <vector>

namespace kestro::platform
{
/** A file the kernel makes as it is read (/proc): its size says nothing, so it is read to its
    end. Empty when it can't be opened. */
struct KernelFile
{
    static std::string read (const std::string& path);

    /** The fields of /proc/<pid>/stat after the command name, which may hold blanks and
        parentheses: [0] is the state, [1] the parent's pid, [19] the start time. Empty when
        the process is gone. */
    static std::vector<std::string> processStatFields (int pid);
};
} // namespace kestro::platform
