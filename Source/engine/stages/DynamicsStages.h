#pragma once

// The dynamics stages the engine computes itself: smack's transient shaper, the de-esser and
// tame's crest limiter.

#include "engine/stages/StageFrame.h"

namespace vt
{
/** Up to 9 dB more on the attacks and up to 4 dB less on the sustain. */
class Smack
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    void rest() noexcept; // bypassed: envelopes 0, gain 1

    StageFrame frame;
    double fast = 0.0, slow = 0.0, gain = 1.0;
    double fastAttack = 0.0, fastRelease = 0.0, slowAttack = 0.0, slowRelease = 0.0, gainCoef = 0.0;
};

/** Turns the sibilant band down while it is loud against the whole. */
class Deess
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    void rest() noexcept; // bypassed: envelopes and filters 0, gain 1

    StageFrame frame;
    double envS = 0.0, envM = 0.0, gain = 1.0;
    double attack = 0.0, release = 0.0, gainStep = 0.0;
    BiquadCoefs detectK, bandK;
    BiquadState detect;
    BiquadState band[2];
};

/** Holds peaks within a ratio of the running RMS: 14 dB at amount 0 down to 6 dB at 1. */
class Tame
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    StageFrame frame;
    double meanSquare = 0.0, gain = 1.0;
    double msStep = 0.0, releaseCoef = 0.0;
    double ratio = 1.0; // the allowed peak-to-RMS ratio, made from the gliding amount
};
} // namespace vt
