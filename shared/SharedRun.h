#pragma once

#include <cstddef>

namespace kestro
{

/** Bytes a text shares with the text made before it: length bytes at offset are the same as
    the earlier text's at previousOffset. */
struct SharedRun
{
    size_t previousOffset = 0;
    size_t offset = 0;
    size_t length = 0;
};

} // namespace kestro
