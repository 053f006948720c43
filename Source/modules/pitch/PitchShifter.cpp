#include "modules/pitch/PitchShifter.h"

#include "modules/pitch/PitchWorker.h"
#include "modules/pitch/ShiftResampler.h"

#include <fftw3.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace vt
{
namespace
{
using RubberBand::RubberBandStretcher;

// R3 with the short window, time-stretching only: for voices and mixes it keeps harmonics
// cleaner than R2 and costs less than R3's multi-window mode; it is also the only engine with a
// free formant scale. The channels are kept together so that a stereo mix keeps its image.
constexpr RubberBandStretcher::Options kOptions = RubberBandStretcher::OptionProcessRealTime
                                                  | RubberBandStretcher::OptionEngineFiner
                                                  | RubberBandStretcher::OptionWindowShort
                                                  | RubberBandStretcher::OptionThreadingNever
                                                  | RubberBandStretcher::OptionChannelsTogether
                                                  | RubberBandStretcher::OptionFormantShifted;

constexpr int kFeed = 64;       // stretcher samples per call into the engine
constexpr int kRetrieve = 1024; // samples per call out of the engine

// The delay lock. It measures the engine's lag once per hop, at the very sample that completes
// the hop (see feedEngine), so the measure has no sawtooth to smooth away: it moves by a sample
// or two between hops. A short smoother takes that out, and a proportional-integral loop with a
// double pole at kLockSeconds steers the stretch, never more than 4 % off the transposition (a
// stretch nobody hears, and the pitch stays). The integral takes up what is left: after a change
// Rubber Band's output can run a few hundredths of a percent faster or slower than its input.
constexpr double kLagSmoothingSeconds = 0.01;
constexpr double kLockSeconds = 0.12;
constexpr double kMaxStretch = 0.04;
constexpr double kUnderrunGuardSeconds = 0.008;
constexpr double kRescueStretch = 0.25;

// How long a woken shifter takes before its output is heard again. It starts from the input it
// kept, a latency and a quarter more than the engine's start pad back, so its window is full by
// the first output heard; the worker has the join to make the window, the engine's delay and the
// join itself.
constexpr double kJoinSeconds = 0.012;

// What an attached shifter leaves its worker for a host call: the call itself, the time the
// input waits before the worker is woken for it, and a margin for the worker's own turn.
constexpr double kWakeSeconds = 0.005;
constexpr double kWorkerMarginSeconds = 0.02;

constexpr int kHalfSteps = 39;

constexpr double kFormantOffSemitones = 0.25, kFormantOnSemitones = 0.35;

/* Rubber Band's delay at each transposition: how far (in samples) the content of its newest
   output trails the input sample that completed the hop which made it, the resampler in front
   included. Rubber Band's part depends on the sample rate only through the engine's window,
   which the start pad names. Just above an octave up the engine's output hop stops growing, a
   step the table holds both sides of. Measured with tools/PitchDelayCalibration.cpp (Rubber Band
   3.1.2). */
} // namespace

struct PitchShifterDelays
{
    int startPad; // at the host rate: the stretcher's own start pad times the rate division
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

/** The stretcher runs at the rate divided by this: the 48 kHz engine's work at 96 and 192 kHz. */
int divisionFor (double rate) noexcept
{
    return rate >= 176000.0 ? 4 : rate >= 88000.0 ? 2 : 1;
}

/** Before any stretcher is made: Rubber Band plans its transforms with FFTW, whose planner other
    parts of the process use from other threads too. */
void makeFftwPlannerSafe()
{
    static const bool safe = (fftw_make_planner_thread_safe(), true);
    (void) safe;
}

/** Rubber Band's start pad at a rate, from a stretcher made once per rate and process. */
int startPadAt (double rate)
{
    makeFftwPlannerSafe();
    static std::mutex lock;
    static std::vector<std::pair<double, int>> known;
    std::lock_guard<std::mutex> guard (lock);
    for (const auto& [r, pad] : known)
        if (r == rate)
            return pad;
    RubberBandStretcher probe ((size_t) std::lround (rate), 1, std::make_shared<SilentLogger>(), kOptions);
    known.emplace_back (rate, (int) probe.getPreferredStartPad());
    return known.back().second;
}

/** Calls f (slot, offset, run) for the runs of n samples from stream position `at` in a ring of
    mask + 1 slots, each run contiguous in the ring. */
template <typename F>
void forRuns (std::uint64_t mask, std::int64_t at, int n, F&& f) noexcept
{
    for (int i = 0; i < n;)
    {
        const auto slot = (std::uint64_t) (at + i) & mask;
        const int run = (int) std::min<std::uint64_t> ((std::uint64_t) (n - i), mask + 1 - slot);
        f (slot, i, run);
        i += run;
    }
}

constexpr int kEpochBits = 16;
constexpr int kPositionBits = 64 - kEpochBits;
constexpr std::uint64_t kPositionMask = (std::uint64_t (1) << kPositionBits) - 1;

/** The position of a tag, signed: a wake starts its run before position 0. */
std::int64_t positionOf (std::uint64_t tag) noexcept
{
    return (std::int64_t) (tag << kEpochBits) >> kEpochBits;
}
} // namespace

//==============================================================================
struct PitchShifter::Core
{
    enum Kind : std::uint8_t
    {
        settings,
        restart, // a reset
        rest,
        wake
    };

    struct Command
    {
        std::int64_t at = 0; // the stream position it applies from
        std::int64_t q = 0;  // the hand-over queue's count there
        float factor = 1.0f, formant = 1.0f;
        int length = 0; // the samples the settings glide over
        std::uint16_t epoch = 0;
        bool compensate = false;
        Kind kind = settings;
    };

    // Configuration.
    int channels = 1;
    double rate = 48000.0;
    int division = 1;
    int latency = 0;
    int history = 0;  // samples kept for wake
    int lead = 0;     // of the latency, what leaves the worker its margin
    int pad = 0;      // the engine's start pad at the host rate
    int builtFor = 0; // the largest call it was made for
    std::unique_ptr<RubberBandStretcher> stretcher;
    const PitchShifterDelays* table = nullptr;
    double tableScale = 1.0;
    ShiftResampler in, out;

    // The hand-over from the calls: samples and commands, each a single-producer queue.
    std::vector<float> queue[2];
    std::uint64_t queueMask = 0;
    std::atomic<std::int64_t> queueWritten { 0 }, queueTaken { 0 };
    std::vector<Command> commands;
    std::uint32_t commandMask = 0;
    std::atomic<std::uint32_t> commandsWritten { 0 }, commandsTaken { 0 };

    // What the stretcher made, by stream position of its content, and how far that reaches.
    std::vector<float> ring[2];
    std::uint64_t ringMask = 0;
    std::atomic<std::uint64_t> madeTag { 0 }; // epoch and end of the content made
    std::atomic<std::int64_t> frontAt { 0 };  // the calls' position, for the worker's choice
    std::atomic<bool> busy { false };         // held by whichever thread stretches

    // The stretching side's own state.
    std::int64_t at = 0; // stream position of the next sample taken
    std::uint16_t epoch = 0;
    std::int64_t made = 0;   // stream position the content made reaches
    std::int64_t offset = 0; // stream position of the resampler's position 0
    bool resting = false;
    std::vector<float> past[2]; // the newest input, for wake
    std::uint64_t pastMask = 0;
    std::vector<float> pending[2];
    double pendingAt[kFeed] {};
    int pendingCount = 0;
    std::vector<float> scratch[2], upScratch[2], wakeScratch[2];
    std::int64_t produced = 0; // outputs made since the restart, in the resampler's positions
    std::int64_t discardLeft = 0;
    std::int64_t quietRun = 0, quietMade = 0, skipped = 0;

    float factor = 1.0f, formantFactor = 1.0f;
    bool formantCompensate = false;
    int appliedFormantMode = -1;
    double appliedFormantScale = -1.0;

    // Delay lock: the engine's lag at its hops, and the loop that holds it where the table says.
    double hopLag = 0.0;
    std::int64_t hopsMeasured = 0;
    std::int64_t lastHopAt = 0;
    std::int64_t lockFrom = 0;
    double lockGain = 0.0, lockIntegralGain = 0.0, lockIntegral = 0.0;
    bool delayLock = true;
    double lockRatio = 1.0;  // the lock's stretch on top of the transposition
    double timeRatio = -1.0; // as the engine has it

    void build (int numChannels, double sampleRate, int startPad, int latencySamples, int leadSamples, int hostBlock);
    void warmUp();
    void restartEngine() noexcept;
    void apply (const Command& c) noexcept;
    void take (const float* const* input, int n) noexcept;
    void stretch (const float* const* input, int n) noexcept;
    void feedEngine() noexcept;
    void drainEngine() noexcept;
    void keep (const float* const* output, int n) noexcept;
    void measureHop (std::int64_t hopAt) noexcept;
    void steerDelay (double hop) noexcept;
    void guardUnderrun (std::int64_t fedTo) noexcept;
    void setStretch() noexcept;
    void applyFormant() noexcept;
    double pitch() const noexcept { return in.step() / division; }
    double engineDelayAt (double semitones) const noexcept;
    void publish() noexcept
    {
        madeTag.store (((std::uint64_t) epoch << kPositionBits) | ((std::uint64_t) made & kPositionMask),
                       std::memory_order_release);
    }
};

void PitchShifter::Core::build (int numChannels, double sampleRate, int startPad, int latencySamples, int leadSamples,
                                int hostBlock)
{
    channels = numChannels;
    rate = sampleRate;
    division = divisionFor (rate);
    lead = leadSamples;
    latency = latencySamples + lead;
    pad = startPad;
    history = latency + (int) std::ceil (1.25 * pad);
    builtFor = hostBlock;

    stretcher = std::make_unique<RubberBandStretcher> ((size_t) std::lround (rate / division), (size_t) channels,
                                                       std::make_shared<SilentLogger>(), kOptions);
    stretcher->setMaxProcessSize (kFeed);

    // The resampler in front takes the transposition (and the rate division); the one after
    // brings a divided rate back up.
    const int maxCall = std::max (kFeed * 4, hostBlock);
    // What reaches the resampler at once: a piece the worker takes (512 samples) or one of a
    // wake's (1024); it is read out after each.
    in.prepare (channels, kMinFactor * division, kMaxFactor * division, 2048);
    if (division > 1)
    {
        out.prepare (channels, 1.0 / division, 1.0 / division, kRetrieve);
        out.glideTo (1.0 / division, 0);
    }

    const auto ringSize = nextPowerOfTwo ((std::uint64_t) (2 * latency + history + maxCall + kRetrieve * division));
    ringMask = ringSize - 1;
    const auto queueSize = nextPowerOfTwo ((std::uint64_t) (latency + 2 * maxCall + 8192));
    queueMask = queueSize - 1;
    const auto pastSize = nextPowerOfTwo ((std::uint64_t) history + 1);
    pastMask = pastSize - 1;
    for (int c = 0; c < 2; ++c)
    {
        const bool used = c < channels;
        ring[c].assign (used ? ringSize : 0, 0.0f);
        queue[c].assign (used ? queueSize : 0, 0.0f);
        past[c].assign (used ? pastSize : 0, 0.0f);
        pending[c].assign (used ? (size_t) kFeed : 0, 0.0f);
        scratch[c].assign (used ? (size_t) kRetrieve : 0, 0.0f);
        upScratch[c].assign (used ? (size_t) (kRetrieve * division + 64) : 0, 0.0f);
        wakeScratch[c].assign (used ? (size_t) 1024 : 0, 0.0f);
    }
    // A command per call at most: enough for the queue's samples in calls of 16.
    commands.assign ((size_t) std::max<std::uint64_t> (256, queueSize / 16), Command {});
    commandMask = (std::uint32_t) commands.size() - 1;

    lockGain = 2.0 / (kLockSeconds * rate);
    lockIntegralGain = 1.0 / (kLockSeconds * rate * kLockSeconds * rate);
    warmUp();
}

// Runs every path once, so that whatever Rubber Band sets up on first use is in place before the
// render thread calls: both formant modes and the largest stretches the lock uses.
void PitchShifter::Core::warmUp()
{
    std::vector<float> buffer (1024, 0.0f);
    const float* io[2] = { buffer.data(), buffer.data() };
    for (double ratio : { kMinFactor * (1.0 - kMaxStretch), kMaxFactor * (1.0 + kRescueStretch), 1.0 })
        for (int formant = 0; formant < 2; ++formant)
        {
            stretcher->setTimeRatio (ratio);
            stretcher->setFormantOption (formant ? RubberBandStretcher::OptionFormantPreserved
                                                 : RubberBandStretcher::OptionFormantShifted);
            stretcher->setFormantScale (formant ? 1.3 : 0.0);
            for (int i = 0; i < 8; ++i)
            {
                stretcher->process (io, (size_t) kFeed, false);
                float* o[2] = { scratch[0].data(), scratch[(size_t) channels - 1].data() };
                while (stretcher->available() > 0)
                    stretcher->retrieve (o, (size_t) std::min (stretcher->available(), kRetrieve));
            }
        }
    restartEngine();
}

// Rubber Band's reset keeps some of what its settings built: back at no stretch and no formant
// move first, a reset stretcher sounds exactly as a new one. It then starts at no stretch, where
// its start pad and start delay line its output up with its input exactly.
void PitchShifter::Core::restartEngine() noexcept
{
    stretcher->setFormantScale (0.0);
    stretcher->setFormantOption (RubberBandStretcher::OptionFormantShifted);
    stretcher->setTimeRatio (1.0);
    stretcher->reset();
    appliedFormantMode = 0;
    appliedFormantScale = 0.0;
    timeRatio = 1.0;

    in.reset();
    if (division > 1)
        out.reset();
    pendingCount = 0;
    produced = 0;

    const int enginePad = (int) stretcher->getPreferredStartPad();
    discardLeft = (std::int64_t) stretcher->getStartDelay();
    for (auto& c : pending)
        std::fill (c.begin(), c.end(), 0.0f);
    const float* zeros[2] = { pending[0].data(), pending[(size_t) channels - 1].data() };
    for (int done = 0; done < enginePad; done += kFeed)
    {
        stretcher->process (zeros, (size_t) std::min (kFeed, enginePad - done), false);
        drainEngine();
    }

    quietRun = quietMade = 0;
    lockIntegral = 0.0;
    lockRatio = 1.0;
    hopLag = engineDelayAt (12.0 * std::log2 (pitch()));
    hopsMeasured = 0;
    lastHopAt = 0;
    // The engine's lag builds up over its own delay; the lock starts once it has.
    lockFrom = latency;
    setStretch();
    applyFormant();
}

void PitchShifter::Core::apply (const Command& c) noexcept
{
    switch (c.kind)
    {
        case settings:
        {
            factor = c.factor;
            formantFactor = c.formant;
            formantCompensate = c.compensate;
            const double step = (double) factor * division;
            // The glide spans the call's samples at the new step; before the first sample after
            // a restart the settings are as if the restart had them.
            const bool fresh = in.written() == 0;
            in.glideTo (step, fresh ? 0 : (int) std::lround (c.length / step));
            if (fresh)
                hopLag = engineDelayAt (12.0 * std::log2 (pitch()));
            if (! resting)
                applyFormant();
            return;
        }
        case restart:
        case wake:
        {
            epoch = c.epoch;
            at = c.at;
            resting = false;
            factor = c.factor;
            formantFactor = c.formant;
            formantCompensate = c.compensate;
            // A restart starts the stream here; a wake from what was kept, `history` samples
            // back.
            offset = made = c.kind == restart ? at : at - history;
            in.glideTo ((double) factor * division, 0);
            restartEngine();
            if (c.kind == restart)
            {
                for (auto& p : past)
                    std::fill (p.begin(), p.end(), 0.0f);
                skipped = 0;
                publish();
                return;
            }
            publish();
            float* chunk[2] = { wakeScratch[0].data(), wakeScratch[(size_t) channels - 1].data() };
            const int piece = (int) wakeScratch[0].size();
            for (std::int64_t from = at - history; from < at;)
            {
                const int n = (int) std::min<std::int64_t> (piece, at - from);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < n; ++i)
                        chunk[ch][i] = past[ch][(std::uint64_t) (from + i) & pastMask];
                stretch (chunk, n);
                from += n;
            }
            return;
        }
        case rest: resting = true; return;
    }
}

