#pragma once

#include "modules/Blocks.h"

namespace vt
{
/** Saturates a 1.8 kHz band: half of it is taken out and replaced by an asymmetric copy. */
class Grit
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    double sampleRate = 48000.0;
    TptSvf::Coefs svfK;
    TptSvf svf[2];
    AmountSmoother amountS;
    bool inUse = false;
};
} // namespace vt
