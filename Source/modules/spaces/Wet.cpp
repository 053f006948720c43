/*
 * Runs the track through the plate into scratch buffers and adds the result to the channels at
 * half the smoothed amount. The scratch keeps the reverb apart from the track, so it can be scaled
 * sample by sample while the plate reads the channels directly.
 */
#include "modules/spaces/Wet.h"

#include "modules/spaces/Scratch.h"

#include <algorithm>

namespace vt
{
void Wet::Storage::prepare (double sampleRate, int maxBlock)
{
    plate.prepare (sampleRate);
    sizeScratch (scratchL, maxBlock);
    sizeScratch (scratchR, maxBlock);
}

void Wet::prepare (double sampleRate, int maxBlock)
{
    tank.prepare (sampleRate, maxBlock);
    smoother.prepare (sampleRate);
    inUse = false;
}

void Wet::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    const NoDenormals noDenormals;
    if (! tank)
        return; // at rest, as with its ride off
    auto& plate = tank->plate;
    auto& scratchL = tank->scratchL;
    auto& scratchR = tank->scratchR;
    // At amount 1 this is 0.38 + 0.56 * sqrt (0.87), about 0.90; at 0 it is about 0.57, so the
    // tail shortens after a switch-off.
    const double decay = decayFor (amount);
    const float gateTarget = amount > 0.0 ? 1.0f : 0.0f;

    // The forget step is empty: the plate holds the only audio history here, and the frame clears
    // it.
    runPlateSpace (
        plate, smoother, inUse, ch, numCh, n, amount, (int) scratchL.size(), [] {},
        [&] (float* l, float* r, int len) {
            std::fill_n (scratchL.data(), len, 0.0f);
            if (r != nullptr)
                std::fill_n (scratchR.data(), len, 0.0f);

            plate.gateTarget = gateTarget;
            plate.decay = decay;
            plate.process (l, r, scratchL.data(), r != nullptr ? scratchR.data() : nullptr, len);

            for (int i = 0; i < len; ++i)
            {
                const double s = smoother.next (amount);
                l[i] += (float) ((double) scratchL[(size_t) i] * s * 0.5);
                if (r != nullptr)
                    r[i] += (float) (s * 0.5 * (double) scratchR[(size_t) i]);
            }
            inUse = true;
        });
}
} // namespace vt
