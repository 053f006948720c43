#pragma once

// The rides with controls of their own that the engine computes itself: drive, the filter's
// tempo modulation, pan and width, and the DJ kill isolator; and the phrase moves that push
// module amounts or the track level along the host's bars.

#include "modules/Blocks.h"

#include <array>
#include <vector>

namespace vt
{
/** The drive ride: four anti-aliased shapers (first-order antiderivative), a tone low-pass and a
    gain that keeps the driven sound at the level of the dry one (-18 to +6 dB). */
class Drive
{
public:
    struct Settings
    {
        double amount = 0.0; // 0..1
        double tone = 0.0;   // 0..1
        double mix = 1.0;    // 0..1
        int type = 0;        // 0 Tape, 1 Tube, 2 Crunch, 3 Fuzz
    };

    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, const Settings&) noexcept;

    /** The shaper of a type and its antiderivative. */
    static double shape (int type, double v) noexcept;
    static double antiderivative (int type, double v) noexcept;

private:
    struct Channel
    {
        double prevGained = 0.0, prevInput = 0.0, dcState = 0.0, toneState = 0.0, dryPower = 0.0, wetPower = 0.0;
    };

    double sampleRate = 48000.0;
    double smoothedMix = 0.0;
    double gain = 1.0;
    double powerCoef = 0.0, mixCoef = 0.0, dcCoef = 0.0;
    Channel channels[2];

    // The drive glides with its amount and keeps the last one while the mix fades out, so the
    // sound crossfades instead of jumping by up to 30 dB of drive. Out of rest its level
    // matcher learns the track as true means, so the drive comes in at its matched level.
    AmountGlide drive;
    double held = 0.0, driveNow = -1.0, preGainNow = 1.0;
    bool engaged = false;
    int listened = 0;
    // A new type crossfades from the old one over 20 ms (`from` shaping the same input).
    int type = 0, from = 0;
    GateFader towardsType;
    double fromGained[2] {};
};

/** The filter ride's tempo-locked cutoff modulation, in octaves per sample. */
class FilterModulation
{
public:
    void prepare (double sampleRate, int maxBlock);

    /** Fills the buffer for a sub-block; returns it, or nullptr while there is no modulation.
        depthTarget is 2 x "filterMod" (octaves) while the filter ride is on, else 0. */
    const float* make (int n, double depthTarget, double beats, int shape, double bpm, double ppq) noexcept;

private:
    static double wave (int shape, double p) noexcept;

    double sampleRate = 48000.0;
    double phase = 0.0;
    double depth = 0.0;
    double depthCoef = 0.0;
    std::vector<float> buffer;
    // A new rate or shape crossfades from the old wave over 20 ms: the cutoff jumped by up to
    // two octaves at once.
    double beatsNow = -1.0, beatsFrom = 1.0, phaseFrom = 0.0;
    int shapeNow = -1, shapeFrom = 0;
    GateFader toNew;
};

/** Pan and width: mid/side width with the lows kept narrow on request, a loudness-keeping gain,
    the breathe that narrows loud parts and widens quiet ones, and a constant-centre pan. */
class PanWidth
{
public:
    struct Settings
    {
        float pan = 0.0f;   // -1..1
        float width = 1.0f; // 0..2, after the breathe factor
        bool lowCentred = false;
    };

    void prepare (double sampleRate, int maxBlock) noexcept;

    /** Once per block while the width ride is on: updates the breathe factor from the block. */
    void breathe (const float* const* ch, int numCh, int n, bool enabled) noexcept;
    double breatheFactor() const noexcept { return factor; }

    void process (float* const* ch, int numCh, int n, const Settings&) noexcept;

private:
    double sampleRate = 48000.0;
    double level = 0.0, slowDb = -100.0, factor = 1.0;
    bool slowSet = false;
    double sideCoef = 0.0, sideState = 0.0;
    double pan = 0.0, width = 1.0;
    bool first = true;
    double powerDry = 1e-9, powerWet = 1e-9;
    double gainTarget = 1.0, gain = 1.0;
    double smoothCoef = 0.0, powerCoef = 0.0, gainCoef = 0.0;
    int counter = 0;
    GateFader centred; // how far the low end is kept centred, 0..1
};

/** The DJ kill isolator: a three-band Linkwitz-Riley split (300 Hz and 3 kHz, the low band
    phase-matched through the upper crossover's all-pass), each band with its own kill. At unity
    the bands add up to an all-pass copy of the input, so nothing colours the sound. */