// Input at the stream position `at`: kept for a wake, then stretched unless resting.
void PitchShifter::Core::take (const float* const* input, int n) noexcept
{
    for (int c = 0; c < channels; ++c)
        forRuns (pastMask, at, n, [&] (std::uint64_t slot, int i, int run) {
            std::memcpy (past[c].data() + slot, input[c] + i, sizeof (float) * (size_t) run);
        });
    if (! resting)
        stretch (input, n);
    at += n;
}

void PitchShifter::Core::stretch (const float* const* input, int n) noexcept
{
    // Decided sample by sample: how the input was cut into pieces (which depends on which thread
    // took it, and when) changes nothing in what is made.
    const auto quietAt = [&] (int i) {
        for (int c = 0; c < channels; ++c)
            if (! (std::abs (input[c][i]) < kSilence))
                return false;
        return true;
    };
    const auto skipFrom = 2 * (std::int64_t) latency;
    for (int i = 0; i < n;)
    {
        // Everything the engine holds came from silence (twice the latency covers its window and
        // every sample in flight) and what it made last is silence: pass silence on, and let the
        // engine's stream pause. It goes on where it stopped; the stream positions move past it.
        if (quietRun >= skipFrom && quietMade >= latency && quietAt (i))
        {
            int end = i + 1;
            while (end < n && quietAt (end))
                ++end;
            const int run = end - i;
            for (int c = 0; c < channels; ++c)
                forRuns (ringMask, made, run, [&] (std::uint64_t slot, int, int piece) {
                    std::memset (ring[c].data() + slot, 0, sizeof (float) * (size_t) piece);
                });
            made += run;
            offset += run;
            skipped += run;
            quietRun += run;
            i = end;
            continue;
        }

        // To the engine, up to where silence could be skipped; from there on each quiet sample is
        // decided by what the engine made before it.
        int end = i;
        do
        {
            quietRun = quietAt (end) ? quietRun + 1 : 0;
            ++end;
        } while (end < n && quietRun < skipFrom);
        const float* from[2] = { input[0] + i, input[channels - 1] + i };
        in.write (from, end - i);
        for (;;)
        {
            float* to[2] = { pending[0].data() + pendingCount, pending[(size_t) channels - 1].data() + pendingCount };
            const int got = in.read (to, kFeed - pendingCount, pendingAt + pendingCount);
            pendingCount += got;
            if (pendingCount < kFeed)
                break;
            feedEngine();
            pendingCount = 0;
        }
        i = end;
    }
}

