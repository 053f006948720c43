#include "modules/pitch/PitchShifter.h"
#include "modules/pitch/PitchWorker.h"
#include "support/DelayProbe.h"
#include "support/PitchProbe.h"
#include "support/RtCheck.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{
using vt::PitchShifter;
using vt::test::zeroCrossingFrequency;

constexpr double kPi = 3.14159265358979323846;

int blockFor (double sampleRate) { return (int) (0.072 * sampleRate); }

void configure (PitchShifter& p, int channels, double sampleRate)
{
    const int block = blockFor (sampleRate);
    p.configure (channels, sampleRate, block, block / 4);
}

float semitones (double st) { return (float) std::pow (2.0, st / 12.0); }

struct Run
{
    std::vector<float> left, right;
};

// Runs x through p on both channels in chunks of random length up to maxChunk, calling
// beforeChunk (with the position) before each.
Run runThrough (PitchShifter& p, const std::vector<float>& x, int maxChunk, std::uint32_t seed,
                const std::function<void (long)>& beforeChunk = {})
{
    Run r { std::vector<float> (x.size()), std::vector<float> (x.size()) };
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> chunk (1, maxChunk);
    for (long i = 0; i < (long) x.size();)
    {
        const int n = (int) std::min<long> (chunk (rng), (long) x.size() - i);
        if (beforeChunk)
            beforeChunk (i);
        const float* in[2] = { x.data() + i, x.data() + i };
        float* out[2] = { r.left.data() + i, r.right.data() + i };
        p.process (in, out, n);
        i += n;
    }
    return r;
}

double maxAbs (const std::vector<float>& v, size_t from = 0)
{
    double m = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        m = std::max (m, (double) std::abs (v[i]));
    return m;
}

bool allFinite (const std::vector<float>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float s) { return std::isfinite (s); });
}

// Frequency of the peak of the spectral envelope, from the harmonics of a tone at f0: the
// level-weighted mean frequency of the harmonics within 6 dB of the strongest.
double envelopePeak (const std::vector<float>& y, long from, long length, double sampleRate, double f0)
{
    std::vector<std::pair<double, double>> harmonics;
    for (int h = 1; f0 * h < 5000.0; ++h)
    {
        std::complex<double> acc = 0.0;
        const double w = 2.0 * kPi * f0 * h / sampleRate;
        for (long i = 0; i < length; ++i)
        {
            const double window = 0.5 - 0.5 * std::cos (2.0 * kPi * (double) i / (double) (length - 1));
            acc += (double) y[(size_t) (from + i)] * window * std::polar (1.0, -w * (double) i);
        }
        harmonics.emplace_back (f0 * h, std::abs (acc));
    }
    const double strongest = std::max_element (harmonics.begin(), harmonics.end(),
                                               [] (auto& a, auto& b) { return a.second < b.second; })->second;
    double sum = 0.0, weight = 0.0;
    for (auto [f, a] : harmonics)
        if (a > strongest * 0.5)
            sum += f * a, weight += a;
    return sum / weight;
}

// A voice-like tone: a pulse train at f0 through one resonance at 1 kHz.
std::vector<float> resonantPulses (double sampleRate, double seconds, double f0)
{
    std::vector<float> x ((size_t) (seconds * sampleRate));
    const double r = std::exp (-kPi * 1000.0 / 4.0 / sampleRate), theta = 2.0 * kPi * 1000.0 / sampleRate;
    const long period = std::lround (sampleRate / f0);
    double y1 = 0.0, y2 = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double y = (i % (size_t) period == 0 ? 1.0 : 0.0) + 2.0 * r * std::cos (theta) * y1 - r * r * y2;
        y2 = y1;
        y1 = y;
        x[i] = (float) (0.05 * y);
    }
    return x;
}

int threadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator ("/proc/self/task"))
        ++n;
    return n;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Latency

TEST (PitchShifter, LatencyIsOneNumberPerRateAndAtLeastTheBlock)
{
    for (double sr : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        PitchShifter mono, stereo;
        configure (mono, 1, sr);
        configure (stereo, 2, sr);
        EXPECT_EQ (mono.latency(), stereo.latency()) << sr;
        EXPECT_GE (mono.latency(), blockFor (sr)) << sr;
    }
    PitchShifter unprepared;
    EXPECT_EQ (unprepared.latency(), 0);
}

class PitchShifterAtRate : public testing::TestWithParam<double>
{
};

