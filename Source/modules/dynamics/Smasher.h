#pragma once

#include "modules/Blocks.h"

namespace vt
{
/** A heavy squash: 95 % of what rises over a falling threshold is taken off, the rest made up
    and saturated. */
class Smasher
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    double sampleRate = 48000.0;
    PeakFollower env;
    EngageFader engage;
    AmountGlide glide;
    bool inUse = false;
};
} // namespace vt
