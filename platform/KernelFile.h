#pragma once

#include <string>

namespace kestro::platform
{
/** A file the kernel makes as it is read (/proc): its size says nothing, so it is read to its
    end. Empty when it can't be opened. */
struct KernelFile
{
    static std::string read (const std::string& path);
};
} // namespace kestro::platform