// At no shift the output is the input, latency() samples later, band-limited (to 97.5 % of the
// stretcher's band, which at 96 and 192 kHz is that of half and a quarter of the rate): a click
// comes out as a symmetric pulse centred on the sample, and noise correlates best at exactly
// that lag. So it is when prepared afresh (with and without formants kept), when prepared again
// after use, and after a ride through other transpositions back to none without a reset.
TEST_P (PitchShifterAtRate, DelayIsExactAtNoShift)
{
    const double sr = GetParam();
    enum History
    {
        fresh,
        formantsKept,
        preparedAgain,
        rideBack
    };
    for (auto history : { fresh, formantsKept, preparedAgain, rideBack })
    {
        PitchShifter p;
        configure (p, 2, sr);
        if (history == formantsKept)
            p.setFormantFactor (1.0f, true);
        if (history == preparedAgain)
        {
            p.setTransposeFactor (semitones (7.0));
            runThrough (p, vt::test::burstNoise ((int) sr, 0.5, 1), 1600, 2);
            p.setTransposeFactor (1.0f);
            p.configure (2, sr, blockFor (sr) / 2, blockFor (sr) / 8);
        }
        const int latency = p.latency();

        // The part measured comes after lead samples: for the ride, 2 s of any transposition
        // and 4 s back at none.
        const long lead = history == rideBack ? (long) (6.0 * sr) : 0;
        auto x = vt::test::burstNoise ((int) sr, 1.5 + (double) (lead + latency) / sr, 3);
        const long click = (long) x.size() - latency - (long) (0.2 * sr);
        const long quiet = click - latency - (long) (0.1 * sr); // nothing else comes out with the click
        std::fill (x.begin() + quiet, x.end(), 0.0f);
        x[(size_t) click] = 1.0f;
        std::mt19937 rng (4);
        std::uniform_real_distribution<double> anyShift (-19.0, 19.0);
        const auto y = runThrough (p, x, 1600, 5, [&] (long at)
        {
            if (history == rideBack)
                p.setTransposeFactor (at < (long) (2.0 * sr) ? semitones (anyShift (rng)) : 1.0f);
        });

        const auto peak = std::max_element (y.left.begin() + click, y.left.end(),
                                            [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (peak - y.left.begin(), click + latency) << sr << " history " << history;
        EXPECT_GT (std::abs (*peak), 0.2f);
        for (long k = 1; k < 32; ++k)
            EXPECT_NEAR (y.left[(size_t) (click + latency - k)], y.left[(size_t) (click + latency + k)], 1.0e-3)
                << "the pulse is symmetric, " << sr << " history " << history << ", " << k;

        long best = 0;
        double bestScore = -1.0;
        for (long lag = latency - 64; lag <= latency + 64; ++lag)
        {
            double s = 0.0;
            for (long i = lead + (long) (0.2 * sr); i < quiet - latency; ++i)
                s += (double) x[(size_t) i] * y.right[(size_t) (i + lag)];
            if (s > bestScore)
                bestScore = s, best = lag;
        }
        EXPECT_EQ (best, latency) << sr << " history " << history;
        EXPECT_EQ (p.underrunSamples(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, PitchShifterAtRate, testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const auto& rate) { return std::to_string ((int) rate.param); });

// A long silence pauses the engine (the calls give silence without running it) and the sound
// after it is as late as ever: at no shift a click lands on the sample, shifted the bursts keep
// their delay.
// After a reset the shifter sounds as a new one, whatever it did before: an engine that restarts
// on its ride's edge brings nothing of its past along. At no shift that holds to the sample;
// shifted, Rubber Band keeps a little of what it built (its resampler's filters, its formant
// history), so the same sound comes at another phase: the energy envelopes match.
TEST (PitchShifter, AResetShifterSoundsAsANewOne)
{
    const double sr = 44100.0;
    const struct { double before, after; float formant; bool keep; } cases[] = {
        { 7.0, 0.0, 1.0f, false }, { 7.0, 7.0, 1.0f, false }, { -5.0, 2.0, 1.0f, true },
        { 3.0, 0.0, 1.3f, true },  { 12.0, -3.0, 0.8f, false },
    };
    const auto x = vt::test::burstNoise ((int) sr, 1.5, 8);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.before) + " then " + std::to_string (c.after));
        PitchShifter used, fresh;
        configure (used, 2, sr);
        configure (fresh, 2, sr);
        used.setTransposeFactor (semitones (c.before));
        used.setFormantFactor (1.5f, true);
        runThrough (used, x, 512, 1);
        for (auto* p : { &used, &fresh })
        {
            p->setTransposeFactor (semitones (c.after));
            p->setFormantFactor (c.formant, c.keep);
        }
        used.reset();
        const auto a = runThrough (used, x, 512, 2);
        const auto b = runThrough (fresh, x, 512, 2);
        if (c.after == 0.0 && c.formant == 1.0f && ! c.keep)
        {
            EXPECT_EQ (a.left, b.left);
            EXPECT_EQ (a.right, b.right);
        }
        const auto ea = vt::test::envelope (a.left, (int) sr), eb = vt::test::envelope (b.left, (int) sr);
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t i = (size_t) used.latency(); i < ea.size(); ++i)
            ab += ea[i] * eb[i], aa += ea[i] * ea[i], bb += eb[i] * eb[i];
        EXPECT_GT (ab / std::sqrt (aa * bb), 0.98);
    }
}

