#pragma once

#include "modules/Blocks.h"

namespace vt
{
/** Louder under a fixed ceiling of 0.891 (-1 dBFS): drive, a fast peak limiter and a soft
    saturation that never passes the ceiling. */
class Loud
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    static constexpr double kCeiling = 0.891;

private:
    double sampleRate = 48000.0;
    double gain = 1.0;
    double release = 0.0, attack = 0.0;
    AmountSmoother amountS;
    bool inUse = false;
};
} // namespace vt
