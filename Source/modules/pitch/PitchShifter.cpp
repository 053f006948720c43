#include "modules/pitch/PitchShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vt
{
namespace
{
using RubberBand::RubberBandStretcher;

// R3 with the short window: for voices and mixes it keeps harmonics cleaner than R2 at every
// shift and costs less CPU than R2 or R3's multi-window mode. R3 is also the only engine with a
// free formant scale. The channels are kept together so that a stereo mix keeps its image.
constexpr RubberBandStretcher::Options kOptions = RubberBandStretcher::OptionProcessRealTime
                                                  | RubberBandStretcher::OptionEngineFiner
                                                  | RubberBandStretcher::OptionWindowShort
                                                  | RubberBandStretcher::OptionThreadingNever
                                                  | RubberBandStretcher::OptionChannelsTogether
                                                  | RubberBandStretcher::OptionFormantShifted;

constexpr int kFeed = 64;       // samples per call into the engine
constexpr int kRetrieve = 1024; // samples per call out of the engine

// Rubber Band rebuilds its resampler's filters at every new pitch, which costs more than the
// shifting itself when the caller moves the pitch on every small chunk, and its stretcher takes a
// new pitch only at its next hop anyway. A new transposition is therefore passed on once per hop,
// in the feed that completes it (about every 11 ms at any rate; a glide in such steps is smooth),
// or at once when it jumps by more than a semitone; and should the engine not say where its hop
// falls, after kPitchUpdateLimit samples.
constexpr double kPitchJumpSemitones = 1.0;
constexpr int kPitchUpdateLimit = 4096;

// Each new pitch costs a rebuild of those filters, and the voice engines move their pitch all the
// time by a few cents (a drifting double, a tune engine settling on its note). A change smaller
// than kPitchStepCents waits until kPitchUpdateLimit samples have passed since the last one: the
// pitch then moves in steps of at most that much, too small to hear, and always arrives.
constexpr double kPitchStepCents = 1.0;

// The delay lock. It measures the engine's lag once per hop, at the very sample that completes
// the hop (see feedEngine), so the measure has no sawtooth to smooth away: it moves by a sample
// or two between hops. A short smoother takes that out, and a proportional-integral loop with a
// double pole at kLockSeconds steers the time ratio, never more than 4 % off 1 (a stretch nobody
// hears, and the pitch stays). The integral takes up what is left: after a change Rubber Band's
// output can run a few hundredths of a percent faster or slower than its input.
constexpr double kLagSmoothingSeconds = 0.01;
constexpr double kLockSeconds = 0.12;
constexpr double kMaxStretch = 0.04;
constexpr double kUnderrunGuardSeconds = 0.008;
constexpr double kRescueStretch = 0.25;

constexpr int kHalfSteps = 39;

/* Rubber Band's delay at each transposition: how far (in samples) the content of its newest
   output trails the input sample that completed the hop which made it. It depends on the sample
   rate only through the engine's window, which the start pad names. It steps in two places, so
   the table holds both sides of each: off no shift at all the resampler joins in and adds its own
   delay at once, and just above an octave up the engine's output hop stops growing. Measured
   with tools/PitchDelayCalibration.cpp (Rubber Band 3.1.2). */
} // namespace

struct PitchShifterDelays
{
    int startPad;
    int latency;
    float unity;
    float octaveUp;          // just above 12 semitones, where Rubber Band's hop stops growing
    float below[kHalfSteps]; // -19, -18.5 .. -0.5 semitones, then just below 0
    float above[kHalfSteps]; // just above 0, then 0.5, 1 .. 19 semitones
};

namespace
{
#include "PitchShifterDelays.inc"

struct SilentLogger final : RubberBandStretcher::Logger
{
    void log (const char*) override {}
    void log (const char*, double) override {}
    void log (const char*, double, double) override {}
};

std::uint64_t nextPowerOfTwo (std::uint64_t v)
{
    std::uint64_t p = 1;
    while (p < v)
        p <<= 1;
    return p;
}
} // namespace

PitchShifter::PitchShifter() = default;
PitchShifter::~PitchShifter() = default;
PitchShifter::PitchShifter (PitchShifter&&) noexcept = default;
PitchShifter& PitchShifter::operator= (PitchShifter&&) noexcept = default;

void PitchShifter::configure (int numChannels, double rate, int blockSamples, int intervalSamples)
{
    const int newChannels = std::clamp (numChannels, 1, 2);
    const double newRate = std::isfinite (rate) ? std::clamp (rate, 8000.0, 192000.0) : 48000.0;
    blockSamples = std::max (0, blockSamples);
    (void) intervalSamples; // Rubber Band sets its own hop

    // Hosts prepare again on every block size change and at other times besides: a stretcher for
    // the same channels and rate is kept, warmed up as it is, and only reset.
    const bool keep = stretcher != nullptr && newChannels == channels && newRate == sampleRate;
    channels = newChannels;
    sampleRate = newRate;

    if (! keep)
    {
        stretcher = std::make_unique<RubberBandStretcher> ((size_t) std::lround (sampleRate), (size_t) channels,
                                                           std::make_shared<SilentLogger>(), kOptions);
        stretcher->setMaxProcessSize (kFeed);

        // Pick the measured table for this window size; a window we have not measured scales
        // the nearest one.
        const int pad = (int) stretcher->getPreferredStartPad();
        const PitchShifterDelays* best = &kDelayTables[0];
        for (const auto& t : kDelayTables)
            if (std::abs (std::log ((double) t.startPad / pad)) < std::abs (std::log ((double) best->startPad / pad)))
                best = &t;
        delayTable = best;
        delayTableScale = (double) pad / best->startPad;
    }

    const int newLatency = std::max (blockSamples, (int) std::ceil (delayTable->latency * delayTableScale));
    const auto ringSize = nextPowerOfTwo ((std::uint64_t) (2 * newLatency + kRetrieve + kFeed));
    if (! keep || newLatency != latencySamples || ring.size() != (size_t) channels || ringMask + 1 != ringSize)
    {
        latencySamples = newLatency;
        ringMask = ringSize - 1;
        ring.assign ((size_t) channels, std::vector<float> (ringSize, 0.0f));
        pending.assign ((size_t) channels, std::vector<float> (kFeed, 0.0f));
        scratch.assign ((size_t) channels, std::vector<float> (kRetrieve, 0.0f));
    }

    lockGain = 2.0 / (kLockSeconds * sampleRate);
    lockIntegralGain = 1.0 / (kLockSeconds * sampleRate * kLockSeconds * sampleRate);

    if (! keep)
        warmUp();
    reset();
}

// Runs every path once, so that whatever Rubber Band sets up on first use is in place before the
// render thread calls: both formant modes, the largest stretches the lock uses, and the
// resampler's tables. The resampler keeps two of them, alternating at each new ratio, and grows
// each to the longest filter and the most phases it has met: the extreme transpositions and
// kManyPhases (a factor for which it needs its largest phase table, at 44.1 kHz) come in a cycle
// of three, so that each lands in both. Each is held for more than a hop, since the engine only
// takes a new pitch at its next hop.
void PitchShifter::warmUp()
{
    constexpr float kManyPhases = 0.4000004f;
    std::vector<float> buffer (1024, 0.0f);
    float* io[2] = { buffer.data(), buffer.data() };
    const float savedFactor = factor;
    const float savedFormant = formantFactor;
    const bool savedCompensate = formantCompensate;
    const bool savedLock = delayLock;
    delayLock = false;
    warming = true; // the silence it runs on must reach the engine
    reset();
    for (float f : { kMaxFactor, kMinFactor, kManyPhases, kMaxFactor, kMinFactor, kManyPhases, 1.0f })
    {
        setTransposeFactor (f);
        for (double ratio : { 1.0 - kMaxStretch, 1.0 + kRescueStretch })
        {
            stretcher->setTimeRatio (ratio);
            setFormantFactor (1.3f, true);
            process (io, io, 1024);
            setFormantFactor (1.0f, false);
            process (io, io, 1024);
        }
    }
    stretcher->setTimeRatio (1.0);
    delayLock = savedLock;
    warming = false;
    setTransposeFactor (savedFactor);
    setFormantFactor (savedFormant, savedCompensate);
}

void PitchShifter::reset() noexcept
{
    if (stretcher == nullptr)
        return;

    // Rubber Band's reset keeps some of what its pitch and formant settings built (its resampler
    // among them): back at no shift and no formant move first, a reset stretcher sounds exactly
    // as a new one.
    stretcher->setPitchScale (1.0);
    stretcher->setFormantScale (0.0);
    stretcher->setFormantOption (RubberBandStretcher::OptionFormantShifted);
    stretcher->setTimeRatio (1.0);
    stretcher->reset();
    for (auto& c : ring)
        std::fill (c.begin(), c.end(), 0.0f);
    pendingCount = 0;
    fed = produced = emitted = pitchAppliedAt = 0;
    underruns = 0;
    quietRun = skipped = 0;
    timeRatio = 1.0;
    lockIntegral = 0.0;
    stretcher->setTimeRatio (1.0);
    prime();

    hopLag = engineDelayAt (0.0);
    hopsMeasured = 0;
    lastHopAt = 0;
    // The engine's lag builds up over its own delay; the lock starts once it has.
    lockFrom = latencySamples;
}

// The engine starts at no transposition, where its start pad and start delay line its output up
// with its input exactly; the settings asked for are applied after.
void PitchShifter::prime() noexcept
{
    stretcher->setPitchScale (1.0);
    appliedFactor = 1.0f;
    semitones = 0.0;
    appliedFormantMode = -1;
    appliedFormantScale = -1.0;
    stretcher->setFormantOption (RubberBandStretcher::OptionFormantShifted);
    stretcher->setFormantScale (0.0);

    const int pad = (int) stretcher->getPreferredStartPad();
    discardLeft = (std::int64_t) stretcher->getStartDelay();

    for (auto& c : pending)
        std::fill (c.begin(), c.end(), 0.0f);
    const float* in[2] = { pending[0].data(), pending[(size_t) channels - 1].data() };
    for (int done = 0; done < pad; done += kFeed)
    {
        stretcher->process (in, (size_t) std::min (kFeed, pad - done), false);
        drainEngine();
    }

    applyPitch();
    applyFormant();
}

void PitchShifter::setTransposeFactor (float f) noexcept
{
    if (! (f > 0.0f) || ! std::isfinite (f))
        return;
    factor = std::clamp (f, kMinFactor, kMaxFactor);
    if (stretcher != nullptr && std::abs (std::log2 (factor / appliedFactor)) * 12.0 > kPitchJumpSemitones)
        applyPitch();
}

void PitchShifter::applyPitch() noexcept
{
    if (factor == appliedFactor)
        return;
    stretcher->setPitchScale (factor);
    appliedFactor = factor;
    semitones = 12.0 * std::log2 ((double) factor);
    pitchAppliedAt = fed;
    if (formantCompensate || formantFactor != 1.0f)
        applyFormant();
}

void PitchShifter::setFormantFactor (float f, bool compensatePitch) noexcept
{
    if (! (f > 0.0f) || ! std::isfinite (f))
        return;
    formantFactor = std::clamp (f, 0.125f, 8.0f);
    formantCompensate = compensatePitch;
    applyFormant();
}

// Rubber Band's formant scale is relative to the shifted sound: 1 / pitch keeps the envelope in
// place. Without a formant move at all the formant stage is left out, which is also cheaper.
void PitchShifter::applyFormant() noexcept
{
    if (stretcher == nullptr)
        return;

    const bool plain = ! formantCompensate && formantFactor == 1.0f;
    const int mode = plain ? 0 : 1;
    const double scale = plain ? 0.0 : (formantCompensate ? (double) formantFactor / appliedFactor : (double) formantFactor);

    if (mode != appliedFormantMode)
    {
        stretcher->setFormantOption (plain ? RubberBandStretcher::OptionFormantShifted
                                           : RubberBandStretcher::OptionFormantPreserved);
        appliedFormantMode = mode;
    }
    if (scale != appliedFormantScale)
    {
        stretcher->setFormantScale (scale);
        appliedFormantScale = scale;
    }
}

void PitchShifter::setDelayLock (bool on) noexcept
{
    delayLock = on;
    lockIntegral = 0.0;
    if (! on && stretcher != nullptr && timeRatio != 1.0)
    {
        timeRatio = 1.0;
        stretcher->setTimeRatio (1.0);
    }
}

int PitchShifter::bufferedSamples() const noexcept
{
    return (int) std::max<std::int64_t> (0, produced - (emitted - latencySamples));
}

void PitchShifter::process (const float* const* input, float* const* output, int numSamples) noexcept
{
    if (stretcher == nullptr || numSamples <= 0)
        return;

    if (canSkip (input, numSamples))
    {
        for (int c = 0; c < channels; ++c)
            std::memset (output[c], 0, sizeof (float) * (size_t) numSamples);
        skipped += numSamples;
        return;
    }

    for (int done = 0; done < numSamples;)
    {
        const int count = std::min (numSamples - done, kFeed - pendingCount);
        for (int c = 0; c < channels; ++c)
        {
            float* to = pending[(size_t) c].data() + pendingCount;
            std::memcpy (to, input[c] + done, sizeof (float) * (size_t) count);
            // One non-finite sample from upstream would spread through everything Rubber Band
            // makes until the next reset.
            for (int i = 0; i < count; ++i)
                if (! std::isfinite (to[i]))
                    to[i] = 0.0f;
        }
        for (int i = 0; i < count; ++i)
        {
            bool quiet = true;
            for (int c = 0; c < channels; ++c)
                quiet = quiet && std::abs (pending[(size_t) c][(size_t) (pendingCount + i)]) < kSilence;
            quietRun = quiet ? quietRun + 1 : 0;
        }
        pendingCount += count;
        if (pendingCount == kFeed)
        {
            feedEngine();
            pendingCount = 0;
        }
        emit (output, done, count);
        done += count;
    }
}

// Everything the engine holds came from silence (twice the latency covers its own window and
// every sample in flight), this call brings silence, and the output it would give is silent.
bool PitchShifter::canSkip (const float* const* input, int numSamples) const noexcept
{
    if (warming || quietRun < 2 * (std::int64_t) latencySamples)
        return false;
    const std::int64_t from = emitted - latencySamples;
    if (from < 0 || from + numSamples > produced)
        return false;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            if (! (std::abs (input[c][i]) < kSilence)
                || ! (std::abs (ring[(size_t) c][(std::uint64_t) (from + i) & ringMask]) < kSilence))
                return false;
    return true;
}

// Input samples the engine needs before its next hop. It counts what it lacks in its own input,
// which comes after its resampler when that runs first (Rubber Band resamples before stretching
// when shifting up, after it when shifting down).
int PitchShifter::samplesToNextHop() const noexcept
{
    const auto required = (double) stretcher->getSamplesRequired();
    if (required <= 0.0)
        return 0;
    return (int) std::ceil (appliedFactor > 1.0f ? required * appliedFactor : required);
}

// The engine always gets whole feeds: it is not safe with call sizes that vary while the pitch
// moves. Where in a feed its next hop falls is known beforehand, so the lag at the sample that
// completes each hop, the same point of every hop, is known to the sample all the same.
void PitchShifter::feedEngine() noexcept
{
    int toHop = samplesToNextHop();
    const bool due = fed - pitchAppliedAt >= kPitchUpdateLimit;
    const bool audible = std::abs (std::log2 (factor / appliedFactor)) * 1200.0 >= kPitchStepCents;
    if (factor != appliedFactor && (((toHop > 0 && toHop <= kFeed) && (audible || due)) || due))
    {
        applyPitch();
        toHop = samplesToNextHop();
    }
    const float* in[2] = { pending[0].data(), pending[(size_t) channels - 1].data() };
    stretcher->process (in, (size_t) kFeed, false);
    const auto before = produced;
    drainEngine();
    if (produced != before && toHop > 0 && toHop <= kFeed)
        measureHop (fed + toHop);
    fed += kFeed;
    if (delayLock)
        guardUnderrun();
}

void PitchShifter::drainEngine() noexcept
{
    float* out[2] = { scratch[0].data(), scratch[(size_t) channels - 1].data() };
    for (int available = stretcher->available(); available > 0; available = stretcher->available())
    {
        const auto got = (std::int64_t) stretcher->retrieve (out, (size_t) std::min (available, kRetrieve));
        if (got <= 0)
            break;
        const std::int64_t skip = std::min (discardLeft, got);
        discardLeft -= skip;
        for (std::int64_t i = skip; i < got;)
        {
            const auto at = (std::uint64_t) produced & ringMask;
            const auto run = std::min<std::int64_t> (got - i, (std::int64_t) (ringMask + 1 - at));
            for (int c = 0; c < channels; ++c)
                std::memcpy (ring[(size_t) c].data() + at, scratch[(size_t) c].data() + i, sizeof (float) * (size_t) run);
            produced += run;
            i += run;
        }
    }
}

void PitchShifter::measureHop (std::int64_t hopAt) noexcept
{
    const auto lag = (double) (hopAt - produced);
    const auto hop = (double) (hopAt - lastHopAt);
    lastHopAt = hopAt;
    if (hopAt < lockFrom)
        return;
    if (hopsMeasured++ == 0)
        hopLag = lag;
    else
        hopLag += (lag - hopLag) * (1.0 - std::exp (-hop / (kLagSmoothingSeconds * sampleRate)));
    if (hopsMeasured > 1)
        steerDelay (hop);
}

// The output is sent latency() samples after the input arrived, counted in samples; what moves
// is where in Rubber Band's output stream a given input sample ends up. Its delay behind the
// newest output is known per transposition, so the distance by which that output trails the
// input says how far the content has slipped, and the time ratio pulls it back. The ratio moves
// once per hop at most: Rubber Band keeps a ratio between two whole hop sizes by alternating
// them, and starts that over at each new ratio, so a ratio changed on every feed acts as if
// rounded to the nearest whole hop.
void PitchShifter::steerDelay (double hop) noexcept
{
    if (! delayLock)
        return;

    // Positive: the engine holds more than it should, so the content comes out early.
    const double error = hopLag - engineDelayAt (semitones);
    double ratio = 1.0;
    if (semitones == 0.0 && std::abs (error) < 0.5)
    {
        // At no shift the engine copies its input when the ratio is exactly 1, and the lag is a
        // whole number of samples: once it is right, leave the ratio alone.
        lockIntegral = 0.0;
    }
    else
    {
        // The integral only runs while the stretch is not at its limit, so a long pull (after a
        // big change of transposition) does not wind it up.
        const double pull = error * lockGain + lockIntegral;
        if (std::abs (pull) < kMaxStretch)
            lockIntegral += error * lockIntegralGain * hop;
        ratio = 1.0 + std::clamp (pull, -kMaxStretch, kMaxStretch);
    }
    if (error > kUnderrunGuardSeconds * sampleRate)
        ratio = 1.0 + kRescueStretch; // far behind after a big change: catch up fast
    setRatio (ratio);
}

// Never let the engine fall so far behind that output would be missing. A transposition that
// leaps about on every call makes it lose ground faster than the lock wins it back; close to
// running dry it stretches hard, checked on every feed.
void PitchShifter::guardUnderrun() noexcept
{
    const auto lag = (double) (fed - produced);
    if (lag > latencySamples - kFeed - kUnderrunGuardSeconds * sampleRate)
        setRatio (1.0 + kRescueStretch);
}

void PitchShifter::setRatio (double ratio) noexcept
{
    if (ratio != timeRatio)
    {
        timeRatio = ratio;
        stretcher->setTimeRatio (ratio);
    }
}

void PitchShifter::emit (float* const* output, int offset, int count) noexcept
{
    for (int i = 0; i < count;)
    {
        const std::int64_t from = emitted - latencySamples;
        int run = count - i;
        if (from < 0 || from >= produced)
        {
            // Before the first input has come through, or (never in normal use) when the engine
            // is behind: silence.
            if (from < 0)
                run = (int) std::min<std::int64_t> (run, -from);
            else
                underruns += run;
            for (int c = 0; c < channels; ++c)
                std::memset (output[c] + offset + i, 0, sizeof (float) * (size_t) run);
        }
        else
        {
            const auto at = (std::uint64_t) from & ringMask;
            run = (int) std::min<std::int64_t> ({ (std::int64_t) run, produced - from, (std::int64_t) (ringMask + 1 - at) });
            for (int c = 0; c < channels; ++c)
                std::memcpy (output[c] + offset + i, ring[(size_t) c].data() + at, sizeof (float) * (size_t) run);
        }
        emitted += run;
        i += run;
    }
}

// The step above an octave follows the engine's whole ratio, stretch included: at a shift of
// exactly an octave the lock's smallest stretch decides the side.
double PitchShifter::engineDelayAt (double st) const noexcept
{
    const auto& table = *delayTable;
    if (st == 0.0)
        return delayTableScale * table.unity;
    const float* values = st < 0.0 ? table.below : table.above;
    const double x = std::clamp (st < 0.0 ? 2.0 * (st + 19.0) : 2.0 * st, 0.0, (double) (kHalfSteps - 1));
    const int i = std::min ((int) x, kHalfSteps - 2);
    const double t = x - i;
    double from = values[i], to = values[i + 1];
    if (st > 0.0 && (double) appliedFactor * timeRatio > 2.0)
    {
        if (i == 24)
            from = table.octaveUp;
        else if (i == 23)
            to = table.octaveUp;
    }
    return delayTableScale * ((1.0 - t) * from + t * to);
}
} // namespace vt
