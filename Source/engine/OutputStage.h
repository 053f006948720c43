#pragma once

#include "engine/Rings.h"
#include "modules/Blocks.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace vt
{
/** The track as it entered the sub-block, before any step or stage, kept for half a second (or
    for the longest latency, where that is longer): the output mix blends against it, read back
    delayed by the plug-in's latency so that dry and wet stay aligned. One write index serves
    both channels. */
struct DryRing
{
    std::vector<float> left, right;
    int size = 0;
    int write = 0;

    /** Holds `samples` (as far back as it is read, with the sub-block read). */
    void prepare (int samples);

    /** Append n samples; right may be null for a mono track (the left is kept for both). */
    void push (const float* l, const float* r, int n) noexcept;

    /** Where the n samples pushed last start when read `delay` samples late. A delay longer than
        the ring can give for n samples is cut to the longest it can. */
    int delayedStart (int delay, int n) const noexcept;

    /** True when l (and r, unless null) hold bit for bit the n samples pushed last. */
    bool holdsLast (const float* l, const float* r, int n) const noexcept;

    /** The n samples pushed last, `delay` samples late, into numCh (at most 2) channels. */
    void readDelayed (float* const* ch, int numCh, int n, int delay) const noexcept;
};

/** The power of the input, per sample of the current sub-block, as the rider's gain leaves it:
    what the gain match compares the output with, so the rider's own gain is not undone. */
struct InputPowerTrace
{
    static constexpr int kCapacity = 65536; // the longest sub-block it measures unless told

    std::vector<double> values;
    int fill = 0;
    int channels = 0;   // the channels the last measure read
    double scale = 0.0; // what it multiplied their summed squares by

    /** Holds `samples` values: as many as the longest sub-block. */
    void prepare (int samples = kCapacity);

    /** g is the rider's linear gain (1 while the volume ride is not effective). */
    void measure (const float* l, const float* r, int numCh, int n, double g) noexcept;
};

/** A gain made from a value in dB (a power of ten), made again only when the value changes. */
struct DbGain
{
    float db = 0.0f;
    double value = 1.0;
    bool known = false;

    template <typename Make>
    double operator() (float x, Make&& make) noexcept
    {
        if (! known || ! (x == db) || std::signbit (x) != std::signbit (db))
        {
            value = make (x);
            db = x;
            known = true;
        }
        return value;
    }
};

/** What the output stage takes from the parameters, once per block. */
struct OutputSettings
{
    float lowsDb = 0.0f;      // "fnLows"
    float outGainDb = 0.0f;   // "outGain"
    float outMix = 1.0f;      // "outMix", raw
    bool gainMatch = false;   // "gainMatch"
    float moveLevelDb = 0.0f; // the phrase moves' level target
};

/** The fixed end of every sub-block: the low-end tilt, gain match, the output mix against the
    dry track, the output gain, the phrase-move level, and the guard that keeps the output finite
    and below full scale. The phone check is a separate step because the taste watcher listens
    between the guard and it. */
class OutputStage
{
public:
    void prepare (double sampleRate) noexcept;

    /** Steps up to and including the guard, in place on c (at most 2) channels of n samples. */
    void process (float* const* channels, int c, int n, const OutputSettings&, const DryRing&,
                  const InputPowerTrace&, int latency) noexcept;

    /** The phone check: the mono sum through a small speaker's band and a soft clip. */
    void phoneCheck (float* const* channels, int c, int n) noexcept;

    /** Every fourth sample pair of a stereo output, the phase restarting with each sub-block. */
    static void writeScope (ScopeRing&, const float* l, const float* r, int n) noexcept;

    double matchGainNow() const noexcept { return matchGain; }

    /** The lowest guard gain since the last call; resets it to 1. */
    float takeLowestGuard() noexcept;

    double guardGainNow() const noexcept { return guardGain; }
    double lowsDbNow() const noexcept { return currentLowsDb; }

    /** Off, every sub-block takes the plain per-sample steps instead of the settled forms (for
        the tests that compare the two bit for bit). */
    bool settledForms = true;

private:
    void lows (float* const* channels, int c, int n, float targetDb) noexcept;
    void mix (float* const* channels, int c, int n, const OutputSettings&, double outGainTarget, const DryRing&,
              const InputPowerTrace&, int latency) noexcept;
    bool mixSettled (float* const* channels, int c, int n, const OutputSettings&, double outGainTarget, const DryRing&,
                     const InputPowerTrace&, int latency) noexcept;
    void guard (float* const* channels, int c, int n) noexcept;
    bool guardIdle (float* const* channels, int c, int n) const noexcept;
    static void mixRun (float* x, const float* dry, int n, double match, double mix, double gain) noexcept;

    static constexpr double kGuardCeiling = 0.9988;

    /** The largest float whose value is at most the guard's ceiling. */
    static constexpr float guardLimit() noexcept
    {
        float f = (float) kGuardCeiling;
        return (double) f <= kGuardCeiling ? f : __builtin_nextafterf (f, 0.0f);
    }
    void healIfUnsound() noexcept;

    DbGain outGainTen, moveTen;

    double sampleRate = 48000.0;

    double currentLowsDb = 0.0;
    Biquad lowShelf[2];

    double inMean = 0.0, outMean = 0.0;
    int64_t inCount = 0, outCount = 0;
    double slowCoef = 0.0, smoothCoef = 0.0;
    int64_t meanCountLimit = 0;
    double matchGain = 1.0, outGainNow = 1.0, mixNow = 1.0;

    double moveGain = 1.0; // survives preparation
    double moveStep = 0.0;

    double guardGain = 1.0, guardRelease = 0.0;
    float lowestGuard = 1.0f;

    BiquadCoefs phoneHighPass, phoneLowPass, phonePeak;
    BiquadState phoneStates[4];
};
} // namespace vt
