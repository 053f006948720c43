/*
 * Checks the small signal blocks and rings against values worked out by hand or against a slow
 * reference loop written inside the test. Filter sections are evaluated through their transfer
 * function or by running sines, and smoothers are compared with the exponential of their time
 * constant. The rings are written past their length, so that wrapping and the loss of old entries
 * show. The module mix is driven through a fixture whose module doubles its input, which makes
 * each blend of dry and wet a sum that can be done on paper. Each test builds its own state, so
 * their order does not matter.
 */
#include "engine/ModuleMix.h"
#include "engine/Rings.h"
#include "engine/stages/StageKit.h"
#include "modules/Blocks.h"

#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

namespace
{
// Evaluates the section's transfer function on the unit circle, so its gain is read without
// running a sample. At 0 Hz z is 1 and the result is |b0 + b1 + b2| / |1 + a1 + a2|; at half the
// rate z is -1. The leading 1 in the denominator means the coefficients are expected already
// divided by a0.
double magnitudeAt (const vt::BiquadCoefs& k, double hz, double fs)
{
    const auto z = std::polar (1.0, -vt::kTwoPi * hz / fs); // z^-1
    const auto num = k.b0 + k.b1 * z + k.b2 * z * z;
    const auto den = 1.0 + k.a1 * z + k.a2 * z * z;
    return std::abs (num / den);
}

// A gain of 0 would give minus infinity, so the callers ask only where a finite level is expected.
double gainDb (double linear) { return 20.0 * std::log10 (linear); }
} // namespace