class DjKill
{
public:
    static constexpr double kLowHz = 300.0, kHighHz = 3000.0;

    void prepare (double sampleRate, int maxBlock) noexcept;

    /** Kills are 0..1 each; off gives unity on every band. */
    void process (float* const* ch, int numCh, int n, double killLow, double killMid, double killHigh, bool on) noexcept;

private:
    struct Split
    {
        BiquadState lowA, lowB, apLowA, apLowB, apHighA, apHighB, highA, highB, midA, midB, topA, topB;
        void clear() noexcept;
    };

    double sampleRate = 48000.0;
    BiquadCoefs lp1, hp1, lp2, hp2;
    double gains[3] { 1.0, 1.0, 1.0 };
    double engage = 0.0; // 0: the track untouched, 1: the split bands
    double gainCoef = 0.0;
    Split split[2];
};

/** The three phrase moves and the phrase anchor that lets their bars follow the music. */
class PhraseMover
{
public:
    struct Move
    {
        double target = 0.0, shape = 0.0, bars = 0.0, depth = 0.0;
    };

    struct Block
    {
        const float* const* ch = nullptr;
        int numCh = 0;
        int n = 0;
        double ppq = -1.0, bpm = 120.0, barQuarters = 4.0, barOffset = 0.0;
        bool follow = false;
    };

    struct Result
    {
        float levelDb = 0.0f;
        int active = 0;
        bool followLive = false;
    };

    void prepare (double sampleRate, int maxBlock);

    /** Moves the amounts (one-knob order) in place; isOn(i) tells whether one-knob module i rides
        in this block. */
    template <typename IsOn>
    Result run (const Block& b, const std::array<Move, 3>& moves, float* amounts, int numAmounts, IsOn&& isOn) noexcept
    {
        anchor (b);
        Result r;
        r.followLive = b.follow && found;

        double position = -1.0;
        if (b.ppq >= 0.0)
        {
            const double base = r.followLive ? b.ppq - anchorPpq : b.ppq + b.barOffset;
            position = std::fmax (0.0, base) + 0.5 * (double) b.n / sampleRate * b.bpm / 60.0;
        }

        for (const auto& m : moves)
            apply (m, position, b.barQuarters, amounts, numAmounts, isOn, r);
        return r;
    }

    bool anchorFound() const noexcept { return found; }
    double anchorPosition() const noexcept { return anchorPpq; }

private:
    void anchor (const Block&) noexcept;

    template <typename IsOn>
    void apply (const Move& m, double position, double barQuarters, float* amounts, int numAmounts, IsOn& isOn, Result& r) const noexcept;

    double sampleRate = 48000.0;
    double envCoef = 0.0, holdDecay = 0.0;
    double expectedPpq = -1.0, envelope = 0.0, hold = 0.0, quietBeats = 0.0, anchorPpq = 0.0;
    bool loud = false, found = false;
    int maxBlock = 0;
};
} // namespace vt

#include "modules/modulation/PhraseMoves.h"

#include <algorithm>

namespace vt
{
template <typename IsOn>
void PhraseMover::apply (const Move& m, double position, double barQuarters, float* amounts, int numAmounts, IsOn& isOn,
                         Result& r) const noexcept
{
    if (! std::isfinite (m.target) || ! std::isfinite (m.depth))
        return;
    const int target = (int) m.target;
    const double depth = m.depth;
    if (std::fabs (depth) < 0.005)
        return;

    const int shape = std::isfinite (m.shape) ? (int) m.shape : -1;
    const int barsIndex = std::isfinite (m.bars) ? std::clamp ((int) m.bars, 0, 4) : 0;
    const auto shapeNow = [&] {
        return (double) PhraseMoves::shapeAt (shape, position, PhraseMoves::barsChoices[barsIndex], barQuarters);
    };

    if (target == 127)
    {
        ++r.active;
        if (position >= 0.0)
            r.levelDb += (float) (depth * (depth < 0.0 ? 12.0 : 6.0) * shapeNow());
        return;
    }

    if (target < 1 || target > numAmounts || ! isOn (target - 1))
        return;

    ++r.active;
    if (position < 0.0)
        return;
    const double s = shapeNow();
    const double d = std::clamp (depth, -1.0, 1.0);
    auto& a = amounts[target - 1];
    a = (float) std::clamp ((double) a + s * d * (d < 0.0 ? (double) a : 1.0 - (double) a), 0.0, 1.0);
}
} // namespace vt
