#include "PitchShifter.h"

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
// shifting itself when the caller moves the pitch on every small chunk. A new transposition is
// therefore passed on at most every 512 samples (11 ms at 48 kHz; a glide in such steps is
// smooth), or at once when it jumps by more than a semitone.
constexpr int kPitchUpdateSamples = 512;
constexpr double kPitchJumpSemitones = 1.0;

// The delay lock. Both smoothers are two one-poles of 25 ms, which flatten the engine's
// hop-sized steps to well under a sample. The lock corrects a delay error e (samples) with a
// time ratio of 1 - e / (0.4 s), never more than 4 % off 1 (a stretch nobody hears, and the
// pitch stays), starts when the error passes 0.1 ms and stops once it is under 0.02 ms.
constexpr double kSmoothingSeconds = 0.025;
constexpr double kSteerSeconds = 0.4;
constexpr double kMaxStretch = 0.04;
constexpr double kSteerOnSeconds = 0.0001;
constexpr double kSteerOffSeconds = 0.00002;
constexpr double kUnderrunGuardSeconds = 0.008;
constexpr double kRescueStretch = 0.25;

constexpr int kHalfSteps = 39;

/* Rubber Band's delay at each transposition: how far (in samples) the content of its newest
   output trails the newest input. It depends on the sample rate only through the engine's
   window, which the start pad names. Off no shift at all the resampler joins in and adds its
   own delay at once, so the table holds the value at exactly no shift apart from the values
   just below and just above it. Measured with tools/PitchDelayCalibration.cpp (Rubber Band
   3.1.2). */
} // namespace

struct PitchShifterDelays
{
    int startPad;
    int latency;
    float unity;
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
    channels = std::clamp (numChannels, 1, 2);
    sampleRate = std::isfinite (rate) ? std::clamp (rate, 8000.0, 192000.0) : 48000.0;
    blockSamples = std::max (0, blockSamples);
    (void) intervalSamples; // Rubber Band sets its own hop

    stretcher = std::make_unique<RubberBandStretcher> ((size_t) std::lround (sampleRate), (size_t) channels,
                                                       std::make_shared<SilentLogger>(), kOptions);
    stretcher->setMaxProcessSize (kFeed);

    // Pick the measured table for this window size; a window we have not measured scales the
    // nearest one.
    const int pad = (int) stretcher->getPreferredStartPad();
    const PitchShifterDelays* best = &kDelayTables[0];
    for (const auto& t : kDelayTables)
        if (std::abs (std::log ((double) t.startPad / pad)) < std::abs (std::log ((double) best->startPad / pad)))
            best = &t;
    delayTable = best;
    delayTableScale = (double) pad / best->startPad;
    latencySamples = std::max (blockSamples, (int) std::ceil (best->latency * delayTableScale));

    const auto ringSize = nextPowerOfTwo ((std::uint64_t) (2 * latencySamples + kRetrieve + kFeed));
    ringMask = ringSize - 1;
    ring.assign ((size_t) channels, std::vector<float> (ringSize, 0.0f));
    pending.assign ((size_t) channels, std::vector<float> (kFeed, 0.0f));
    scratch.assign ((size_t) channels, std::vector<float> (kRetrieve, 0.0f));

    smoothing = 1.0 - std::exp (-kFeed / (kSmoothingSeconds * sampleRate));
    steerGain = 1.0 / (kSteerSeconds * sampleRate);
    steerOn = kSteerOnSeconds * sampleRate;
    steerOff = kSteerOffSeconds * sampleRate;

    // Run every path once, so that whatever Rubber Band sets up on first use is in place before
    // the render thread calls. Its resampler keeps two filter states and grows each to the
    // longest filter and the most phases it has met: the highest transposition is visited twice,
    // and then a spread of transpositions whose ratios need many phases. Visiting the extremes
    // also puts the resampler in the state the delay table was measured in.
    {
        std::vector<float> buffer (4096, 0.0f);
        float* io[2] = { buffer.data(), buffer.data() };
        const float savedFactor = factor;
        const float savedFormant = formantFactor;
        const bool savedCompensate = formantCompensate;
        reset();
        for (float f : { kMaxFactor, kMaxFactor * 0.998f, kMaxFactor, kMaxFactor * 0.998f, kMinFactor, 1.0f })
        {
            setTransposeFactor (f);
            setFormantFactor (1.3f, true);
            process (io, io, 1024);
            stretcher->setTimeRatio (1.0 + kMaxStretch);
            setFormantFactor (1.0f, false);
            process (io, io, 1024);
            stretcher->setTimeRatio (1.0);
        }
        for (int i = 0; i < 512; ++i)
        {
            const double spread = std::fmod (i * 0.6180339887, 1.0);
            setTransposeFactor ((float) (kMinFactor * std::pow (kMaxFactor / kMinFactor, spread)));
            process (io, io, kFeed);
        }
        setTransposeFactor (savedFactor);
        setFormantFactor (savedFormant, savedCompensate);
    }
    reset();
}