TEST (PitchShifter, SilenceIsSkippedAndTheDelayHolds)
{
    const double sr = 48000.0;
    for (double shift : { 0.0, 7.0 })
    {
        PitchShifter p;
        configure (p, 2, sr);
        p.setTransposeFactor (semitones (shift));
        p.reset();
        const int latency = p.latency();
        auto x = vt::test::burstNoise ((int) sr, 8.0, 9);
        std::fill (x.begin() + (long) sr, x.begin() + (long) (3.0 * sr), 0.0f); // 2 s of silence
        const long click = (long) (7.5 * sr);
        std::fill (x.begin() + click - (long) (0.1 * sr), x.end(), 0.0f);
        x[(size_t) click] = 1.0f;
        const auto y = runThrough (p, x, 700, 6);

        EXPECT_GT (p.skippedSamples(), (std::int64_t) (1.0 * sr)) << shift;
        EXPECT_EQ (p.underrunSamples(), 0);
        if (shift == 0.0)
        {
            const auto peak = std::max_element (y.left.begin() + click, y.left.end(),
                                                [] (float a, float b) { return std::abs (a) < std::abs (b); });
            EXPECT_EQ (peak - y.left.begin(), click + latency);
        }
        const double delay = vt::test::envelopeDelay (x, y.left, (int) sr, latency, (long) (sr / 50), (long) (3.5 * sr),
                                                      click - (long) (0.2 * sr) - latency);
        EXPECT_NEAR (delay, latency, 0.0005 * sr) << shift;
        // What the silence gave out is silence.
        EXPECT_LT (maxAbs (std::vector<float> (y.left.begin() + (long) (1.5 * sr) + latency,
                                               y.left.begin() + (long) (3.0 * sr) + latency - (long) (0.05 * sr))),
                   PitchShifter::kSilence);
    }
}

struct ShiftCase
{
    double sampleRate;
    double semitones;
    float formant = 1.0f;
    bool keepFormants = false;
};

class PitchShifterDelay : public testing::TestWithParam<ShiftCase>
{
};

// Shifted noise bursts come out latency() samples late, within half a millisecond, once the
// delay lock has settled after the reset. Rubber Band smears the edges of each burst by a few
// milliseconds, differently for each, so that two seconds of bursts shifted far up can land a
// millisecond either side of their mean: the delay is taken over a minute of bursts (at 48 kHz;
// as many samples at the other rates), where that averages out to about a tenth of a
// millisecond.
TEST_P (PitchShifterDelay, HoldsTheLatencyAtAnyShift)
{
    const auto c = GetParam();
    const int sr = (int) c.sampleRate;
    PitchShifter p;
    configure (p, 1, sr);
    p.setTransposeFactor (semitones (c.semitones));
    p.setFormantFactor (c.formant, c.keepFormants);
    p.reset();

    const double settle = 3.0, measured = 60.0 * 48000.0 / sr;
    const auto x = vt::test::burstNoise (sr, settle + measured + 0.5, 11);
    const auto y = runThrough (p, x, 1600, 13);
    const long from = (long) (settle * sr), to = (long) x.size() - p.latency() - sr / 5;
    const double delay = vt::test::envelopeDelay (x, y.left, sr, p.latency(), sr / 50, from, to);

    EXPECT_NEAR (delay, p.latency(), 0.0005 * sr) << c.semitones << " st at " << sr;
    EXPECT_EQ (p.underrunSamples(), 0);
}

