#pragma once

#include "modules/Blocks.h"

namespace vt
{
/** Weight for the low mids: a compressed 120-500 Hz band, saturated and added back. */
class Muscle
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    double sampleRate = 48000.0;
    PeakFollower env;
    AmountSmoother amountS;
    bool inUse = false;
    BiquadCoefs hpK, lpK;
    BiquadState hp[2], lp[2];
};
} // namespace vt
