#pragma once

// Filters whose cutoff moves: the steep sweep filter behind the main page's low-pass and
// high-pass, the envelope follower, the tempo wobble, the six-stage phaser and the slow
// resonant band sweep.

#include "modules/Blocks.h"

namespace vt
{
/** A 24 dB per octave Butterworth-shaped low-pass or high-pass: two TPT state-variable sections.
    The engine writes `position` and `resonance` before each block; `mod` adds octaves per sample. */
class SweepFilter
{
public:
    explicit SweepFilter (bool lowPass = true) noexcept : lowPassMode (lowPass) {}

    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, const float* mod) noexcept;

    float position = 0.0f;  // 0..1; below 0.005 the filter is out
    float resonance = 0.0f; // 0..1

    /** The cutoff (Hz) a position aims for. */
    double targetHz (double position) const noexcept;
    double currentHz() const noexcept { return std::exp2 (smoothedOct); }

private:
    struct Section
    {
        double s1 = 0.0, s2 = 0.0;
    };

    double sampleRate = 48000.0;
    double g = 0.1, k1 = 1.8478, k2 = 0.7654;
    double smoothedOct = 10.0;
    double smoothedMix = 0.0;
    bool lowPassMode = true;
    bool firstCall = true;
    uint32_t coefCounter = 0;
    Section state[2][2]; // [channel][section]

    void clearStates() noexcept;
};

/** The high-pass instance of the sweep filter, as the rack holds it. */
struct HighPassSweepFilter : SweepFilter
{
    HighPassSweepFilter() noexcept : SweepFilter (false) {}
};

/** A resonant band filter whose cutoff follows the track's envelope (up, or down with `down`). */
class Follower
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, bool down) noexcept;

private:
    double sampleRate = 48000.0;
    PeakFollower env;
    double hold = 0.0;
    double holdDecay = 0.0;
    TptSvf svf[2];
    AmountSmoother amount;
};

/** A tempo-locked low-pass wobble. */
class Wobbler
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, double beats, double bpm, double ppq) noexcept;

private:
    double sampleRate = 48000.0;
    BeatClock clock;
    TptSvf low[2], band[2];
    AmountSmoother amount;
};

/** A six-stage tempo-locked phaser with feedback; the right channel runs a quarter cycle ahead. */
class Phaser
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, double beats, double bpm, double ppq) noexcept;

private:
    double sampleRate = 48000.0;
    BeatClock clock;
    double stages[2][6] {};
    double last[2] {};
    AmountSmoother amount;

    void clearStates() noexcept;
};

/** A slow tempo-locked resonant band sweep over everything above 150 Hz. */
class Sweeper
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, double beats, double bpm, double ppq) noexcept;

private:
    double sampleRate = 48000.0;
    BeatClock clock;
    TptSvf svf[2];
    BiquadCoefs lowCoefs;
    BiquadState lowState[2];
    AmountSmoother amount;
};
} // namespace vt
