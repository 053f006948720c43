#pragma once

// What the spaces built on the plate share: their block scratch, the frame of their process
// call, and how they add their two outputs to one or two channels.

#include "modules/FillRing.h"
#include "modules/spaces/PlateReverb.h"

#include <algorithm>
#include <vector>

namespace vt
{
/** The length of a space's block scratch: the engine's largest block, at least 16384. */
inline int scratchLength (int maxBlock) noexcept
{
    return std::max (maxBlock, 16384);
}

/** Sizes a scratch buffer for the largest block. Its contents are always written before they are
    read, so an unchanged length keeps the buffer as it is and a second preparation costs nothing. */
inline void sizeScratch (std::vector<float>& v, int maxBlock)
{
    const auto n = (size_t) scratchLength (maxBlock);
    if (v.size() != n)
        v.assign (n, 0.0f);
}

/** The frame of a space around its plate: nothing for an empty block; once off, faded and its
    plate silent for six seconds, idle, and on the first idle call `forget` its own state and a
    cleared plate, so that it starts afresh; with no channels only the smoother runs; else
    `chunk (left, right or null, length)` over stretches of at most chunkMax samples. */
template <typename Forget, typename Chunk>
void runPlateSpace (PlateReverb& plate, AmountSmoother& smoother, bool& inUse, float* const* ch, int numCh, int n,
                    double amount, int chunkMax, Forget&& forget, Chunk&& chunk) noexcept
{
    if (n <= 0)
        return;
    if (isIdle (amount, smoother.s) && plate.tailDone())
    {
        if (inUse)
        {
            inUse = false;
            forget();
            plate.clear();
        }
        return;
    }
    if (numCh <= 0)
        return runSmootherOnly (smoother, amount, n);

    for (int start = 0; start < n; start += chunkMax)
        chunk (ch[0] + start, numCh >= 2 ? ch[1] + start : nullptr, std::min (chunkMax, n - start));
}

/** Adds gain times a space's two outputs to sample i of the channels; with one channel (r null)
    their average. */
inline void addOutputs (float* l, float* r, int i, double gain, double left, double right) noexcept
{
    if (r != nullptr)
    {
        l[i] += (float) (gain * left);
        r[i] += (float) (gain * right);
    }
    else
    {
        l[i] += (float) (gain * (right + left) * 0.5);
    }
}
} // namespace vt