void PitchShifter::reset() noexcept
{
    if (stretcher == nullptr)
        return;

    stretcher->reset();
    for (auto& c : ring)
        std::fill (c.begin(), c.end(), 0.0f);
    pendingCount = 0;
    fed = produced = emitted = 0;
    underruns = 0;
    timeRatio = 1.0;
    steering = false;
    stretcher->setTimeRatio (1.0);
    prime();

    const double start = engineDelayAt (0.0);
    lagFast = lagSlow = targetFast = targetSlow = start;
    // The engine's lag builds up over its own delay; measure once it has, lock once the
    // smoothers have settled.
    measureFrom = latencySamples;
    steerFrom = measureFrom + (std::int64_t) (8.0 * kSmoothingSeconds * sampleRate);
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

    pitchAppliedAt = 0;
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
    if (! on && stretcher != nullptr && timeRatio != 1.0)
    {
        timeRatio = 1.0;
        steering = false;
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

    for (int done = 0; done < numSamples;)
    {
        const int count = std::min (numSamples - done, kFeed - pendingCount);
        for (int c = 0; c < channels; ++c)
            std::memcpy (pending[(size_t) c].data() + pendingCount, input[c] + done, sizeof (float) * (size_t) count);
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

void PitchShifter::feedEngine() noexcept
{
    if (fed - pitchAppliedAt >= kPitchUpdateSamples)
        applyPitch();
    const float* in[2] = { pending[0].data(), pending[(size_t) channels - 1].data() };
    stretcher->process (in, (size_t) kFeed, false);
    fed += kFeed;
    drainEngine();
    steerDelay();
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

// The output is sent latency() samples after the input arrived, counted in samples; what moves
// is where in Rubber Band's output stream a given input sample ends up. Its delay behind the
// newest output is known per transposition, so the distance by which that output trails the
// input says how far the content has slipped, and the time ratio pulls it back.
void PitchShifter::steerDelay() noexcept
{
    if (fed < measureFrom)
        return;

    const auto lag = (double) (fed - produced);
    const double target = engineDelayAt (semitones);
    if (fed - kFeed < measureFrom)
    {
        lagFast = lagSlow = lag;
        targetFast = targetSlow = target;
    }
    lagFast += (lag - lagFast) * smoothing;
    lagSlow += (lagFast - lagSlow) * smoothing;
    targetFast += (target - targetFast) * smoothing;
    targetSlow += (targetFast - targetSlow) * smoothing;

    if (! delayLock || fed < steerFrom)
        return;

    // Positive: the content comes out later than it should.
    const double error = targetSlow - lagSlow;
    if (std::abs (error) > steerOn)
        steering = true;
    else if (std::abs (error) < steerOff)
        steering = false;

    double ratio = 1.0;
    if (steering)
        ratio = 1.0 - std::clamp (error * steerGain, -kMaxStretch, kMaxStretch);
    // Never let the engine fall so far behind that output would be missing. A transposition that
    // leaps about on every call makes it lose ground faster than the lock wins it back; when it
    // is well behind its delay, or close to running dry, it stretches hard.
    const double guard = kUnderrunGuardSeconds * sampleRate;
    if (lag > latencySamples - kFeed - guard || lagFast > targetFast + guard)
        ratio = 1.0 + kRescueStretch;
    if (ratio != timeRatio && (ratio == 1.0 || std::abs (ratio - timeRatio) > 1.0e-4))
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

double PitchShifter::engineDelayAt (double st) const noexcept
{
    const auto& table = *delayTable;
    if (st == 0.0)
        return delayTableScale * table.unity;
    const float* values = st < 0.0 ? table.below : table.above;
    const double x = std::clamp (st < 0.0 ? 2.0 * (st + 19.0) : 2.0 * st, 0.0, (double) (kHalfSteps - 1));
    const int i = std::min ((int) x, kHalfSteps - 2);
    const double t = x - i;
    return delayTableScale * ((1.0 - t) * values[i] + t * values[i + 1]);
}
} // namespace vt