// Factors 0.5 to 3 at each rate, with formants kept and moved, the step in the engine's delay
// just above an octave up, and a shift further down than an octave.
INSTANTIATE_TEST_SUITE_P (
    Shifts, PitchShifterDelay,
    testing::Values (ShiftCase { 44100, -12 }, ShiftCase { 44100, 7 }, ShiftCase { 44100, 19 },
                     ShiftCase { 48000, -12 }, ShiftCase { 48000, -5 }, ShiftCase { 48000, 0.8 },
                     ShiftCase { 48000, 7 }, ShiftCase { 48000, 12 }, ShiftCase { 48000, 12.3 },
                     ShiftCase { 48000, 19 }, ShiftCase { 48000, -17 },
                     ShiftCase { 48000, 2, semitones (6), true }, ShiftCase { 48000, -5, 1.0f, true },
                     ShiftCase { 96000, -12 }, ShiftCase { 96000, 7 }, ShiftCase { 96000, 12 },
                     ShiftCase { 96000, 19 }, ShiftCase { 192000, -12 }, ShiftCase { 192000, 7 },
                     ShiftCase { 192000, 12 }, ShiftCase { 192000, 19 }),
    [] (const auto& shift)
    {
        const auto& c = shift.param;
        std::string name = std::to_string ((int) c.sampleRate) + "_" + (c.semitones < 0 ? "down" : "up")
                           + std::to_string ((int) std::lround (std::abs (c.semitones) * 10));
        return c.keepFormants ? name + "_formants" : name;
    });

// However the transposition has moved, the lock brings the delay back: without it the engine's
// delay would sit tens of milliseconds off after such a ride.
TEST (PitchShifter, DelayReturnsAfterWildTranspositionChanges)
{
    const int sr = 48000;
    PitchShifter p;
    configure (p, 2, sr);
    std::mt19937 rng (21);
    std::uniform_real_distribution<double> anyShift (-19.0, 19.0);
    const auto x = vt::test::burstNoise (sr, 12.0, 17);
    float current = 1.0f;
    const auto y = runThrough (p, x, 2048, 19, [&] (long at)
    {
        if (at < 6 * sr)
            current = semitones (anyShift (rng));
        else
            current = semitones (7.0);
        p.setTransposeFactor (current);
    });
    const double delay = vt::test::envelopeDelay (x, y.left, sr, p.latency(), sr / 50, 9 * sr,
                                                  (long) x.size() - p.latency() - sr / 5);
    EXPECT_NEAR (delay, p.latency(), 0.0005 * sr);
    EXPECT_EQ (p.underrunSamples(), 0);
}

// ---------------------------------------------------------------------------------------------
// Pitch and formants

// Each transposition set before the reset, and one reached by a glide in steps of a few cents
// (each too small to be passed on at once, as the tune engine makes them): the last step is the
// pitch that sounds.
TEST (PitchShifter, ShiftsASineWithinOneCent)
{
    const std::pair<double, double> cases[] = { { -17, -17 }, { -12, -12 }, { -5, -5 }, { -0.77, -0.77 }, { 0.8, 0.8 },
                                                { 2, 2 },     { 7, 7 },     { 12, 12 }, { 19, 19 },       { 3, 4.3 } };
    for (double sr : { 48000.0, 96000.0 })
        for (auto [start, target] : cases)
        {
            PitchShifter p;
            configure (p, 1, sr);
            p.setTransposeFactor (semitones (start));
            p.reset();
            const double f0 = 330.0;
            std::vector<float> x ((size_t) (4.0 * sr));
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = (float) (0.5 * std::sin (2.0 * kPi * f0 * (double) i / sr));
            const auto y = runThrough (p, x, 128, 3, [&, start = start, target = target] (long at)
            {
                if (at >= (long) sr)
                    p.setTransposeFactor (semitones (std::min (target, start + 0.04 * (double) (at - (long) sr) / 128.0)));
            });
            const double f = zeroCrossingFrequency (y.left, (long) (2.5 * sr), (long) x.size(), sr);
            EXPECT_NEAR (1200.0 * std::log2 (f / f0), 100.0 * target, 1.0) << start << " to " << target << " st at " << sr;
        }
}

