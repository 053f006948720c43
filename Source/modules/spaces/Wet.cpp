#include "modules/spaces/Wet.h"

#include "modules/spaces/Scratch.h"

#include <algorithm>

namespace vt
{
void Wet::prepare (double sampleRate, int maxBlock)
{
    plate.prepare (sampleRate);
    smoother.prepare (sampleRate);
    inUse = false;
    sizeScratch (scratchL, maxBlock);
    sizeScratch (scratchR, maxBlock);
}

void Wet::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    const NoDenormals noDenormals;
    if (n <= 0)
        return;
    if (isIdle (amount, smoother.s) && plate.tailDone())
    {
        // Silent for six seconds: start again from a cleared plate when next switched on.
        if (inUse)
            plate.clear();
        inUse = false;
        return;
    }
    if (numCh <= 0)
        return runSmootherOnly (smoother, amount, n);

    const double decay = decayFor (amount);
    const float gateTarget = amount > 0.0 ? 1.0f : 0.0f;
    const bool stereo = numCh >= 2;
    const int chunkMax = (int) scratchL.size();

    for (int start = 0; start < n; start += chunkMax)
    {
        const int len = std::min (chunkMax, n - start);
        float* l = ch[0] + start;
        float* r = stereo ? ch[1] + start : nullptr;
        std::fill_n (scratchL.data(), len, 0.0f);
        if (stereo)
            std::fill_n (scratchR.data(), len, 0.0f);

        plate.gateTarget = gateTarget;
        plate.decay = decay;
        plate.process (l, r, scratchL.data(), stereo ? scratchR.data() : nullptr, len);

        for (int i = 0; i < len; ++i)
        {
            const double s = smoother.next (amount);
            l[i] += (float) ((double) scratchL[(size_t) i] * s * 0.5);
            if (stereo)
                r[i] += (float) (s * 0.5 * (double) scratchR[(size_t) i]);
        }
        inUse = true;
    }
}
} // namespace vt