// The engine gets whole feeds. Where in a feed its next hop falls is known beforehand, and the
// resampler says which input sample made each sample of the feed, so the lag at the input sample
// that completes each hop, the same point of every hop, is known to the sample.
void PitchShifter::Core::feedEngine() noexcept
{
    const int toHop = (int) stretcher->getSamplesRequired();
    const std::int64_t hopAt = toHop > 0 && toHop <= kFeed ? (std::int64_t) pendingAt[toHop - 1] + in.reach() + 1 : -1;
    setStretch();
    const float* feed[2] = { pending[0].data(), pending[(size_t) channels - 1].data() };
    stretcher->process (feed, (size_t) kFeed, false);
    const auto before = produced;
    drainEngine();
    if (produced != before && hopAt >= 0)
        measureHop (hopAt);
    if (delayLock)
        guardUnderrun ((std::int64_t) pendingAt[kFeed - 1] + in.reach() + 1);
}

void PitchShifter::Core::drainEngine() noexcept
{
    float* o[2] = { scratch[0].data(), scratch[(size_t) channels - 1].data() };
    for (int available = stretcher->available(); available > 0; available = stretcher->available())
    {
        int got = (int) stretcher->retrieve (o, (size_t) std::min (available, kRetrieve));
        if (got <= 0)
            break;
        if (discardLeft > 0)
        {
            // The start delay after a restart: silence in front of the first input.
            const int skip = (int) std::min<std::int64_t> (discardLeft, got);
            discardLeft -= skip;
            got -= skip;
            for (int c = 0; c < channels; ++c)
                std::memmove (o[c], o[c] + skip, sizeof (float) * (size_t) got);
            if (got == 0)
                continue;
        }
        if (division == 1)
        {
            keep (o, got);
            continue;
        }
        out.write (o, got);
        float* up[2] = { upScratch[0].data(), upScratch[(size_t) channels - 1].data() };
        for (int n = out.read (up, (int) upScratch[0].size()); n > 0; n = out.read (up, (int) upScratch[0].size()))
            keep (up, n);
    }
}

