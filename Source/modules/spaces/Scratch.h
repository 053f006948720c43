#pragma once

// The block scratch of the spaces.

#include "modules/FillRing.h"

#include <algorithm>
#include <vector>

namespace vt
{
/** The length of a space's block scratch: the engine's largest block, at least 16384. */
inline int scratchLength (int maxBlock) noexcept { return std::max (maxBlock, 16384); }

/** Sizes a scratch buffer for the largest block. Its contents are always written before they are
    read, so an unchanged length keeps the buffer as it is and a second preparation costs nothing. */
inline void sizeScratch (std::vector<float>& v, int maxBlock)
{
    const auto n = (size_t) scratchLength (maxBlock);
    if (v.size() != n)
        v.assign (n, 0.0f);
}
} // namespace vt