// The spectral envelope of a voice-like tone (one resonance at 1 kHz): it moves with a plain
// shift, stays with compensation, and moves by the formant factor alone with compensation.
TEST (PitchShifter, FormantFactorMovesTheEnvelope)
{
    const double sr = 48000.0, f0 = 125.0;
    const auto x = resonantPulses (sr, 3.0, f0);
    const double input = envelopePeak (x, (long) sr, 16384, sr, f0);
    ASSERT_NEAR (input, 1000.0, 60.0);

    struct Case
    {
        double semitones;
        float formant;
        bool keep;
        double envelopeRatio; // where the envelope should go, relative to the input's
    } cases[] = {
        { 7.0, 1.0f, false, semitones (7) },   // plain shift (fifth, bend)
        { -5.0, 1.0f, false, semitones (-5) }, //
        { 7.0, 1.0f, true, 1.0 },              // pitch moves, formants stay (tune)
        { -5.0, 1.0f, true, 1.0 },             //
        { 2.0, semitones (6), true, semitones (6) }, // cute at full
        { 0.0, semitones (-5), true, semitones (-5) }, // twin, deeper
        { 0.0, semitones (5), true, semitones (5) },   // twin, lighter
    };
    for (const auto& c : cases)
    {
        PitchShifter p;
        configure (p, 1, sr);
        p.setTransposeFactor (semitones (c.semitones));
        p.setFormantFactor (c.formant, c.keep);
        p.reset();
        const auto y = runThrough (p, x, 256, 7);
        const double peak = envelopePeak (y.left, (long) (1.5 * sr), 16384, sr, f0 * semitones (c.semitones));
        EXPECT_NEAR (std::log2 (peak / input), std::log2 (c.envelopeRatio), 0.2)
            << c.semitones << " st, formant " << c.formant << (c.keep ? " kept" : "") << ": " << peak << " Hz";
    }
}

// ---------------------------------------------------------------------------------------------
// The worker

// Whoever stretches, the output is the same to the bit: at the end of each call, on a worker's
// thread that a waiting (offline) call waits for, or, when the worker is not there (stopped, as
// for a worker late in real time), by the call itself. The calls here do all a caller can: any
// length, a new transposition and formant on every call, resets, rests and wakes.
TEST (PitchShifter, TheWorkerMakesWhatTheCallsWouldHaveMade)
{
    for (double sr : { 48000.0, 96000.0 })
    {
        const auto x = vt::test::burstNoise ((int) sr, 4.0, 31);
        enum Who
        {
            inlineCalls,
            workerWaitedFor,
            callsInPlaceOfAStoppedWorker
        };
        std::vector<float> outputs[3];
        for (const auto who : { inlineCalls, workerWaitedFor, callsInPlaceOfAStoppedWorker })
        {
            SCOPED_TRACE (std::to_string ((int) sr) + " Hz, case " + std::to_string ((int) who));
            PitchShifter p;
            vt::PitchWorker worker;
            const int block = blockFor (sr);
            p.configure (2, sr, block, block / 4, 2048);
            if (who != inlineCalls)
            {
                worker.add (p);
                if (who == workerWaitedFor)
                    worker.start();
                worker.setWaiting (who == workerWaitedFor);
            }
            std::mt19937 rng (77);
            std::uniform_int_distribution<int> chunk (1, 2048), event (0, 39);
            std::uniform_real_distribution<double> anyShift (-12.0, 12.0);
            auto& y = outputs[who];
            y.assign (x.size(), 0.0f);
            std::vector<float> right (x.size());
            for (long i = 0; i < (long) x.size();)
            {
                const int n = (int) std::min<long> (chunk (rng), (long) x.size() - i);
                p.setTransposeFactor (semitones (anyShift (rng)));
                p.setFormantFactor (semitones (anyShift (rng) / 4.0), i % 3 == 0);
                switch (event (rng))
                {
                    case 0: p.reset(); break;
                    case 1: p.rest(); break;
                    case 2: p.wake(); break;
                    case 3: p.wake (PitchShifter::WakeWith::lastCall); break;
                    default: break;
                }
                const float* in[2] = { x.data() + i, x.data() + i };
                float* out[2] = { y.data() + i, right.data() + i };
                p.process (in, out, n);
                i += n;
            }
            EXPECT_EQ (p.underrunSamples(), 0);
            EXPECT_GT (maxAbs (y), 0.05);
        }
        EXPECT_EQ (outputs[workerWaitedFor], outputs[inlineCalls]) << sr;
        EXPECT_EQ (outputs[callsInPlaceOfAStoppedWorker], outputs[inlineCalls]) << sr;
    }
}

