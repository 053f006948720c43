// The analysis and output stage's lane and settled forms against their plain scalar forms, bit
// for bit: the same signals, block lengths and rates through both, every value compared as bits.

#include "engine/AnalysisFeeds.h"
#include "engine/OutputStage.h"
#include "engine/stages/VolumeRider.h"
#include "modules/analysis/KeyFind.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
uint64_t bitsOf (double x)
{
    uint64_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

uint32_t bitsOf (float x)
{
    uint32_t b;
    std::memcpy (&b, &x, sizeof b);
    return b;
}

template <typename A>
::testing::AssertionResult sameBits (const A& a, const A& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (bitsOf (a[i]) != bitsOf (b[i]))
            return ::testing::AssertionFailure() << "differs at " << i << ": " << a[i] << " against " << b[i];
    return ::testing::AssertionSuccess();
}

/** Test signals, each a function of the channel and the running sample index. */
struct Signal
{
    const char* name;
    std::function<float (int ch, int64_t i)> at;
};

std::vector<Signal> signals()
{
    return {
        { "noise", [] (int ch, int64_t i) {
             vt::Noise n { (uint32_t) (i * 2 + ch + 1) };
             n.next();
             return (float) (0.5 * n.bipolar());
         } },
        { "tones", [] (int ch, int64_t i) {
             return (float) (0.7 * std::sin (vt::kTwoPi * (ch == 0 ? 110.0 : 3870.0) * (double) i / 48000.0));
         } },
        { "zeros of both signs", [] (int ch, int64_t i) { return (i + ch) % 3 == 0 ? -0.0f : 0.0f; } },
        { "impulses and overs", [] (int ch, int64_t i) {
             const int64_t k = (i + 7 * ch) % 401;
             return k == 0 ? 1.7f : k == 200 ? -0.99880004f : k == 100 ? 0.9988f : 1e-30f * (float) (k % 5);
         } },
        { "left only", [] (int ch, int64_t i) { return ch == 0 ? (float) std::sin ((double) i * 0.013) : 0.0f; } },
    };
}

const int kLengths[] { 1, 3, 63, 64, 65, 4096 };
const double kRates[] { 44100.0, 48000.0, 96000.0 };

/** Fills two channels of n samples from the running index. */
void fill (const Signal& s, int64_t from, int n, std::vector<float>& l, std::vector<float>& r)
{
    l.resize ((size_t) n);
    r.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        l[(size_t) i] = s.at (0, from + i);
        r[(size_t) i] = s.at (1, from + i);
    }
}

/** Runs `step` over every signal, rate and a run of blocks cycling through the lengths (each
    length first, so every length also starts a run from the prepared state). */
template <typename Step>
void forEachCase (Step&& step)
{
    for (const auto& s : signals())
        for (double rate : kRates)
            for (int first : kLengths)
            {
                SCOPED_TRACE (::testing::Message() << s.name << " at " << rate << " Hz, first block " << first);
                step (s, rate, first);
            }
}

std::vector<int> blockRun (int first)
{
    std::vector<int> run { first };
    for (int n : kLengths)
        run.push_back (n);
    run.push_back (first);
    return run;
}
} // namespace

//==============================================================================
TEST (LaneForms, TasteSideMatchesThePlainForm)
{
    forEachCase ([] (const Signal& s, double rate, int first) {
        for (int channels = 0; channels <= 2; ++channels)
        {
            vt::TasteWatch::Side lanes, plain;
            lanes.prepare (rate);
            plain.prepare (rate);
            const double k = std::exp (-1.0 / (2.0 * rate));
            std::vector<float> l, r;
            int64_t at = 0;
            for (int n : blockRun (first))
            {
                fill (s, at, n, l, r);
                lanes.push (l.data(), r.data(), channels, n, k);
                plain.pushPlain (l.data(), r.data(), channels, n, k);
                ASSERT_TRUE (sameBits (lanes.getEnergies(), plain.getEnergies())) << channels << " channels, block " << n;
                at += n;
            }
            EXPECT_TRUE (lanes.sameStateAs (plain));
        }
    });
}

