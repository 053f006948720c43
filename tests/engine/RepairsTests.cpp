// The repair steps on their own: the transform and the frames' overlap-add, declick's repair and
// its limits, dehum's notches and its choice of base, clean's whistle and deroom's tail.

#include "../modules/ModuleTestSignals.h"
#include "engine/stages/Repairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace vt;
using vt_test::Channels;

namespace
{
constexpr double kRate = 48000.0;

/** A few partials that move slowly, with a little noise: what a track's second difference looks
    like, with no partial near the mains hum or its harmonics. */
std::vector<float> music (int n, uint32_t seed = 7, bool moving = true)
{
    std::vector<float> x ((size_t) n);
    Noise noise { seed };
    const double partials[][2] = { { 110.0, 0.2 }, { 165.0, 0.1 }, { 275.0, 0.08 }, { 440.0, 0.06 }, { 1210.0, 0.02 } };
    for (int i = 0; i < n; ++i)
    {
        const double t = i / kRate;
        double v = 0.003 * noise.bipolar();
        for (const auto& p : partials)
            v += p[1] * (moving ? 0.8 + 0.2 * std::sin (kTwoPi * 0.7 * t) : 1.0) * std::sin (kTwoPi * p[0] * t);
        x[(size_t) i] = (float) v;
    }
    return x;
}

void runInBlocks (int n, int block, const std::function<void (int start, int len)>& f)
{
    for (int start = 0; start < n; start += block)
        f (start, std::min (block, n - start));
}
} // namespace

//==============================================================================
TEST (SpectralFrames, TransformOfImpulseAndExponential)
{
    auto frames = std::make_unique<SpectralFrames>();
    std::vector<std::array<double, 2>> data (1024);
    auto* d = reinterpret_cast<SpectralFrames::Complex*> (data.data());

    data[0] = { 1.0, 0.0 };
    frames->fft (d, false);
    for (const auto& v : data)
    {
        EXPECT_NEAR (v[0], 1.0, 1e-12);
        EXPECT_NEAR (v[1], 0.0, 1e-12);
    }
    frames->fft (d, true);
    EXPECT_NEAR (data[0][0], 1024.0, 1e-9);
    for (size_t i = 1; i < data.size(); ++i)
        EXPECT_NEAR (std::hypot (data[i][0], data[i][1]), 0.0, 1e-9);

    // exp(2 pi i 5 n / N) lands in bin 5 alone: the forward sign is negative.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = { std::cos (kTwoPi * 5.0 * (double) i / 1024.0), std::sin (kTwoPi * 5.0 * (double) i / 1024.0) };
    frames->fft (d, false);
    for (size_t k = 0; k < data.size(); ++k)
        EXPECT_NEAR (std::hypot (data[k][0], data[k][1]), k == 5 ? 1024.0 : 0.0, 1e-8) << "bin " << k;
}

TEST (SpectralFrames, OverlapAddGivesBackTheInputOneFrameLateAndScalesEachBinOnce)
{
    // DC, Nyquist and a sine: bins 0 and 512 are their own mirrors, so scaling them twice would
    // show as a wrong DC and Nyquist level.
    for (const double g : { 1.0, 0.5 })
    {
        auto frames = std::make_unique<SpectralFrames>();
        const int n = 8192;
        std::vector<float> in ((size_t) n), wet ((size_t) n);
        for (int i = 0; i < n; ++i)
            in[(size_t) i] = (float) (0.3 + 0.2 * (i % 2 ? -1.0 : 1.0) + 0.4 * std::sin (0.05 * i));
        std::vector<double> gains (SpectralFrames::kBins, g);
        for (int i = 0; i < n; ++i)
        {
            wet[(size_t) i] = (float) frames->exchange (0, in[(size_t) i], in[(size_t) i]).wet;
            if (frames->advance())
            {
                frames->analyse (0);
                frames->scale (gains.data());
                frames->synthesise (0);
            }
        }
        double worst = 0.0;
        for (int i = 0; i < n; ++i)
            worst = std::fmax (worst, std::fabs (wet[(size_t) i] - (i >= 1024 ? g * in[(size_t) (i - 1024)] : 0.0)));
        EXPECT_LE (worst, 1e-6) << "gain " << g;
    }
}