// An offline render gives the same file however the stretching falls between the worker and the
// calls, which a loaded machine decides: calls under the render thread's floating-point mode
// (subnormals flushed, as the engine sets it), a ride moving on every 64-sample call at 96 kHz,
// sound that fades through the subnormal range into silences long enough to be skipped, and a
// caller that sometimes waits, sometimes rushes on while another thread competes for the cores.
TEST (PitchShifter, AnOfflineRenderIsTheSameWhateverTheWorkersPace)
{
    const int sr = 96000, block = 64;
    std::vector<float> x ((size_t) (3.5 * sr), 0.0f);
    {
        const auto tone = resonantPulses (sr, 3.5, 180.0);
        std::mt19937 rng (5);
        std::uniform_int_distribution<int> burst (sr / 20, sr / 4), gap (sr / 50, sr * 4 / 5);
        std::uniform_real_distribution<float> hiss (-3.0e-7f, 3.0e-7f);
        for (size_t i = 0; i < x.size();)
        {
            for (const size_t end = std::min (x.size(), i + (size_t) burst (rng)); i < end; ++i)
                x[i] = 4.0f * tone[i];
            // Quiet: a fade to nothing through the subnormal range, or a hiss below the level
            // that counts as sound, long enough for the stretchers to pause.
            const bool fade = rng() % 2 == 0;
            float tail = 1.0e-3f;
            for (const size_t end = std::min (x.size(), i + (size_t) gap (rng)); i < end; ++i, tail *= 0.995f)
                x[i] = fade ? (i & 1 ? tail : -tail) * (1.0f + tone[i]) : hiss (rng);
        }
    }
    const auto render = [&] (bool attached, std::uint32_t pace) {
        PitchShifter p;
        vt::PitchWorker worker;
        p.configure (2, sr, blockFor (sr), blockFor (sr) / 4, block);
        if (attached)
        {
            worker.add (p);
            worker.start();
            worker.setWaiting (true);
        }
        std::atomic<bool> competing { attached };
        std::thread rival ([&] {
            for (volatile std::uint64_t spin = 0; competing.load (std::memory_order_relaxed); ++spin)
            {}
        });
        std::mt19937 rng (pace);
        std::uniform_int_distribution<int> wait (0, 7);
        std::vector<float> y (2 * x.size());
        std::vector<float> right (x.size());
        {
            const juce::ScopedNoDenormals noDenormals;
            for (long i = 0; i < (long) x.size(); i += block)
            {
                const int n = (int) std::min<long> (block, (long) x.size() - i);
                // A ride that leaps now and then, which strains the delay lock.
                const double ride = std::sin (2.0 * kPi * 0.7 * (double) i / sr) + ((i / 6144) % 3 == 1 ? 3.0 : 0.0);
                p.setTransposeFactor (semitones (3.0 * ride));
                p.setFormantFactor (semitones (2.0 * ride), true);
                const float* in[2] = { x.data() + i, x.data() + i };
                float* out[2] = { y.data() + i, right.data() + i };
                p.process (in, out, n);
                if (attached && wait (rng) == 0)
                    std::this_thread::sleep_for (std::chrono::microseconds (200)); // the worker catches up
            }
        }
        competing.store (false);
        rival.join();
        EXPECT_EQ (p.underrunSamples(), 0);
        EXPECT_GT (p.skippedSamples(), 0);
        std::copy (right.begin(), right.end(), y.begin() + (long) x.size());
        return y;
    };
    const auto reference = render (false, 0);
    EXPECT_GT (maxAbs (reference), 0.05);
    for (std::uint32_t pace : { 1u, 2u, 3u })
    {
        const auto y = render (true, pace);
        long first = -1;
        for (size_t i = 0; i < y.size() && first < 0; ++i)
            if (std::memcmp (&y[i], &reference[i], sizeof (float)) != 0)
                first = (long) i;
        EXPECT_EQ (first, -1) << "pace " << pace << ": first differing sample";
    }
}

// A rest keeps the newest input: woken, the shifter carries the input again a join later, not a
// latency later, and what it carries is the input of then, shifted (nothing from before the rest).
TEST (PitchShifter, AWakeJoinsSoonWithTheNewestInput)
{
    const double sr = 48000.0;
    PitchShifter p;
    configure (p, 1, sr);
    p.setTransposeFactor (semitones (7.0));
    p.reset();
    const int latency = p.latency();
    const int join = p.joinSamples();
    ASSERT_LT (join, latency / 4);

    // A tone at 220 Hz, then at rest a tone at 300 Hz, woken in the middle of it.
    const auto a = vt::test::sine (220.0, sr, 2.0, 0.4), b = vt::test::sine (300.0, sr, 2.0, 0.4);
    std::vector<float> x (a);
    x.insert (x.end(), b.begin(), b.end());
    std::vector<float> y (x.size());
    const long restAt = (long) a.size(), wakeAt = restAt + (long) sr;
    std::vector<int> soundFrom;
    for (long i = 0; i < (long) x.size(); i += 64)
    {
        if (i == restAt)
            p.rest();
        if (i == wakeAt)
            p.wake();
        const float* in[1] = { x.data() + i };
        float* out[1] = { y.data() + i };
        p.process (in, out, 64);
        if (i >= wakeAt && soundFrom.empty() && p.lastSoundFrom() < 64)
            soundFrom.push_back ((int) (i - wakeAt) + p.lastSoundFrom());
    }
    ASSERT_EQ (soundFrom.size(), 1u);
    EXPECT_EQ (soundFrom[0], join);
    EXPECT_LT (maxAbs (std::vector<float> (y.begin() + restAt, y.begin() + wakeAt + join)), PitchShifter::kSilence);
    const double f = zeroCrossingFrequency (y, wakeAt + join, wakeAt + join + (long) (0.1 * sr), sr);
    EXPECT_NEAR (vt::test::cents (f, 300.0 * semitones (7.0)), 0.0, 5.0);
    EXPECT_NEAR (vt::test::toneLevel (y, wakeAt + join, wakeAt + join + 4800, 300.0 * semitones (7.0), sr), 0.4, 0.04);
}