TEST (LaneForms, BandDetectorsMatchThePlainForm)
{
    forEachCase ([] (const Signal& s, double rate, int first) {
        for (int channels = 0; channels <= 2; ++channels)
        {
            vt::BandDetectors lanes, plain;
            lanes.prepare (rate);
            plain.prepare (rate);
            std::vector<float> l, r;
            int64_t at = 0;
            for (int n : blockRun (first))
            {
                fill (s, at, n, l, r);
                lanes.process (channels > 0 ? l.data() : nullptr, r.data(), channels, n);
                plain.processPlain (channels > 0 ? l.data() : nullptr, r.data(), channels, n);
                const std::vector<double> a { lanes.all, lanes.lo, lanes.mid, lanes.hi, lanes.lp1[0], lanes.lp1[1], lanes.lp2[0], lanes.lp2[1] };
                const std::vector<double> b { plain.all, plain.lo, plain.mid, plain.hi, plain.lp1[0], plain.lp1[1], plain.lp2[0], plain.lp2[1] };
                ASSERT_TRUE (sameBits (a, b)) << channels << " channels, block " << n;
                at += n;
            }
        }
    });
}

TEST (LaneForms, RingAndPowerTraceMatchSampleBySample)
{
    // The dry ring's runs against a sample-by-sample ring, and the power trace's pairs against
    // the plain sum, over pushes that wrap the ring at every place.
    forEachCase ([] (const Signal& s, double rate, int first) {
        vt::DryRing ring;
        ring.prepare ((int) (0.5 * rate / 1000.0));
        std::vector<float> refL ((size_t) ring.size), refR ((size_t) ring.size), l, r;
        int w = 0;
        vt::InputPowerTrace trace;
        trace.prepare();
        int64_t at = 0;
        for (int n : blockRun (first))
        {
            fill (s, at, n, l, r);
            ring.push (l.data(), r.data(), n);
            for (int i = 0; i < n; ++i)
            {
                refL[(size_t) w] = l[(size_t) i];
                refR[(size_t) w] = r[(size_t) i];
                w = (w + 1) % ring.size;
            }
            ASSERT_EQ (ring.write, w);
            ASSERT_TRUE (sameBits (ring.left, refL));
            ASSERT_TRUE (sameBits (ring.right, refR));

            for (int channels = 1; channels <= 2; ++channels)
            {
                const double g = 0.7;
                trace.measure (l.data(), r.data(), channels, n, g);
                std::vector<double> expected ((size_t) n), got (trace.values.begin(), trace.values.begin() + n);
                for (int i = 0; i < n; ++i)
                {
                    const double x = l[(size_t) i];
                    double sum = x * x;
                    if (channels >= 2)
                        sum += (double) r[(size_t) i] * (double) r[(size_t) i];
                    expected[(size_t) i] = g * g / (double) channels * sum;
                }
                ASSERT_TRUE (sameBits (got, expected)) << channels << " channels, block " << n;
            }
            at += n;
        }
    });
}

TEST (LaneForms, KeyFinderBlocksMatchSampleBySample)
{
    // A held chord long enough for frames to be analysed and a key decided, fed in blocks of
    // varying length and one sample at a time.
    for (double rate : { 44100.0, 96000.0 })
        for (int channels = 0; channels <= 2; ++channels)
        {
            vt::KeyFind blocks, samples;
            blocks.prepare (rate);
            samples.prepare (rate);
            std::vector<float> l, r;
            int64_t at = 0;
            const Signal chord { "chord", [rate] (int ch, int64_t i) {
                                    const double t = (double) i / rate;
                                    return (float) (0.2 * std::sin (vt::kTwoPi * 261.63 * t) + 0.2 * std::sin (vt::kTwoPi * 329.63 * t)
                                                    + (ch == 0 ? 0.2 : 0.1) * std::sin (vt::kTwoPi * 392.0 * t));
                                } };
            for (int round = 0; at < (int64_t) (7.0 * rate); ++round)
            {
                const int n = kLengths[round % 6];
                fill (chord, at, n, l, r);
                const float* ch[2] { l.data(), r.data() };
                blocks.push (ch, channels, n);
                for (int i = 0; i < n; ++i)
                    samples.pushSample (channels >= 2 ? 0.5 * ((double) l[(size_t) i] + (double) r[(size_t) i])
                                        : channels == 1 ? 0.5 * (double) l[(size_t) i] : 0.0);
                at += n;
            }
            SCOPED_TRACE (::testing::Message() << rate << " Hz, " << channels << " channels");
            EXPECT_TRUE (sameBits (blocks.scores(), samples.scores()));
            EXPECT_EQ (bitsOf (blocks.getHeardSeconds()), bitsOf (samples.getHeardSeconds()));
            EXPECT_EQ (bitsOf (blocks.getConfidence()), bitsOf (samples.getConfidence()));
            EXPECT_EQ (blocks.getKey(), samples.getKey());
            if (channels > 0) {
                EXPECT_GT (blocks.getHeardSeconds(), 1.0) << "the frames were analysed"; }
        }
}