void PitchShifter::Core::keep (const float* const* output, int n) noexcept
{
    for (int c = 0; c < channels; ++c)
        forRuns (ringMask, made, n, [&] (std::uint64_t slot, int i, int run) {
            std::memcpy (ring[c].data() + slot, output[c] + i, sizeof (float) * (size_t) run);
        });
    for (int i = 0; i < n; ++i)
    {
        bool quiet = true;
        for (int c = 0; c < channels; ++c)
            quiet = quiet && std::abs (output[c][i]) < kSilence;
        quietMade = quiet ? quietMade + 1 : 0;
    }
    made += n;
    produced += n;
}

void PitchShifter::Core::measureHop (std::int64_t hopAt) noexcept
{
    const auto lag = (double) (hopAt - produced);
    const auto hop = (double) (hopAt - lastHopAt);
    lastHopAt = hopAt;
    if (hopAt < lockFrom)
        return;
    if (hopsMeasured++ == 0)
        hopLag = lag;
    else
        hopLag += (lag - hopLag) * (1.0 - std::exp (-hop / (kLagSmoothingSeconds * rate)));
    if (hopsMeasured > 1)
        steerDelay (hop);
}

// The output is sent latency() samples after the input arrived, counted in samples; what moves
// is where in Rubber Band's output stream a given input sample ends up. Its delay behind the
// newest output is known per transposition, so the distance by which that output trails the
// input says how far the content has slipped, and the stretch pulls it back. It moves once per
// hop at most: Rubber Band keeps a ratio between two whole hop sizes by alternating them, and
// starts that over at each new ratio, so a ratio changed on every feed acts as if rounded to the
// nearest whole hop.
void PitchShifter::Core::steerDelay (double hop) noexcept
{
    if (! delayLock)
        return;

    // Positive: the engine holds more than it should, so the content comes out early.
    const double error = hopLag - engineDelayAt (12.0 * std::log2 (pitch()));
    if (pitch() == 1.0 && in.onWholePositions() && std::abs (error) < 0.5)
    {
        // At no shift, on whole positions, the engine copies its input when the stretch is
        // exactly 1, and the lag is a whole number of samples: once it is right, leave it.
        lockIntegral = 0.0;
        lockRatio = 1.0;
        setStretch();
        return;
    }
    // The integral only runs while the stretch is not at its limit, so a long pull (after a big
    // change of transposition) does not wind it up.
    const double pull = error * lockGain + lockIntegral;
    if (std::abs (pull) < kMaxStretch)
        lockIntegral += error * lockIntegralGain * hop;
    lockRatio = 1.0 + std::clamp (pull, -kMaxStretch, kMaxStretch);
    if (error > kUnderrunGuardSeconds * rate)
        lockRatio = 1.0 + kRescueStretch; // far behind after a big change: catch up fast
    setStretch();
}

