#pragma once

#include "modules/Blocks.h"

namespace vt
{
/** Drive of up to 12 dB into a hard clip at 0.9661 or a soft knee that approaches it. */
class Clipper
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, bool hard) noexcept;

    static constexpr double kCeiling = 0.9661;

private:
    double sampleRate = 48000.0;
    AmountSmoother amountS;
    bool inUse = false;
};
} // namespace vt