// A shifter prepared without its stretcher is silent and as late as it will be; a core made and
// primed on another thread is put in place on the render thread without a lock or an allocation,
// while the worker runs, and the shifter then sounds as one configured afresh at that moment.
// Replaced, the old core comes back to be freed once the worker has passed.
TEST (PitchShifter, ACoreMadeElsewhereIsInstalledWithoutALock)
{
    const double sr = 48000.0;
    const PitchShifter::Setup setup { 2, sr, blockFor (sr), 512 };
    PitchShifter lazy, configured;
    lazy.prepare (setup);
    configured.configure (2, sr, blockFor (sr), blockFor (sr) / 4, 512);
    EXPECT_FALSE (lazy.isConfigured());
    EXPECT_EQ (lazy.latency(), configured.latency());

    vt::PitchWorker worker;
    worker.add (lazy);
    worker.start();
    worker.setWaiting (true);

    const auto x = vt::test::burstNoise ((int) sr, 3.0, 41);
    std::vector<float> a (x.size()), b (x.size()), scratch (x.size());
    const auto call = [&] (PitchShifter& p, std::vector<float>& y, long at, int n) {
        p.setTransposeFactor (semitones (4.0));
        const float* in[2] = { x.data() + at, x.data() + at };
        float* out[2] = { y.data() + at, scratch.data() + at };
        p.process (in, out, n);
    };
    const long installAt = 24000;
    for (long i = 0; i < installAt; i += 480)
        call (lazy, a, i, 480);
    EXPECT_EQ (maxAbs (a), 0.0);
    EXPECT_EQ (lazy.lastSoundFrom(), 480);

    PitchShifter::CorePtr fresh;
    std::thread maker ([&] { fresh = PitchShifter::makeCore (setup); });
    maker.join();
    if (vt::test::realtimeCheckAvailable())
        vt::test::resetRealtimeViolations();
    {
        const vt::test::RealtimeScope realtime;
        while (! lazy.install (fresh))
        {}
    }
    if (vt::test::realtimeCheckAvailable())
    {
        EXPECT_EQ (vt::test::realtimeViolations().total(), 0);
    }
    EXPECT_TRUE (lazy.isConfigured());
    EXPECT_EQ (fresh, nullptr); // it had none to give back

    configured.reset();
    for (long i = installAt; i + 480 <= (long) x.size(); i += 480)
    {
        call (lazy, a, i, 480);
        call (configured, b, i, 480);
    }
    EXPECT_EQ (a, b);
    EXPECT_GT (maxAbs (a), 0.05);

    // Another core in place of this one, the worker at work all the while.
    auto another = PitchShifter::makeCore (setup);
    const auto* made = another.get();
    while (! lazy.install (another))
    {}
    EXPECT_NE (another, nullptr);
    EXPECT_NE (another.get(), made);
    const auto mark = worker.passMark();
    for (int i = 0; i < 200 && ! worker.hasPassed (mark); ++i)
    {
        call (lazy, a, 0, 480);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    EXPECT_TRUE (worker.hasPassed (mark));
    another.reset();
    worker.stop();
}

// ---------------------------------------------------------------------------------------------
// Real-time rules

// Each shifter is prepared twice (the second time keeps its engine) before the render calls. The
// resampler's phase tables grow largest at 44.1 kHz, for some transpositions only: there the run
// is long enough to meet them.
TEST (PitchShifter, RenderCallsNeverAllocateLockOrStartThreads)
{
    if (! vt::test::realtimeCheckAvailable())
        GTEST_SKIP() << "no allocation check in this build";

    const int threadsBefore = threadCount();
    for (auto [channels, sampleRate] : { std::pair { 1, 48000.0 }, { 2, 44100.0 }, { 2, 48000.0 }, { 2, 96000.0 }, { 2, 192000.0 } })
    {
        PitchShifter p;
        configure (p, channels, sampleRate);
        std::vector<float> a (6400), b (6400), o1 (6400), o2 (6400);
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        std::uniform_real_distribution<double> anyShift (-19.0, 19.0);
        for (auto& s : a)
            s = noise (rng);
        b = a;
        const float* in[2] = { a.data(), b.data() };
        float* out[2] = { o1.data(), o2.data() };
        p.process (in, out, 6400);
        p.configure (channels, sampleRate, blockFor (sampleRate) / 2, blockFor (sampleRate) / 8);

        const int rounds = sampleRate == 44100.0 ? 120 : 25;
        vt::test::resetRealtimeViolations();
        {
            vt::test::RealtimeScope scope;
            p.reset();
            for (int round = 0; round < rounds; ++round)
                for (int n : { 1, 7, 128, 1600, 6400 })
                {
                    p.setTransposeFactor (semitones (anyShift (rng)));
                    p.setFormantFactor (semitones (anyShift (rng) / 3.0), round % 2 == 0);
                    p.process (in, out, n);
                    if (round % 13 == 12)
                        p.reset();
                }
        }
        const auto v = vt::test::realtimeViolations();
        EXPECT_EQ (v.allocations, 0) << channels << " channels at " << sampleRate;
        EXPECT_EQ (v.frees, 0) << channels << " channels at " << sampleRate;
        EXPECT_EQ (v.locks, 0) << channels << " channels at " << sampleRate;
    }
    EXPECT_EQ (threadCount(), threadsBefore);
}

// Random chunk sizes (0 included) and a new transposition every call for half a minute: no
// sample is ever missing and the buffered output stays bounded.
TEST (PitchShifter, NeitherUnderrunsNorGrowsUnderRandomUse)
{
    const int sr = 48000;
    PitchShifter p;
    configure (p, 2, sr);
    std::mt19937 rng (9);
    std::uniform_int_distribution<int> chunk (0, 2048);
    std::uniform_real_distribution<double> anyShift (-19.0, 19.0);
    std::vector<float> x (2048), out1 (2048), out2 (2048);
    const float* in[2] = { x.data(), x.data() };
    float* out[2] = { out1.data(), out2.data() };
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    int most = 0;
    for (long done = 0; done < 30L * sr;)
    {
        const int n = chunk (rng);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = noise (rng);
        p.setTransposeFactor (semitones (anyShift (rng)));
        p.process (in, out, n);
        done += n;
        most = std::max (most, p.bufferedSamples());
        ASSERT_TRUE (std::all_of (out1.begin(), out1.begin() + n, [] (float s) { return std::isfinite (s); }));
    }
    EXPECT_EQ (p.underrunSamples(), 0);
    EXPECT_LE (most, p.latency() + 2048);
}

// Loud, held and broken input: the output stays finite, and a non-finite sample (from a plug-in
// upstream gone wrong) costs no more than its own moment of sound.
TEST (PitchShifter, SilenceGivesSilenceAndLoudInputStaysFinite)
{
    const int sr = 48000;
    PitchShifter p;
    configure (p, 2, sr);
    p.setTransposeFactor (semitones (7.0));
    p.setFormantFactor (semitones (3.0), true);

    const std::vector<float> silence ((size_t) sr, 0.0f);
    EXPECT_EQ (maxAbs (runThrough (p, silence, 700, 1).left), 0.0);

    std::vector<float> loud ((size_t) (2 * sr));
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> noise (-100.0f, 100.0f);
    for (auto& s : loud)
        s = noise (rng);
    const auto noisy = runThrough (p, loud, 700, 2);
    EXPECT_TRUE (allFinite (noisy.left) && allFinite (noisy.right));

    p.reset();
    const std::vector<float> dc ((size_t) (2 * sr), 1.0f);
    const auto held = runThrough (p, dc, 700, 3);
    EXPECT_TRUE (allFinite (held.left) && allFinite (held.right));
    EXPECT_LT (maxAbs (held.left), 1.5);

    auto broken = vt::test::burstNoise (sr, 2.0, 5);
    broken[(size_t) sr / 2] = std::numeric_limits<float>::quiet_NaN();
    broken[(size_t) sr / 2 + 100] = std::numeric_limits<float>::infinity();
    const auto mended = runThrough (p, broken, 700, 4);
    EXPECT_TRUE (allFinite (mended.left) && allFinite (mended.right));
    EXPECT_GT (maxAbs (mended.left, (size_t) (1.5 * sr)), 0.05);

    // A reset forgets all of it.
    p.reset();
    EXPECT_EQ (maxAbs (runThrough (p, silence, 700, 4).left), 0.0);
}
