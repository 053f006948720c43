#pragma once

#include "modules/Blocks.h"
#include "modules/character/HalfBand.h"

namespace vt
{
/** Staged distortion at four times the rate behind a noise gate, with a voiced equaliser around
    it. The dry path runs through all-pass sections of the half-band filter so it keeps the wet
    path's phase and the crossfade does not comb. */
class Mayhem
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    struct Channel
    {
        double g = 0.0, f = 0.0; // shaper trackers
        HalfBand up1, up2, down2, down1;
        HalfBandDelay dry;
        BiquadState in[2], out[7];
    };

    void clearFilters() noexcept;

    double sampleRate = 48000.0;
    double trackK = 0.0;
    Channel chans[2];
    double peak = 0.0, gate = 0.0;
    double gateAttack = 0.0, gateRelease = 0.0, peakDecay = 0.0;
    BiquadCoefs inK[2], outK[7];
    AmountSmoother amountS;
    bool inUse = false;
};
} // namespace vt
