#pragma once

// What the spaces share about their work buffers and their silent blocks.

#include "modules/Blocks.h"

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

/** Sizes a ring whose every slot may be read and clears it. */
inline void sizeZeroed (std::vector<float>& v, size_t n)
{
    if (v.size() != n)
        v.assign (n, 0.0f);
    else
        std::fill (v.begin(), v.end(), 0.0f);
}

/** The smallest power of two >= n (at least 1). */
inline int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

/** A block with no channels: only the amount smoother runs. */
inline void runSmootherOnly (AmountSmoother& s, double amount, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        s.next (amount);
}
} // namespace vt