//==============================================================================
namespace
{
/** Declick on the music with one click of `width` samples at 30000: the error energy left
    around the click against the click's own energy (dB, negative is better), and whether the
    output is the clicked input, delayed, untouched. */
struct ClickResult
{
    double errorDb;
    bool untouched;
    int repaired;
};

ClickResult declickOne (int width, double amount = 1.0)
{
    const int n = 48000, at = 30000;
    const auto clean = music (n);
    auto clicked = clean;
    double clickEnergy = 0.0;
    for (int j = 0; j < width; ++j)
    {
        const double d = 0.4 * (j % 2 ? -1.0 : 1.0) * (1.0 - 0.5 * j / std::max (width, 1));
        clicked[(size_t) (at + j)] += (float) d;
        clickEnergy += d * d;
    }

    Declicker d;
    d.prepare (kRate);
    d.startActing();
    auto out = clicked;
    runInBlocks (n, 64, [&] (int start, int len) {
        float* ch[1] { out.data() + start };
        d.process (ch, 1, len, amount, true);
    });

    double error = 0.0;
    bool untouched = true;
    for (int i = 128; i < n; ++i)
    {
        const double e = out[(size_t) i] - clean[(size_t) (i - 128)];
        if (i - 128 >= at - 40 && i - 128 < at + width + 40)
            error += e * e;
        untouched = untouched && out[(size_t) i] == clicked[(size_t) (i - 128)];
    }
    return { 10.0 * std::log10 (error / clickEnergy + 1e-30), untouched, d.repaired() };
}
} // namespace

TEST (Declicker, RepairsClicksUpToTwelveSamplesAndLeavesWiderOnesAlone)
{
    for (const int width : { 1, 2, 5, 8, 12 })
    {
        const auto r = declickOne (width);
        EXPECT_LE (r.errorDb, -20.0) << "width " << width;
        EXPECT_EQ (r.repaired, 1) << "width " << width;
    }
    for (const int width : { 16, 24, 40 })
    {
        const auto r = declickOne (width);
        EXPECT_TRUE (r.untouched) << "width " << width;
        EXPECT_EQ (r.repaired, 0) << "width " << width;
    }

    // Amount 0: the delay alone.
    const auto off = declickOne (4, 0.0);
    EXPECT_TRUE (off.untouched);
    EXPECT_EQ (off.repaired, 0);
}

TEST (Declicker, MusicAloneIsPassedDelayedAndEachStartIsFresh)
{
    // Each start (the first after preparation, and one after it stopped) passes the track as it
    // comes until its ring holds the delay, crossfades to the delayed track over 10 ms, and from
    // then on is the track 128 samples late; both starts sound the same.
    const int n = 48000, fade = (int) (0.01 * kRate);
    const auto clean = music (n, 3);
    Declicker d;
    d.prepare (kRate);
    std::vector<float> firstRound;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        auto out = clean;
        std::vector<float> right (out.size(), 0.25f);
        runInBlocks (n, 100, [&] (int start, int len) {
            float* ch[2] { out.data() + start, right.data() + start };
            d.process (ch, 2, len, 1.0, true);
        });
        EXPECT_EQ (d.repaired(), 0);
        for (int i = 0; i < n; ++i)
        {
            if (i < 128 || i >= 128 + fade)
            {
                ASSERT_EQ (out[(size_t) i], i >= 128 ? clean[(size_t) (i - 128)] : clean[(size_t) i]) << "sample " << i;
                ASSERT_EQ (right[(size_t) i], 0.25f) << "sample " << i;
            }
            else
                ASSERT_LE (std::fabs (out[(size_t) i]),
                           std::fmax (std::fabs (clean[(size_t) i]), std::fabs (clean[(size_t) (i - 128)])) + 1e-6f);
        }
        if (round == 0)
            firstRound = out;
        else
            EXPECT_EQ (out, firstRound);

        // Off: it runs on until its delay has crossfaded out, then starts afresh.
        std::vector<float> tail (4096, 0.1f);
        float* ch[1] { tail.data() };
        d.process (ch, 1, (int) tail.size(), 1.0, false);
        EXPECT_EQ (tail.back(), 0.1f) << "out again, the track passes as it comes";
        d.process (nullptr, 0, 10, 1.0, false);
    }
}