//==============================================================================
TEST (LaneForms, DryRingKnowsItsLastSamplesBitForBit)
{
    vt::DryRing ring;
    ring.prepare (50); // 50 + 16 samples: the pushes below wrap around it
    std::vector<float> l (40), r (40);
    for (int round = 0; round < 5; ++round)
    {
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = (float) (round * 40 + (int) i);
            r[i] = -l[i];
        }
        ring.push (l.data(), r.data(), 40);
        EXPECT_TRUE (ring.holdsLast (l.data(), r.data(), 40));
        EXPECT_TRUE (ring.holdsLast (l.data() + 13, r.data() + 13, 27));
        EXPECT_TRUE (ring.holdsLast (l.data(), nullptr, 40));
        EXPECT_FALSE (ring.holdsLast (r.data(), l.data(), 40));
    }

    // Zeros of the other sign are other samples.
    std::fill (l.begin(), l.end(), 0.0f);
    ring.push (l.data(), nullptr, 40);
    l[17] = -0.0f;
    EXPECT_FALSE (ring.holdsLast (l.data(), nullptr, 40));
    l[17] = 0.0f;
    EXPECT_TRUE (ring.holdsLast (l.data(), l.data(), 40)) << "a mono push keeps the left for both";
    EXPECT_FALSE (ring.holdsLast (l.data(), nullptr, ring.size + 1));
}

TEST (LaneForms, TasteOutputSideFollowsOnlyWhenItWouldComputeTheSame)
{
    // The watch as the engine runs it (the output side following the input side when the track
    // leaves unchanged) against a watch whose two sides always compute.
    for (double rate : kRates)
    {
        vt::TasteWatch watch, plain;
        watch.prepare (rate);
        plain.prepare (rate);
        vt::Noise noise { 7 };
        std::vector<float> l, r, ol, orr;
        for (int round = 0; round < 60; ++round)
        {
            const int n = kLengths[(size_t) round % 6];
            const int channels = round % 11 == 5 ? 1 : round % 13 == 7 ? 0 : 2;
            l.resize ((size_t) n);
            r.resize ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                l[(size_t) i] = (float) (0.4 * noise.bipolar());
                r[(size_t) i] = round % 4 == 0 ? -0.0f : (float) (0.4 * noise.bipolar());
            }
            // The chain changes the track in some sub-blocks (once only its right channel,
            // once a zero's sign), and hands it through unchanged in the others.
            ol = l;
            orr = r;
            if (round % 5 == 1)
                for (auto& x : ol)
                    x *= 0.5f;
            if (round % 7 == 3)
                orr[(size_t) n / 2] += 0.25f;
            if (round % 9 == 4)
                ol[0] = ol[0] == 0.0f ? -ol[0] : ol[0];
            const bool same = std::memcmp (ol.data(), l.data(), sizeof (float) * (size_t) n) == 0
                           && (channels < 2 || std::memcmp (orr.data(), r.data(), sizeof (float) * (size_t) n) == 0);

            const float* inL = channels > 0 ? l.data() : nullptr;
            const float* inR = channels >= 2 ? r.data() : inL;
            watch.pushInput (inL, inR, channels, n);
            plain.input.pushPlain (inL, inR, channels, n, plain.getCoefficient());
            const float* outL = channels > 0 ? ol.data() : nullptr;
            const float* outR = channels >= 2 ? orr.data() : outL;
            watch.pushOutput (outL, outR, channels, n, same || channels == 0);
            plain.output.pushPlain (outL, outR, channels, n, plain.getCoefficient());

            SCOPED_TRACE (::testing::Message() << rate << " Hz, round " << round);
            ASSERT_TRUE (sameBits (watch.input.getEnergies(), plain.input.getEnergies()));
            ASSERT_TRUE (sameBits (watch.output.getEnergies(), plain.output.getEnergies()));
            ASSERT_TRUE (watch.output.sameStateAs (plain.output));
        }
    }
}

