#pragma once

// The character stages the engine computes itself: candy's octave-up shimmer (the engine then
// runs the second chorus over it), closer's presence push and comb's tuned resonator. Their
// activity follows the amount.

#include "engine/stages/StageFrame.h"
#include "modules/FillRing.h"

namespace vt
{
/** Two crossfaded read heads sweep a short ring at twice the speed: a soft octave up, low-passed,
    under a 10 kHz sheen shelf. */
class Candy
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    /** Whether a call at this amount is bypassed (the second chorus then rests too). */
    bool rests (double amount) const noexcept { return frame.bypassed (amount); }

private:
    StageFrame frame;
    int grain = 2880;
    int phase = 0;
    double zCoef = 0.0;
    double z[2] {};
    BiquadCoefs shelfK;
    BiquadState shelf[2];
    FillRing rings[2];
};

/** Brings the voice forward: the presence band of the middle up, the sides' presence back. */
class Closer
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    StageFrame frame;
    BiquadCoefs hpK, lpK;
    BiquadState midHp, midLp, sideHp, sideLp;
    FillRing ring;
    double delay = 1.92;
};

/** A feedback comb tuned to a note, the right channel a shade sharp. */
class Comb
{
public:
    void prepare (double sampleRate, int maxBlock);

    /** note: 0 = C .. 11 = B (clamped). */
    void process (float* const* ch, int numCh, int n, double amount, int note) noexcept;

    /** The two loops' frequencies for a note, in Hz. */
    static double loopHz (int note, int channel) noexcept;

private:
    StageFrame frame;
    double dampCoef = 0.0;
    double lp[2] {};
    FillRing rings[2];
};
} // namespace vt