//==============================================================================
namespace
{
/** Hum at `base` Hz with its first four harmonics, over the music. */
void addHum (std::vector<float>& x, double base, int from, int to)
{
    const double levels[] = { 0.05, 0.03, 0.015, 0.01 };
    for (int i = from; i < to; ++i)
        for (int h = 0; h < 4; ++h)
            x[(size_t) i] += (float) (levels[h] * std::sin (kTwoPi * base * (h + 1) * i / kRate));
}
} // namespace

TEST (Dehummer, NotchesFiftyHertzHumByFortyDecibelsWithinThreeSeconds)
{
    // Steady partials, so the levels measured over whole cycles do not leak into each other.
    const int n = (int) (6 * kRate);
    auto x = music (n, 7, false);
    addHum (x, 50.0, 0, n);
    const auto in = x;

    Dehummer d;
    d.prepare (kRate);
    runInBlocks (n, 512, [&] (int start, int len) {
        float* ch[1] { x.data() + start };
        d.process (ch, 1, len, 1.0);
    });
    EXPECT_EQ (d.base(), 50);
    EXPECT_NEAR (d.notchDb (1), -40.0, 0.01);
    EXPECT_NEAR (d.notchDb (2), -40.0, 0.01);
    EXPECT_NEAR (d.notchDb (3), -34.0, 0.01);

    // From 3.5 s on the fundamental and the second harmonic are 40 dB down; the music is not.
    const auto from = (size_t) (3.5 * kRate);
    for (const double hz : { 50.0, 100.0 })
    {
        const double drop = vt_test::db (vt_test::toneLevel (x, hz, kRate, from)
                                         / vt_test::toneLevel (in, hz, kRate, from));
        EXPECT_LE (drop, -36.0) << hz << " Hz";
    }
    // A partial half way between two harmonics passes (the notches are 1.5 Hz wide at -20 dB).
    EXPECT_NEAR (vt_test::db (vt_test::toneLevel (x, 275.0, kRate, from) / vt_test::toneLevel (in, 275.0, kRate, from)),
                 0.0, 1.0);
}

TEST (Dehummer, TheOtherBaseTakesOverOnlyAfterTwoEvaluationsInARow)
{
    // 50 Hz hum for 5 s, then 60 Hz hum: the base is judged once a second.
    const int seconds = 12, n = (int) (seconds * kRate);
    auto x = music (n);
    addHum (x, 50.0, 0, (int) (5 * kRate));
    addHum (x, 60.0, (int) (5 * kRate), n);

    Dehummer d;
    d.prepare (kRate);
    std::vector<int> bases;
    for (int s = 0; s < seconds; ++s)
    {
        runInBlocks ((int) kRate, 480, [&] (int start, int len) {
            float* ch[1] { x.data() + s * (int) kRate + start };
            d.process (ch, 1, len, 1.0);
        });
        bases.push_back (d.base());
    }
    // Seconds 1 and 2 hear 50 Hz steadily (hits 1, then 2: the first vote), second 3 switches.
    // After the change: the 50 Hz bank keeps its hits for two misses, so the 60 Hz bank wins its
    // first vote at the 8th evaluation and takes over at the 9th.
    const std::vector<int> expected { 60, 60, 50, 50, 50, 50, 50, 50, 60, 60, 60, 60 };
    EXPECT_EQ (bases, expected);
}

TEST (Dehummer, WithoutHumOrAmountItLeavesTheTrackUntouched)
{
    const int n = (int) (4 * kRate);
    for (const bool hum : { false, true })
    {
        auto x = music (n);
        if (hum)
            addHum (x, 60.0, 0, n);
        const auto in = x;
        Dehummer d;
        d.prepare (kRate);
        runInBlocks (n, 256, [&] (int start, int len) {
            float* ch[1] { x.data() + start };
            d.process (ch, 1, len, hum ? 0.0 : 1.0);
        });
        EXPECT_EQ (x, in) << (hum ? "hum at amount 0" : "no hum at amount 1");
    }
}