//==============================================================================
namespace
{
/** Two output stages, one in its settled forms and one plain, fed the same sub-blocks. */
struct OutputPair
{
    vt::OutputStage fast, plain;
    vt::DryRing dry;
    vt::InputPowerTrace trace;

    explicit OutputPair (double rate)
    {
        fast.prepare (rate);
        plain.prepare (rate);
        plain.settledForms = false;
        dry.prepare (std::max ((int) (0.5 * rate), 2000));
        trace.prepare();
    }

    ::testing::AssertionResult run (const std::vector<float>& inL, const std::vector<float>& inR,
                                    const std::vector<float>& wetL, const std::vector<float>& wetR, int channels,
                                    const vt::OutputSettings& settings, int latency, double riderGain = 1.0)
    {
        const int n = (int) inL.size();
        dry.push (inL.data(), channels >= 2 ? inR.data() : nullptr, n);
        trace.measure (inL.data(), inR.data(), channels, n, riderGain);
        std::vector<float> aL = wetL, aR = wetR, bL = wetL, bR = wetR;
        float* a[2] { aL.data(), aR.data() };
        float* b[2] { bL.data(), bR.data() };
        fast.process (a, channels, n, settings, dry, trace, latency);
        plain.process (b, channels, n, settings, dry, trace, latency);
        if (! sameBits (aL, bL) || ! sameBits (aR, bR))
            return ::testing::AssertionFailure() << "samples: " << sameBits (aL, bL).message() << sameBits (aR, bR).message();
        const std::vector<double> x { fast.matchGainNow(), fast.guardGainNow(), (double) fast.takeLowestGuard() };
        const std::vector<double> y { plain.matchGainNow(), plain.guardGainNow(), (double) plain.takeLowestGuard() };
        return sameBits (x, y);
    }
};
} // namespace

TEST (SettledForms, OutputStageMatchesThePlainSteps)
{
    // Each setting moves for a moment and comes back, with time enough between for the glides
    // to end (at their targets or stuck a step short), so the settled forms are left and taken
    // up again: the mix, the output gain (also below its floor), the low tilt, the phrase-move
    // level and the gain match, the latency, the rider's gain in the input power trace, and a
    // chain that changes the track in some blocks.
    const auto settingsAt = [] (int64_t at, double rate) {
        const double t = (double) at / rate;
        vt::OutputSettings s;
        // Each window is longer than the longest block, so no block steps over it.
        s.gainMatch = (t >= 0.9 && t < 1.1) || t >= 7.5; // the first right after the rider's gain moved the trace
        s.outMix = t >= 3.5 && t < 3.6 ? 0.5f : 1.0f;
        s.outGainDb = t >= 4.0 && t < 4.1 ? -3.0f : t >= 4.1 && t < 4.2 ? -30.0f : 0.0f;
        s.lowsDb = t >= 5.0 && t < 5.1 ? 2.0f : 0.0f;
        s.moveLevelDb = t >= 5.5 && t < 5.6 ? -1.5f : 0.0f;
        return s;
    };
    // Once with a chain that changes the track in two blocks of three, once with a chain at
    // rest (the track handed through unchanged, as at rest in the engine).
    for (bool changing : { true, false })
    for (const auto& s : signals())
        for (double rate : kRates)
            for (int channels = 1; channels <= 2; ++channels)
            {
                SCOPED_TRACE (::testing::Message() << s.name << " at " << rate << " Hz, " << channels << " channels"
                                                   << (changing ? ", changing chain" : ", chain at rest"));
                OutputPair pair (rate);
                std::vector<float> l, r;
                int64_t at = 0;
                for (int round = 0; at < (int64_t) (8.0 * rate); ++round)
                {
                    const int n = kLengths[(size_t) (round + channels) % 6];
                    fill (s, at, n, l, r);
                    std::vector<float> wl = l, wr = r;
                    if (changing && round % 3 != 0)
                        for (int i = 0; i < n; ++i)
                        {
                            wl[(size_t) i] = l[(size_t) i] * 1.3f;
                            wr[(size_t) i] = -r[(size_t) i];
                        }
                    const int latency = (at / 5000) % 4 == 3 ? 37 : 0;
                    const double riderGain = at >= (int64_t) (0.3 * rate) && at < (int64_t) (0.5 * rate) ? 0.7 : 1.0;
                    ASSERT_TRUE (pair.run (l, r, wl, wr, channels, settingsAt (at, rate), latency, riderGain))
                        << "at sample " << at << ", block " << n;
                    at += n;
                }
            }
}

