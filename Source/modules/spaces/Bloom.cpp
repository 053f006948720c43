#include "modules/spaces/Bloom.h"

#include "modules/spaces/Scratch.h"

namespace vt
{
void Bloom::prepare (double rate, int maxBlock)
{
    sampleRate = rate;
    plate.prepare (rate);
    smoother.prepare (rate);
    inUse = false;
    for (auto& s : scratch)
        sizeScratch (s, maxBlock);
    powerUp = timeCoef (0.01, rate);
    powerDown = timeCoef (0.045, rate);
    slowCoef = timeCoef (4.0, rate);
    bloomUp = timeCoef (0.04, rate);
    bloomDown = timeCoef (0.16, rate);
    secondUp = timeCoef (0.06, rate);
    secondDown = timeCoef (0.2, rate);
    power = 1e-9;
    slowDb = -24.0;
    amount = 0.0;
    second = 0.0;
    plate.clear();
}
} // namespace vt