TEST (Dehummer, SwitchedOnItSoundsTheSameHoweverTheBlocksAtRestWereCut)
{
    // The detector listens while the ride is off, so a ride switched on finds the hum already
    // learnt: how the track was cut into blocks while it rested changes nothing of that. Then on
    // (in blocks of 64, as the notches move once a block), and off again.
    const int n = (int) (8 * kRate), rest = (int) (5 * kRate) + 13, on = (int) (2 * kRate);
    auto x = music (n);
    addHum (x, 50.0, 0, n);

    std::vector<float> reference;
    for (const int block : { 1, 37, 512, 1601 })
    {
        auto y = x;
        Dehummer d;
        d.prepare (kRate);
        const auto run = [&] (int from, int to, int size, double amount) {
            for (int start = from; start < to; start += size)
            {
                float* ch[1] { y.data() + start };
                d.process (ch, 1, std::min (size, to - start), amount);
            }
        };
        run (0, rest, block, 0.0);
        ASSERT_EQ (d.base(), 50);
        run (rest, rest + on, 64, 1.0);
        EXPECT_NEAR (d.notchDb (1), -40.0, 0.01) << "the notches came in";
        run (rest + on, n, 64, 0.0);

        const std::vector<float> after (y.begin() + rest, y.end());
        if (reference.empty())
            reference = after;
        else
            EXPECT_EQ (after, reference) << "blocks of " << block << " at rest";
    }
}

//==============================================================================
TEST (Cleaner, AtAmountZeroItIsTheInputDelayedAndItPullsAWhistleDown)
{
    const int n = (int) (3 * kRate);
    for (const double amount : { 0.0, 1.0 })
    {
        auto cleaner = std::make_unique<Cleaner>();
        cleaner->prepare (kRate);
        cleaner->startActing();
        Channels x (2, n);
        vt_test::noise (x[0], 5, 0.1);
        vt_test::noise (x[1], 6, 0.1);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                x[c][(size_t) i] += (float) (0.1 * std::sin (kTwoPi * 3000.0 * i / kRate));
        const auto in = x.data;
        vt_test::inBlocks (
            x, 64, [&] (float* const* ch, int nc, int len, int) { cleaner->process (ch, nc, len, amount, 1.0, true); });

        if (amount == 0.0)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (x[c][(size_t) i], i >= 1024 ? in[(size_t) c][(size_t) (i - 1024)] : 0.0f);
            continue;
        }
        const auto from = (size_t) kRate;
        const double whistle = vt_test::db (vt_test::toneLevel (x[0], 3000.0, kRate, from)
                                            / vt_test::toneLevel (in[0], 3000.0, kRate, from));
        const double rest = vt_test::db (vt_test::rms (x[0], from) / vt_test::rms (in[0], from));
        EXPECT_LE (whistle, -12.0);
        EXPECT_GE (rest, -6.0) << "the noise around it stays";
    }
}

TEST (DeRoom, LowersAReverberantTailAndKeepsTheDirectSound)
{
    // Bursts of noise, each followed by an exponential tail that falls 60 dB in 0.8 s.
    const int n = (int) (6 * kRate), period = (int) (1.5 * kRate), burst = (int) (0.1 * kRate);
    std::vector<float> x ((size_t) n);
    Noise noise { 9 };
    for (int i = 0; i < n; ++i)
    {
        const int t = i % period;
        const double level = t < burst ? 0.5 : 0.5 * std::pow (10.0, -3.0 * (t - burst) / (0.8 * kRate));
        x[(size_t) i] = (float) (level * noise.bipolar());
    }

    auto deroom = std::make_unique<DeRoom>();
    deroom->prepare (kRate);
    auto out = x;
    runInBlocks (n, 512, [&] (int start, int len) {
        float* ch[1] { out.data() + start };
        deroom->process (ch, 1, len, 1.0, 1, true);
    });

    // In the last two periods: the tail from 0.15 s to 0.6 s after the burst, and the burst.
    double tailIn = 0.0, tailOut = 0.0, burstIn = 0.0, burstOut = 0.0;
    for (int i = 2 * period; i < n - 1024; ++i)
    {
        const int t = i % period;
        const double a = x[(size_t) i], b = out[(size_t) (i + 1024)];
        if (t >= burst + (int) (0.15 * kRate) && t < burst + (int) (0.6 * kRate))
        {
            tailIn += a * a;
            tailOut += b * b;
        }
        else if (t >= (int) (0.02 * kRate) && t < burst)
        {
            burstIn += a * a;
            burstOut += b * b;
        }
    }
    EXPECT_LE (10.0 * std::log10 (tailOut / tailIn), -6.0);
    EXPECT_GE (10.0 * std::log10 (burstOut / burstIn), -3.0);
    EXPECT_LT (deroom->reductionDb(), 0.0);
}
