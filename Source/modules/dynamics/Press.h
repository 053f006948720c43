#pragma once

#include "modules/Blocks.h"

namespace vt
{
/** One-knob soft-knee compressor with make-up gain: the amount lowers the threshold and raises
    the ratio together. */
class Press
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, bool lowPush) noexcept;

private:
    double sampleRate = 48000.0;
    PeakFollower env;
    double reductionDb = 0.0;
    EngageFader engage;
    AmountGlide glide;
    bool inUse = false;
    BiquadCoefs shelfK;
    BiquadState shelf[2];
};
} // namespace vt
