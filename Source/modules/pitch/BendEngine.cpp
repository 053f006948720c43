#include "modules/pitch/BendEngine.h"

#include <algorithm>

namespace vt
{
void BendEngine::configure (double rate)
{
    if (stretcher.isConfigured() && rate == configuredRate)
        return;

    const int block = stretchBlockFor (rate);
    stretcher.configure (kChannels, rate, block, block / 4);
    configuredRate = rate;
}

void BendEngine::prepare (double rate, int /*maxBlock*/)
{
    configure (rate);
    delay.prepare (stretcher.latency());
    reset();
}

void BendEngine::reset() noexcept
{
    stretcher.reset();
    delay.clear();
}

void BendEngine::process (float* const* ch, int numCh, int n, double /*amount*/) noexcept
{
    // The wheel itself goes on this delay: the smoothed bend, the stretcher fed from the same
    // channels, and a fade from the delayed track to the stretched sound while the bend is off
    // centre. At rest the output is the delayed track alone.
    delay.process (ch, std::min (numCh, kChannels), n);
}
} // namespace vt