// Never let the engine fall so far behind that output would be missing. A transposition that
// leaps about on every call makes it lose ground faster than the lock wins it back; close to
// running dry it stretches hard, checked on every feed.
void PitchShifter::Core::guardUnderrun (std::int64_t fedTo) noexcept
{
    // From the input this feed needed, not what was written beyond it, so that where the writes
    // ended does not move the stretch.
    const auto lag = (double) (fedTo - produced);
    if (lag > latency - lead - kFeed * in.step() - in.reach() - kUnderrunGuardSeconds * rate)
    {
        lockRatio = 1.0 + kRescueStretch;
        setStretch();
    }
}

// The engine stretches by the transposition the resampler gives it, so the sound keeps its
// length, and by the lock's correction on top.
void PitchShifter::Core::setStretch() noexcept
{
    const double ratio = pitch() * (delayLock ? lockRatio : 1.0);
    if (ratio != timeRatio)
    {
        timeRatio = ratio;
        stretcher->setTimeRatio (ratio);
    }
}

// What reaches the engine has its envelope moved with the pitch already: the formant scale takes
// it back where the input had it (compensated), or moves it by the factor alone. Without any
// formant move at all the formant stage is left out, which is also cheaper.
void PitchShifter::Core::applyFormant() noexcept
{
    // An envelope to move by less than a third of a semitone (a hard-tuned voice kept on its
    // formants, a double detuned by a few cents) is left where the shift puts it: the move is
    // below what is heard and the formant stage is a fifth of the engine's work. The stage comes
    // back beyond 0.35 semitone and goes below 0.25, so a shift about the edge does not toggle it.
    const double move = formantCompensate ? (double) formantFactor / factor : (double) formantFactor;
    const double moveSemitones = std::abs (12.0 * std::log2 (move));
    const bool small = moveSemitones < (appliedFormantMode == 1 ? kFormantOffSemitones : kFormantOnSemitones);
    const bool plain = (! formantCompensate && formantFactor == 1.0f) || small;
    const int mode = plain ? 0 : 1;
    const double scale = plain ? 0.0 : move;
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

// The step above an octave follows the engine's whole ratio, stretch included: at a shift of
// exactly an octave the lock's smallest stretch decides the side.
double PitchShifter::Core::engineDelayAt (double st) const noexcept
{
    const auto& t = *table;
    if (st == 0.0)
        return tableScale * t.unity;
    const float* values = st < 0.0 ? t.below : t.above;
    const double x = std::clamp (st < 0.0 ? 2.0 * (st + 19.0) : 2.0 * st, 0.0, (double) (kHalfSteps - 1));
    const int i = std::min ((int) x, kHalfSteps - 2);
    const double f = x - i;
    double from = values[i], to = values[i + 1];
    if (st > 0.0 && pitch() * lockRatio > 2.0)
    {
        if (i == 24)
            from = t.octaveUp;
        else if (i == 23)
            to = t.octaveUp;
    }
    return tableScale * ((1.0 - f) * from + f * to);
}

//==============================================================================
PitchShifter::PitchShifter() = default;
PitchShifter::~PitchShifter() = default;
PitchShifter::PitchShifter (PitchShifter&&) noexcept = default;
PitchShifter& PitchShifter::operator= (PitchShifter&&) noexcept = default;

void PitchShifter::CoreDeleter::operator() (Core* c) const noexcept
{
    delete c;
}

/** What a setup comes to: the measured table, the latency with the worker's lead, and the rest the
    cheap and the costly part both need. */
struct PitchShifter::Plan
{
    int channels = 1;
    double rate = 48000.0;
    int pad = 0;
    const PitchShifterDelays* table = nullptr;
    double scale = 1.0;
    int base = 0, lead = 0, hostBlock = 0;

    Plan (const Setup& setup, const Core* existing)
    {
        channels = std::clamp (setup.channels, 1, 2);
        rate = std::isfinite (setup.sampleRate) ? std::clamp (setup.sampleRate, 8000.0, 192000.0) : 48000.0;
        hostBlock = std::max (0, setup.hostBlock);
        // The measured table for this window size; a window not measured scales the nearest one.
        // Prepared again at the same rate (on the render thread, as some hosts do) it asks
        // nothing new.
        const int division = divisionFor (rate);
        pad = existing != nullptr && existing->rate == rate ? existing->pad
                                                            : division * startPadAt (std::round (rate / division));
        table = &kDelayTables[0];
        for (const auto& t : kDelayTables)
            if (std::abs (std::log ((double) t.startPad / pad)) < std::abs (std::log ((double) table->startPad / pad)))
                table = &t;
        scale = (double) pad / table->startPad;
        base = std::max (std::max (0, setup.blockSamples), (int) std::ceil (table->latency * scale));

        // Attached, the stretching runs ahead of the calls: the latency leaves room for a whole
        // host call and a margin beyond the engine's largest delay.
        float largest = table->octaveUp;
        for (int i = 0; i < kHalfSteps; ++i)
            largest = std::max ({ largest, table->below[i], table->above[i] });
        const int slack = base - (int) std::ceil (largest * scale);
        lead = hostBlock > 0
            ? std::max (0, hostBlock + (int) std::ceil ((kWakeSeconds + kWorkerMarginSeconds) * rate) - slack)
            : 0;
    }

    /** A core made for this setup serves it. */
    bool fits (const Core& c) const noexcept
    {
        return c.channels == channels && c.rate == rate && c.latency == base + lead && hostBlock <= c.builtFor;
    }
};

PitchShifter::CorePtr PitchShifter::makeCore (const Setup& setup)
{
    makeFftwPlannerSafe();
    const Plan plan (setup, nullptr);
    CorePtr made (new Core());
    made->table = plan.table;
    made->tableScale = plan.scale;
    made->build (plan.channels, plan.rate, plan.pad, plan.base, plan.lead, plan.hostBlock);
    return made;
}

void PitchShifter::configure (int numChannels, double rate, int blockSamples, int intervalSamples, int hostBlock)
{
    (void) intervalSamples; // Rubber Band sets its own hop
    const Setup setup { numChannels, rate, blockSamples, hostBlock };
    prepare (setup);
    if (core == nullptr)
    {
        auto made = makeCore (setup);
        install (made);
    }
}

void PitchShifter::prepare (const Setup& setup)
{
    const Plan plan (setup, core.get());
    // Hosts prepare again on every block size change and at other times besides: a stretcher for
    // the same channels, rate and latency is kept, warmed up as it is, and only reset.
    attach (nullptr);
    if (core != nullptr && ! plan.fits (*core))
        core.reset();
    channels = plan.channels;
    latencySamples = plan.base + plan.lead;
    history = latencySamples + (int) std::ceil (1.25 * plan.pad);
    join = std::min (latencySamples, (int) std::ceil (kJoinSeconds * plan.rate));
    wakeSamples = (int) std::ceil (kWakeSeconds * plan.rate);

    // A fresh stream: every position from 0, as a new shifter.
    emitted = 0;
    epoch = 0;
    underruns = 0;
    if (core != nullptr)
        startStream();
}

// The core's stream starts over at the calls' position, as after a reset.
void PitchShifter::startStream() noexcept
{
    auto& c = *core;
    c.queueWritten.store (0);
    c.queueTaken.store (0);
    c.commandsWritten.store (0);
    c.commandsTaken.store (0);
    c.at = c.made = c.offset = emitted;
    c.epoch = epoch;
    c.resting = false;
    c.frontAt.store (emitted);
    c.publish();
    settingsSent = false;
    broken = false;
    wakePending = false;
    resting = false;
    reset();
}

bool PitchShifter::install (CorePtr& fresh) noexcept
{
    if (fresh == nullptr || fresh->channels != channels || fresh->latency != latencySamples)
        return false;
    if (core != nullptr && worker != nullptr)
    {
        // The worker must not be stretching for the core it gives up; that one stays held from
        // now on, so that the worker, should it still know it, leaves it alone.
        bool free = false;
        if (! core->busy.compare_exchange_strong (free, true, std::memory_order_acquire))
            return false;
    }
    if (worker != nullptr)
        worker->replace (workerSlot, fresh.get());
    std::swap (core, fresh);
    startStream();
    return true;
}

PitchShifter::CorePtr PitchShifter::release() noexcept
{
    // The worker may still be stretching for it in a pass begun before this; it reads the cores
    // afresh in its next, and the core is not touched again before that has passed.
    if (core != nullptr && worker != nullptr)
        worker->replace (workerSlot, nullptr);
    resting = wakePending = broken = false;
    return std::move (core);
}

void PitchShifter::attach (PitchWorker* w, int slot) noexcept
{
    worker = w;
    workerSlot = w != nullptr ? slot : -1;
}

void PitchShifter::reset() noexcept
{
    if (core == nullptr)
        return;
    ++epoch;
    epochStart = emitted;
    soundAt = emitted + latencySamples;
    resting = false;
    wakePending = false;
    handOver (Core::restart);
    settingsSent = ! broken; // the restart carries them
}

void PitchShifter::rest() noexcept
{
    if (core == nullptr || resting)
        return;
    resting = true;
    if (wakePending)
    {
        // Not woken yet: it has not stopped resting.
        wakePending = false;
        return;
    }
    handOver (Core::rest);
}

void PitchShifter::wake (WakeWith settings) noexcept
{
    if (core == nullptr)
        return;
    ++epoch;
    epochStart = emitted - history;
    soundAt = emitted + join;
    resting = false;
    // Handed over with the next call, so that it starts from what was kept with the settings of
    // that call (an engine wakes its stretcher and then sets where it shifts to), or now.
    if (settings == WakeWith::nextCall)
        wakePending = true;
    else
    {
        wakePending = false;
        const float next = factor, nextFormant = formantFactor;
        const bool nextCompensate = formantCompensate;
        factor = sentFactor;
        formantFactor = sentFormant;
        formantCompensate = sentCompensate;
        handOver (Core::wake);
        factor = next;
        formantFactor = nextFormant;
        formantCompensate = nextCompensate;
        settingsSent = false;
    }
}

void PitchShifter::setTransposeFactor (float f) noexcept
{
    if (! (f > 0.0f) || ! std::isfinite (f))
        return;
    f = std::clamp (f, kMinFactor, kMaxFactor);
    settingsSent = settingsSent && f == factor;
    factor = f;
}

void PitchShifter::setFormantFactor (float f, bool compensatePitch) noexcept
{
    if (! (f > 0.0f) || ! std::isfinite (f))
        return;
    f = std::clamp (f, 0.125f, 8.0f);
    settingsSent = settingsSent && f == formantFactor && compensatePitch == formantCompensate;
    formantFactor = f;
    formantCompensate = compensatePitch;
}

// Commands go in order with the samples: each applies from the position the calls had reached.
// A full queue of them (a worker far behind) breaks the stream; it starts afresh when there is
// room again.
void PitchShifter::handOver (int kind, int length) noexcept
{
    auto& c = *core;
    const auto written = c.commandsWritten.load (std::memory_order_relaxed);
    if (written - c.commandsTaken.load (std::memory_order_acquire) > c.commandMask)
    {
        if (kind != Core::settings)
            breakStream();
        return;
    }
    auto& command = c.commands[written & c.commandMask];
    command.kind = (Core::Kind) kind;
    command.at = emitted;
    command.q = c.queueWritten.load (std::memory_order_relaxed);
    command.epoch = epoch;
    command.factor = factor;
    command.formant = formantFactor;
    command.compensate = formantCompensate;
    command.length = length;
    c.commandsWritten.store (written + 1, std::memory_order_release);
    sentFactor = factor;
    sentFormant = formantFactor;
    sentCompensate = formantCompensate;
    if (kind == Core::settings)
        settingsSent = true;
    else if (worker != nullptr)
        worker->kick(); // a restart or a wake has a start to make
}

void PitchShifter::breakStream() noexcept
{
    broken = true;
}

void PitchShifter::process (const float* const* input, float* const* output, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    if (core == nullptr)
    {
        // Prepared without its stretcher yet: silence, and the stream's positions move on.
        for (int ch = 0; ch < channels; ++ch)
            std::memset (output[ch], 0, sizeof (float) * (size_t) numSamples);
        emitted += numSamples;
        soundFrom = numSamples;
        return;
    }
    auto& c = *core;

    if (broken
        && c.queueWritten.load (std::memory_order_relaxed) - c.queueTaken.load (std::memory_order_acquire)
                + (std::int64_t) numSamples
            <= (std::int64_t) c.queueMask / 2)
    {
        broken = false;
        reset();
    }

    float* out[2] = { output[0], output[std::min (1, channels - 1)] };
    for (int done = 0; done < numSamples;)
    {
        // Unattached, the hand-over is served at once; a call longer than the queue goes in
        // pieces. Attached, the queue holds the worker's whole lead; should the worker not take
        // it (gone, or very late while nothing here needs its output), the call makes room
        // itself, so the stream stays whole.
        const auto written = c.queueWritten.load (std::memory_order_relaxed);
        auto room = (std::int64_t) c.queueMask + 1 - (written - c.queueTaken.load (std::memory_order_acquire));
        const auto commandRoom = [&] {
            return (std::int64_t) c.commandMask + 1
                - (std::int64_t) (c.commandsWritten.load (std::memory_order_relaxed)
                                  - c.commandsTaken.load (std::memory_order_acquire));
        };
        if (worker != nullptr && (room < 2 * (std::int64_t) (numSamples - done) + 4096 || commandRoom() < 64))
        {
            for (int attempt = 0; serve (c, (int) c.queueMask) < 0 && worker->isWaiting(); ++attempt)
                PitchWorker::pause (attempt);
            room = (std::int64_t) c.queueMask + 1 - (written - c.queueTaken.load (std::memory_order_acquire));
        }
        int n = (int) std::min<std::int64_t> (numSamples - done, room);
        if (worker == nullptr)
            n = std::min (n, (int) (c.queueMask + 1) / 2);
        if (n <= 0 || broken)
        {
            if (! broken)
                breakStream();
            n = numSamples - done;
        }
        else
        {
            if (wakePending)
            {
                wakePending = false;
                handOver (Core::wake);
                settingsSent = ! broken;
            }
            if (! settingsSent)
                handOver (Core::settings, n);
            for (int ch = 0; ch < channels; ++ch)
            {
                const float* from = input[ch] + done;
                forRuns (c.queueMask, written, n, [&] (std::uint64_t slot, int i, int run) {
                    float* to = c.queue[ch].data() + slot;
                    // One non-finite sample from upstream would spread through everything
                    // Rubber Band makes until the next reset.
                    for (int k = 0; k < run; ++k)
                        to[k] = std::isfinite (from[i + k]) ? from[i + k] : 0.0f;
                });
            }
            c.queueWritten.store (written + n, std::memory_order_release);
            if (worker == nullptr)
                serve (c, std::numeric_limits<int>::max());
            else
            {
                // The worker is woken for a few milliseconds of input at once (each wake costs
                // two context switches), or at once when its output is needed soon.
                const auto waiting = written + n - c.queueTaken.load (std::memory_order_acquire);
                const auto ahead = positionOf (c.madeTag.load (std::memory_order_acquire))
                    - (emitted + n - latencySamples);
                if (waiting >= wakeSamples || ahead < 2 * (std::int64_t) n + wakeSamples)
                    worker->kick();
            }
        }

        emit (out, done, n);
        done += n;
    }
    c.frontAt.store (emitted, std::memory_order_relaxed);
}

// Outputs at the stream positions from `emitted`: the content made latency() samples earlier.
void PitchShifter::emit (float* output[], int offset, int count) noexcept
{
    auto& c = *core;
    soundFrom = count;
    for (int i = 0; i < count;)
    {
        const std::int64_t t = emitted + i;
        const std::int64_t content = t - latencySamples;
        int run = count - i;
        bool sound = false;
        if (resting || broken || t < soundAt)
        {
            if (! resting && ! broken)
                run = (int) std::min<std::int64_t> (run, soundAt - t);
        }
        else
        {
            auto tag = c.madeTag.load (std::memory_order_acquire);
            auto reach = [&] { return (tag >> kPositionBits) == epoch ? positionOf (tag) - content : 0; };
            // Not made yet: the worker is late (or the host calls faster than real time). The
            // call stretches what is missing itself unless the worker is at it; offline it
            // then waits for the worker, in real time it gives silence rather than wait.
            while (reach() <= 0)
            {
                const int served = serve (c, 512);
                tag = c.madeTag.load (std::memory_order_acquire);
                if (served > 0 || reach() > 0)
                    continue;
                if (served == 0 || worker == nullptr || ! worker->isWaiting())
                    break;
                worker->kick();
                worker->awaitProgress ([&] {
                    tag = c.madeTag.load (std::memory_order_acquire);
                    return reach() > 0 || ! c.busy.load (std::memory_order_acquire);
                });
                tag = c.madeTag.load (std::memory_order_acquire);
            }
            const auto ready = reach();
            if (ready > 0)
            {
                run = (int) std::min<std::int64_t> (run, ready);
                sound = true;
            }
            else
                underruns += run;
        }

        if (sound)
        {
            if (soundFrom == count)
                soundFrom = i;
            for (int ch = 0; ch < channels; ++ch)
                forRuns (c.ringMask, content, run, [&] (std::uint64_t slot, int k, int piece) {
                    std::memcpy (output[ch] + offset + i + k, c.ring[ch].data() + slot, sizeof (float) * (size_t) piece);
                });
        }
        else
            for (int ch = 0; ch < channels; ++ch)
                std::memset (output[ch] + offset + i, 0, sizeof (float) * (size_t) run);
        i += run;
    }
    emitted += count;
}

int PitchShifter::serve (Core& c, int budget) noexcept
{
    bool free = false;
    if (! c.busy.compare_exchange_strong (free, true, std::memory_order_acquire))
        return -1;
    // Subnormals flushed as on the render thread, whichever thread stretches: the stream is
    // made the same, to the bit, by the worker, by a call, or by the thread stopping the worker.
    const juce::ScopedNoDenormals noDenormals;
    bool did = false;
    int done = 0;
    const float* chunk[2];
    for (;;)
    {
        const auto taken = c.queueTaken.load (std::memory_order_relaxed);
        const auto written = c.queueWritten.load (std::memory_order_acquire);
        std::int64_t limit = written - taken;

        const auto commandsTaken = c.commandsTaken.load (std::memory_order_relaxed);
        if (commandsTaken != c.commandsWritten.load (std::memory_order_acquire))
        {
            const auto& command = c.commands[commandsTaken & c.commandMask];
            if (command.q <= taken)
            {
                c.apply (command);
                c.commandsTaken.store (commandsTaken + 1, std::memory_order_release);
                did = true;
                continue;
            }
            limit = std::min<std::int64_t> (limit, command.q - taken);
        }
        if (limit <= 0 || done >= budget)
            break;

        const auto slot = (std::uint64_t) taken & c.queueMask;
        const int n = (int) std::min<std::int64_t> (
            { limit, (std::int64_t) (c.queueMask + 1 - slot), (std::int64_t) 512 });
        for (int ch = 0; ch < c.channels; ++ch)
            chunk[ch] = c.queue[ch].data() + slot;
        c.take (chunk, n);
        c.queueTaken.store (taken + n, std::memory_order_release);
        c.publish();
        done += n;
        did = true;
    }
    if (did)
        c.publish();
    c.busy.store (false, std::memory_order_release);
    return did ? 1 : 0;
}

std::int64_t PitchShifter::backlog (const Core& c) noexcept
{
    return c.queueWritten.load (std::memory_order_acquire) - c.queueTaken.load (std::memory_order_relaxed)
        + (c.commandsWritten.load (std::memory_order_acquire) != c.commandsTaken.load (std::memory_order_relaxed) ? 1
                                                                                                                  : 0);
}

std::int64_t PitchShifter::lead (const Core& c) noexcept
{
    return positionOf (c.madeTag.load (std::memory_order_acquire))
        - (c.frontAt.load (std::memory_order_relaxed) - c.latency);
}

std::int64_t PitchShifter::skippedSamples() const noexcept
{
    return core != nullptr ? core->skipped : 0;
}

int PitchShifter::bufferedSamples() const noexcept
{
    if (core == nullptr)
        return 0;
    const auto tag = core->madeTag.load (std::memory_order_acquire);
    return (int) std::max<std::int64_t> (0, positionOf (tag) - (emitted - latencySamples));
}

void PitchShifter::setDelayLock (bool on) noexcept
{
    if (core == nullptr)
        return;
    core->delayLock = on;
    core->lockIntegral = 0.0;
    core->lockRatio = 1.0;
    core->setStretch();
}

double PitchShifter::engineLag() const noexcept
{
    return core != nullptr ? core->hopLag : 0.0;
}
} // namespace vt
