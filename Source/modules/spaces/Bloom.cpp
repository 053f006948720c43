/*
 * Readies the bloom state for a sample rate: the storage sets up its plate and scratch buffers,
 * while the class derives its follower coefficients and puts the followers back to their start
 * values.
 */
#include "modules/spaces/Bloom.h"

#include "modules/spaces/Scratch.h"

namespace vt
{
void Bloom::Storage::prepare (double rate, int maxBlock)
{
    plate.prepare (rate);
    for (auto& s : scratch)
        sizeScratch (s, maxBlock);
    plate.clear();
}

void Bloom::prepare (double rate, int maxBlock)
{
    sampleRate = rate;
    tank.prepare (rate, maxBlock);
    smoother.prepare (rate);
    inUse = false;
    powerUp = timeCoef (0.01, rate);
    powerDown = timeCoef (0.045, rate);
    slowCoef = timeCoef (4.0, rate);
    bloomUp = timeCoef (0.04, rate);
    bloomDown = timeCoef (0.16, rate);
    secondUp = timeCoef (0.06, rate);
    secondDown = timeCoef (0.2, rate);
    // Tiny but not zero: as a power this is -90 dB, where zero would have no finite level in dB.
    power = 1e-9;
    slowDb = -24.0;
    amount = 0.0;
    second = 0.0;
}
} // namespace vt
