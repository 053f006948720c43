#pragma once

#include "modules/Blocks.h"
#include "modules/character/HalfBand.h"

namespace vt
{
/** Staged distortion at four times the rate behind a noise gate, with a voiced equaliser around
    it. The dry path runs through all-pass sections of the half-band filter so it keeps the wet
    path's phase and the crossfade does not comb. Both channels run side by side. */
class Mayhem
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    /** One biquad on both channels. */
    struct Section
    {
        Stereo2 s1 {}, s2 {};

        Stereo2 process (const BiquadCoefs& k, Stereo2 v) noexcept
        {
            const Stereo2 y = k.b0 * v + s1;
            s1 = k.b1 * v - k.a1 * y + s2;
            s2 = k.b2 * v - k.a2 * y;
            return y;
        }
    };

    void clearFilters() noexcept;

    double sampleRate = 48000.0;
    double trackK = 0.0;
    Stereo2 g {}, f {}; // shaper trackers
    HalfBand<Stereo2> up1, up2, down2, down1;
    HalfBandDelay<Stereo2> dry;
    Section in[2], out[7];
    double peak = 0.0, gate = 0.0;
    double gateAttack = 0.0, gateRelease = 0.0, peakDecay = 0.0;
    double handOver = 0.0, handOverCoef = 0.0; // from the track to the dry path and back
    BiquadCoefs inK[2], outK[7];
    AmountSmoother amountS;
    double driveFor = -1.0, driveGain = 1.0; // the smoothed amount the drive was computed for
    bool inUse = false;
};
} // namespace vt