TEST (Blocks, CookbookSectionsHaveTheirGainsWhereTheyShould)
{
    const double fs = 48000.0;
    // In the cookbook formulas A is 10^(dB / 40), the square root of the linear gain: about 1.41
    // for 6 dB. A peak or shelf reaches A squared, which is the full 6 dB expected below.
    const double a6 = vt::rbj::gainToA (6.0);

    // Most cases sit at DC, Nyquist or the design frequency, where the bilinear design meets its
    // analogue model exactly, hence the tight tolerance of 0.01 dB. With a Q of 1/sqrt(2) the
    // low-pass has a gain of 1/sqrt(2) at its corner, which is -3.0103 dB.
    struct Case
    {
        const char* name;
        vt::BiquadCoefs k;
        double hz, expectedDb;
    } cases[] {
        { "low-pass passes DC", vt::rbj::lowPass (1000.0, 0.707, fs), 0.0, 0.0 },
        { "low-pass at its corner", vt::rbj::lowPass (1000.0, 0.7071067811865476, fs), 1000.0, -3.0103 },
        { "high-pass passes Nyquist", vt::rbj::highPass (1000.0, 0.707, fs), 24000.0, 0.0 },
        { "band-pass peaks at 0 dB", vt::rbj::bandPass (2000.0, 2.0, fs), 2000.0, 0.0 },
        { "peaking at its centre", vt::rbj::peaking (1800.0, 1.2, a6, fs), 1800.0, 6.0 },
        { "low shelf at DC", vt::rbj::lowShelf (150.0, 0.707, a6, fs), 0.0, 6.0 },
        { "low shelf far above", vt::rbj::lowShelf (150.0, 0.707, a6, fs), 20000.0, 0.0 },
        { "high shelf at Nyquist", vt::rbj::highShelf (5000.0, 0.707, a6, fs), 24000.0, 6.0 },
        { "high shelf at DC", vt::rbj::highShelf (5000.0, 0.707, a6, fs), 0.0, 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (gainDb (magnitudeAt (c.k, c.hz, fs)), c.expectedDb, 0.01) << c.name;
}

TEST (Blocks, TransposedFormMatchesTheDifferenceEquation)
{
    const auto k = vt::rbj::peaking (700.0, 0.9, vt::rbj::gainToA (-4.0), 44100.0);
    vt::BiquadState z;
    // The last two inputs and outputs of the reference. The form under test keeps its own state in
    // z, so the two paths share only the coefficients and the input.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    vt::Noise noise { 1234 };

    for (int i = 0; i < 2000; ++i)
    {
        const double x = noise.bipolar();
        const double direct = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
        const double y = z.process (k, x);
        ASSERT_NEAR (y, direct, 1e-12);
        // The older value must be taken before the newer one is replaced. The history gets the
        // reference's own output, not y, so an error in the tested form cannot creep into the
        // reference and hide itself.
        x2 = x1; x1 = x; y2 = y1; y1 = direct;
    }
}

TEST (Blocks, StateVariableFilterSplitsTheBand)
{
    const double fs = 48000.0;
    const auto c = vt::TptSvf::Coefs::make (1000.0, 0.7071067811865476, fs, 0.45);

    auto response = [&] (double hz)
    {
        // A fresh filter for each frequency, so no ringing from the previous one reaches the
        // peaks.
        vt::TptSvf f;
        double peakLow = 0, peakHigh = 0;
        for (int i = 0; i < 20000; ++i)
        {
            const auto o = f.process (c, std::sin (vt::kTwoPi * hz * i / fs));
            // The first 10001 samples are left out so that the start-up transient has died away.
            // The rest still holds about ten periods at 50 Hz, enough for the largest sample to
            // stand for the amplitude.
            if (i > 10000)
            {
                peakLow = std::max (peakLow, std::fabs (o.low));
                peakHigh = std::max (peakHigh, std::fabs (o.high));
            }
        }
        return std::pair { peakLow, peakHigh };
    };

    const auto low = response (50.0), corner = response (1000.0), high = response (15000.0);
    EXPECT_NEAR (low.first, 1.0, 0.01);
    EXPECT_LT (low.second, 0.01);
    EXPECT_NEAR (gainDb (corner.first), -3.01, 0.05);
    EXPECT_NEAR (gainDb (corner.second), -3.01, 0.05);
    EXPECT_NEAR (high.second, 1.0, 0.01);

    // The ceiling keeps the cutoff below Nyquist however high it is asked to go.
    const auto capped = vt::TptSvf::Coefs::make (40000.0, 0.7, fs, 0.45);
    // g is tan (pi * cutoff / rate). 40000 Hz at 48 kHz is a ratio of 0.833, whose tangent is
    // negative (-0.577); held at 0.45 of the rate, g is about 6.31.
    EXPECT_NEAR (capped.g, std::tan (vt::kPi * 0.45), 1e-12);
}

TEST (Blocks, AmountSmootherGlidesAndSnapsToIdle)
{
    vt::AmountSmoother s;
    s.prepare (48000.0);

    for (int i = 0; i < 960; ++i) // one time constant
        s.next (1.0);
    EXPECT_NEAR (s.s, 1.0 - std::exp (-1.0), 1e-3);

    int samplesToIdle = 0;
    // Ends only because the smoother jumps to exactly 0 near the end; the expected time is about
    // 11.05 time constants, or 0.221 s.
    while (s.next (0.0) > 0.0)
        ++samplesToIdle;
    EXPECT_TRUE (vt::isIdle (0.0, s.s));
    // ln(0.63 / 0.00001) time constants of 20 ms, then the snap.
    EXPECT_NEAR (samplesToIdle / 48000.0, 0.02 * std::log (0.632 / 0.00001), 0.002);

    vt::EngageFader f;
    f.prepare (48000.0);
    for (int i = 0; i < 960; ++i)
        f.next (0.25); // any amount above 0 engages fully
    // A fader that glided towards the amount itself would be at 0.25 * 0.632 = 0.158 here.
    EXPECT_NEAR (f.s, 1.0 - std::exp (-1.0), 1e-3);
}

TEST (Blocks, AmountGlideLandsOnTheAmountAndItsCoefficientsFollowEverySixteenthSample)
{
    // A settled module sounds exactly as it does at its amount only if the glide lands on it
    // bit for bit; and its coefficients are remade on the same samples in any block length only
    // if the key counts samples, not calls.
    vt::AmountGlide glide;
    glide.prepare (48000.0);
    vt::GlideKey key;
    std::vector<int> made;
    int landed = -1;
    for (int i = 0; i < 24000; ++i)
    {
        const double a = glide.next (0.6);
        if (key.due (a))
            made.push_back (i);
        if (i == 959) // one 20 ms time constant
        {
            EXPECT_NEAR (a, 0.6 * (1.0 - std::exp (-1.0)), 1e-3);
        }
        // The exact comparison is intended: a glide that only came close to 0.6 would leave landed
        // at -1 and fail below.
        if (landed < 0 && a == 0.6)
            landed = i;
    }
    ASSERT_GT (landed, 0);
    EXPECT_LT (landed / 48000.0, 0.35) << "lands within a third of a second";
    EXPECT_EQ (glide.s, 0.6);
    ASSERT_FALSE (made.empty());
    EXPECT_EQ (made.front(), 0);
    for (const int i : made)
        EXPECT_EQ (i % 16, 0) << i;
    EXPECT_LE (made.back(), landed + 16) << "nothing is remade once it has landed";
    // Together with the multiple-of-16 check this rules out gaps: if the last entry is 32, there
    // must be three entries, 0, 16 and 32.
    EXPECT_EQ ((int) made.size(), made.back() / 16 + 1) << "remade on every 16th sample while it moves";

    // From rest, a fresh key makes them at once again.
    key.reset();
    // After a reset the first call answers true although the amount has not moved; the second has
    // nothing new to report.
    EXPECT_TRUE (key.due (0.6));
    EXPECT_FALSE (key.due (0.6));
}

TEST (Blocks, BeatClockFollowsTheSongPositionOrRunsFree)
{
    vt::BeatClock clock;
    const double fs = 48000.0, bpm = 120.0;

    clock.begin (8.0, 4.0, bpm, 0.25, fs);
    EXPECT_DOUBLE_EQ (clock.phase, 0.0);

    clock.begin (9.0, 4.0, bpm, 0.25, fs);
    // One beat past a multiple of the 4-beat cycle: 9 mod 4 = 1, a quarter of the way round.
    EXPECT_DOUBLE_EQ (clock.phase, 0.25);

    // 24000 samples at 120 bpm are one beat: a quarter of a 4-beat cycle.
    clock.end (24000);
    EXPECT_NEAR (clock.phase, 0.5, 1e-9);

    // A negative position means the song gives none, so the phase carries on from where end() left
    // it.
    clock.begin (-1.0, 4.0, bpm, 0.25, fs);
    EXPECT_NEAR (clock.phase, 0.5, 1e-9);
    EXPECT_NEAR (clock.cycleAt (48000 * 2), 0.5, 1e-9); // a whole cycle later, wrapped

    // The module's minimum cycle limits the step.
    clock.begin (-1.0, 0.01, bpm, 0.25, fs);
    // The cycle of 0.01 beats is raised to 0.25. Two beats a second then make 8 cycles a second, a
    // step of 8 / 48000 per sample.
    EXPECT_DOUBLE_EQ (clock.step, bpm / 60.0 / 0.25 / fs);
}

TEST (Blocks, NoiseAndRingReads)
{
    vt::Noise a { 22222 }, b { 22222 };
    double sum = 0;
    for (int i = 0; i < 100000; ++i)
    {
        const double u = a.next();
        ASSERT_GE (u, 0.0);
        ASSERT_LT (u, 1.0);
        ASSERT_EQ (u, b.next());
        sum += u;
    }
    // The mean of 100000 uniform values strays by about 0.0009, so 0.01 is a wide margin, and the
    // fixed seed makes each run alike.
    EXPECT_NEAR (sum / 100000.0, 0.5, 0.01);

    std::vector<float> ring (16);
    // Each entry holds its own index, so an interpolated read returns the position it was read
    // from.
    for (int i = 0; i < 16; ++i)
        ring[(size_t) i] = (float) i;

    // Write index 5: a delay of 2.5 lands between entries 2 and 3; wrapping back past 0 works.
    EXPECT_DOUBLE_EQ (vt::ringRead (ring.data(), 15u, 5u, 2.5), 2.5);
    // 1 - 3.25 = -2.25, which wraps to 13.75 in 16 slots. ringRead gets the mask 15, ringReadMod
    // the length 16.
    EXPECT_DOUBLE_EQ (vt::ringRead (ring.data(), 15u, 1u, 3.25), 13.75);
    EXPECT_DOUBLE_EQ (vt::ringReadMod (ring.data(), 16, 1, 3.25), 13.75);
}

TEST (Blocks, BlockWritesIntoARingLeaveWhatSampleBySampleWritesLeave)
{
    // Rings of 8 and of 12 slots, written from every start slot by runs shorter than the ring,
    // as long as it, longer, and many times longer (only the newest samples stay).
    for (const int length : { 8, 12 })
        for (int start = 0; start < length; ++start)
            for (const int n : { 0, 1, 3, length - start, length, length + 1, 3 * length + 5 })
            {
                SCOPED_TRACE ("length " + std::to_string (length) + ", start " + std::to_string (start) + ", n "
                              + std::to_string (n));
                // Source values start at 1 and the slots at -1, so a slot that should have stayed
                // untouched shows up.
                std::vector<float> src ((size_t) n), expected ((size_t) length, -1.0f);
                for (int i = 0; i < n; ++i)
                    src[(size_t) i] = (float) (i + 1);
                int w = start;
                for (int i = 0; i < n; ++i)
                {
                    expected[(size_t) w] = src[(size_t) i];
                    w = (w + 1) % length;
                }

                std::vector<float> copied ((size_t) length, -1.0f), made ((size_t) length, -1.0f);
                // The returned index is the next slot to write: 3 samples from slot 6 of 8 fill 6,
                // 7 and 0 and return 1. With 29 samples from slot 0 only the values 22 to 29 stay,
                // and the index ends at 5.
                EXPECT_EQ (vt::writeRing (copied.data(), length, start, src.data(), n), w);
                EXPECT_EQ (vt::writeRingBy (made.data(), length, start, n, [&] (int i) { return src[(size_t) i]; }), w);
                EXPECT_EQ (copied, expected);
                EXPECT_EQ (made, expected);
            }

    // The stage ring: both channels recorded, the index moved on, also without channels.
    vt::StageRing ring;
    ring.prepare (0.001, 48000.0); // its smallest size, 1024 slots
    const int length = (int) ring.mask + 1;
    std::vector<float> left (2500), right (2500);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = (float) i, right[i] = -(float) i;
    ring.write = 1000;
    const float* both[2] { left.data(), right.data() };
    ring.record (both, 2, 2500);
    // 3500 mod 1024 = 428: the run goes round the ring more than twice.
    EXPECT_EQ ((int) ring.write, (1000 + 2500) % length);
    // Read after the index moved on, the newest sample is one behind it.
    for (int back = 0; back + 3 < length; ++back)
    {
        EXPECT_EQ (ring.read (0, back + 1), (double) (2499 - back));
        EXPECT_EQ (ring.read (1, back + 1), -(double) (2499 - back));
    }
    ring.record (both, 0, 30);
    EXPECT_EQ ((int) ring.write, (1000 + 2530) % length);
}

TEST (Blocks, AmountKeyAsksForCoefficientsOnlyOnARealMove)
{
    vt::AmountKey key;
    EXPECT_TRUE (key.changed (0.0));
    EXPECT_FALSE (key.changed (0.0009));
    // The move is measured from the last accepted amount, 0. Had the refused 0.0009 become the
    // reference, 0.0011 would be a move of only 0.0002 and be refused too.
    EXPECT_TRUE (key.changed (0.0011));
    key.reset();
    EXPECT_TRUE (key.changed (0.0011));
}

//==============================================================================
TEST (Rings, TraceRingKeepsTheNewestPoints)
{
    auto ring = std::make_unique<vt::TraceRing>();
    for (int p = 0; p < 1000; ++p)
    {
        // next() hands out the slot to fill and advance() then counts it as written, so the point
        // has to be complete before advance().
        auto& point = ring->next();
        point.fill ((float) p);
        ring->advance();
    }

    EXPECT_EQ (ring->written(), 1000);
    // With 512 slots, point 488 is the oldest one left; point 1000 would be the next to take its
    // slot.
    EXPECT_EQ (ring->entries[488][0], 1000.0f - 512.0f);
    EXPECT_EQ (ring->at (999)[5], 999.0f);

    const auto span = ring->newestSince (990, 512);
    EXPECT_EQ (span.first, 990);
    EXPECT_EQ (span.count, 10);

    const auto late = ring->newestSince (0, 511);
    // A reader that fell far behind gets the newest 511 points, 489 to 999, and skips the older
    // ones.
    EXPECT_EQ (late.first, 1000 - 511);
    EXPECT_EQ (late.count, 511);

    auto fresh = std::make_unique<vt::TraceRing>();
    EXPECT_EQ (fresh->newestSince (0, 512).count, 0);
}

TEST (Rings, CountWrapsWithoutLosingItsPlace)
{
    auto ring = std::make_unique<vt::ScopeRing>();
    ring->count.store (std::numeric_limits<int32_t>::max());
    ring->next() = { 1.0f, 2.0f };
    ring->advance();
    EXPECT_EQ (ring->written(), std::numeric_limits<int32_t>::min());
    // The entry was written under the largest count, so it must still be found there after the
    // count has wrapped to the smallest.
    EXPECT_EQ (ring->at (std::numeric_limits<int32_t>::max()).right, 2.0f);
    EXPECT_EQ (vt::ScopeRing::slotOf (std::numeric_limits<int32_t>::min()), 0);

    const auto span = ring->newestSince (std::numeric_limits<int32_t>::max(), 256);
    // The distance is taken modulo 2^32: from the largest count to the smallest is one step, not a
    // huge negative number.
    EXPECT_EQ (span.count, 1);
    EXPECT_EQ (span.first, std::numeric_limits<int32_t>::max());
}

//==============================================================================
namespace
{
// ch and scratch point into this object's own vectors, which are declared before them and must not
// be resized. A copy of the fixture would still point at the buffers of the first one.
struct MixFixture
{
    static constexpr int n = 100;
    std::vector<float> l = std::vector<float> (n, 0.5f), r = std::vector<float> (n, -0.25f);
    std::vector<float> dryL = std::vector<float> (n), dryR = std::vector<float> (n);
    float* ch[2] { l.data(), r.data() };
    vt::MixScratch scratch { { dryL.data(), dryR.data() }, n };
    // The mix reached at the end of the last run; the stage reads it as the start of the next ramp
    // and writes it back.
    float prevMix = 1.0f;
    int calls = 0;
    double lastAmount = -1;

    // A module that doubles what it hears.
    void run (bool effective, float mix, vt::GainRamp group = {})
    {
        vt::runModuleStage (ch, 2, n, effective, 0.7, vt::MixSlot { mix, &prevMix }, scratch, group,
                            [this] (float* const* c, int numCh, int len, double amount)
                            {
                                ++calls;
                                lastAmount = amount;
                                for (int k = 0; k < numCh; ++k)
                                    for (int i = 0; i < len; ++i)
                                        c[k][i] *= 2.0f;
                            });
    }

    // Run works in place, so the input has to be laid out again before each run. prevMix and the
    // call count are kept, so consecutive runs behave like consecutive sub-blocks; 123 marks a dry
    // buffer nobody wrote to.
    void reset()
    {
        std::fill (l.begin(), l.end(), 0.5f);
        std::fill (r.begin(), r.end(), -0.25f);
        std::fill (dryL.begin(), dryL.end(), 123.0f);
    }
};
} // namespace

TEST (ModuleMix, FullMixRunsTheModuleDirectly)
{
    MixFixture f;
    f.reset();
    f.run (true, 1.0f);
    f.reset();
    f.run (true, 1.0f);

    EXPECT_EQ (f.calls, 2);
    EXPECT_EQ (f.lastAmount, 0.7);
    EXPECT_EQ (f.l[50], 1.0f);
    EXPECT_EQ (f.dryL[0], 123.0f) << "no dry copy is made at a full mix";
}

TEST (ModuleMix, MixMovesLinearlyAcrossOneSubBlockThenHolds)
{
    MixFixture f;
    f.reset();
    f.run (true, 0.5f);

    // dry 0.5, wet 1.0: out = 0.5 + 0.5 * m, m from 1 at the first sample to 0.5 at the last.
    EXPECT_FLOAT_EQ (f.l[0], 1.0f);
    EXPECT_FLOAT_EQ (f.l[99], 0.75f);
    // Sample 33 is a third of the way along: m = 0.8333, so the output is 0.9167.
    EXPECT_NEAR (f.l[33], 0.5 + 0.5 * (1.0 - 0.5 * 33.0 / 99.0), 1e-6);
    EXPECT_NEAR (f.r[99], -0.375, 1e-6);
    EXPECT_EQ (f.prevMix, 0.5f);

    f.reset();
    f.run (true, 0.5f);
    EXPECT_FLOAT_EQ (f.l[0], 0.75f);
    EXPECT_FLOAT_EQ (f.l[99], 0.75f);
}

TEST (ModuleMix, RideOffRunsAtZeroAmountAndForgetsTheMix)
{
    MixFixture f;
    f.reset();
    f.run (true, 0.3f);
    ASSERT_EQ (f.prevMix, 0.3f);

    f.reset();
    f.run (false, 0.3f);
    EXPECT_EQ (f.calls, 2) << "a module whose ride is off still runs, so its tail can ring out";
    EXPECT_EQ (f.lastAmount, 0.0);
    EXPECT_EQ (f.prevMix, 1.0f);
    // Blended at 0.3 it would be 0.65.
    EXPECT_EQ (f.l[10], 1.0f) << "its output is not blended";
}

TEST (ModuleMix, GroupGainScalesOnlyWhatTheModuleAdds)
{
    MixFixture f;
    f.reset();
    f.run (true, 1.0f, { 0.5, 0.5 });
    // dry 0.5, wet 1.0, group 0.5: 0.75.
    EXPECT_FLOAT_EQ (f.l[40], 0.75f);

    // A sub-block too long for the dry copy runs the module directly.
    MixFixture g;
    g.scratch.capacity = 10;
    g.reset();
    g.run (true, 0.5f);
    // The requested mix of 0.5 is passed over here: a blend would give about 0.9 at this sample.
    EXPECT_EQ (g.l[40], 1.0f);
}

TEST (ModuleMix, SpaceFaderRampsOverTwentyFiveMilliseconds)
{
    vt::SpaceFader fader;
    fader.prepare (48000.0);
    EXPECT_TRUE (fader.advance (0.0f, 1600).unity());

    // -6 dB over 1200 samples: 1600-sample sub-blocks reach it in the first one.
    auto r = fader.advance (-6.0f, 600);
    EXPECT_DOUBLE_EQ (r.start, 1.0);
    // The ramp is linear in gain, not in dB: halfway from 1 to 0.5012 is 0.7506.
    EXPECT_NEAR (r.end, 1.0 + (std::pow (10.0, -6.0 / 20.0) - 1.0) * 0.5, 1e-12);
    r = fader.advance (-6.0f, 1600);
    EXPECT_DOUBLE_EQ (r.end, std::pow (10.0, -6.0 / 20.0));
    r = fader.advance (-6.0f, 1600);
    EXPECT_DOUBLE_EQ (r.start, r.end);
}