TEST (SettledForms, GuardAtRestLetsNothingThroughThatThePlainGuardWouldChange)
{
    // Samples about the ceiling, non-finite ones, and a recovery: the idle guard must hand
    // every one of them to the full guard exactly when it would act.
    const float ceilingish[] { 0.9988f, std::nextafter (0.9988f, 1.0f), std::nextafter (0.9988f, 0.0f), -0.9988f,
                               std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::infinity(), 0.5f };
    for (float special : ceilingish)
        for (int n : kLengths)
            for (int where : { 0, n / 2, n - 1 })
            {
                OutputPair pair (48000.0);
                std::vector<float> l ((size_t) n, 0.25f), r ((size_t) n, -0.25f);
                vt::OutputSettings settings;
                for (int round = 0; round < 4; ++round)
                {
                    std::vector<float> wl = l, wr = r;
                    if (round == 1)
                        (where % 2 == 0 ? wl : wr)[(size_t) where] = special;
                    ASSERT_TRUE (pair.run (l, r, wl, wr, 2, settings, 0)) << special << " at " << where << " of " << n;
                }
            }
}

//==============================================================================
TEST (SettledForms, VolumeRiderMatchesThePlainForm)
{
    // The ride and the automatic gain come and go at odd places, the hand ride moves (also to
    // the fader's bottom), and the sub-blocks do not line up with the control steps.
    forEachCase ([] (const Signal& s, double rate, int first) {
        for (int channels = 1; channels <= 2; ++channels)
        {
            vt::RiderState fast, plain;
            fast.prepare (rate);
            plain.prepare (rate);
            plain.settledForms = false;
            std::vector<float> l, r;
            int64_t at = 0;
            const auto run = blockRun (first);
            for (int round = 0; round < 4 * (int) run.size(); ++round)
            {
                const int n = run[(size_t) round % run.size()];
                vt::RiderSettings settings;
                settings.volumeEffective = round % 8 >= 3;
                settings.autoOn = round % 5 != 1;
                settings.ride = round % 16 == 9 ? -30.0f : round % 6 == 4 ? -4.0f : 0.0f;
                settings.relearn = round == 11;
                settings.speed = (float) (round % 3);
                fast.applySettings (settings);
                plain.applySettings (settings);
                fill (s, at, n, l, r);
                std::vector<float> al = l, ar = r, bl = l, br = r, bloomA ((size_t) n), bloomB ((size_t) n);
                float* a[2] { al.data(), ar.data() };
                float* b[2] { bl.data(), br.data() };
                fast.process (a, channels, n, bloomA.data());
                plain.process (b, channels, n, bloomB.data());

                SCOPED_TRACE (::testing::Message() << channels << " channels, round " << round << ", block " << n);
                ASSERT_TRUE (sameBits (al, bl));
                ASSERT_TRUE (sameBits (ar, br));
                ASSERT_TRUE (sameBits (bloomA, bloomB));
                const std::vector<double> x { fast.slowPower, fast.fastPower, fast.learnedDb, fast.learnSeconds, fast.autoGainDb,
                                              fast.autoSmoothDb, fast.rideSmoothDb, (double) fast.totalDb, (double) fast.levelDb(),
                                              (double) fast.sampleCounter, fast.gated ? 1.0 : 0.0 };
                const std::vector<double> y { plain.slowPower, plain.fastPower, plain.learnedDb, plain.learnSeconds, plain.autoGainDb,
                                              plain.autoSmoothDb, plain.rideSmoothDb, (double) plain.totalDb, (double) plain.levelDb(),
                                              (double) plain.sampleCounter, plain.gated ? 1.0 : 0.0 };
                ASSERT_TRUE (sameBits (x, y));
                EXPECT_EQ (bitsOf (fast.levelDb()), bitsOf ((float) (10.0 * std::log10 (fast.slowPower + 1e-12))))
                    << "the level reading as if made afresh";
                at += n;
            }
        }
    });
}
