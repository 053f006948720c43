/*
 * Feeds synthetic sub-blocks through the output stage and checks the resulting samples and gain
 * readings against numbers worked out by hand. Most tests drive a rig that owns the stage, its
 * settings, the dry ring and the power trace, so stage state carries over from one run to the next
 * within a test. Two lambdas shape each run: one writes the input, the other stands in for the
 * effects and edits the same buffers in place. The phone check, the scope writer and the power
 * trace are called directly, without the rig's run. Expected values depend on the sample rate and
 * sub-block length set at the top.
 */
#include "engine/OutputStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
// At 48 kHz this is a thirtieth of a second, so 30 sub-blocks make one second and 300 make ten.
// The block counts in the tests are settling times based on that.
constexpr int kSub = 1600;

/** The end of the engine's sub-block, as the engine runs it: the dry ring and the input power
    trace are written from the track as it enters, then a "chain" changes it, then the output
    stage runs. */
struct OutputRig
{
    vt::OutputStage stage;
    vt::DryRing dry;
    vt::InputPowerTrace trace;
    vt::OutputSettings settings;
    int latency = 0;
    // Both buffers hold kSub samples, so a run may not ask for more. A shorter run leaves older
    // samples in the tail.
    std::vector<float> l = std::vector<float> (kSub), r = std::vector<float> (kSub);

    OutputRig()
    {
        stage.prepare (kRate);
        dry.prepare ((int) (0.5 * kRate));
        trace.prepare();
    }

    /** One sub-block: `fill` writes the input, `chain` is what the stages do to it. */
    template <typename Fill, typename Chain>
    void run (int n, Fill&& fill, Chain&& chain, int channels = 2)
    {
        // Called once per sample in rising order; the dry mix test relies on this to record its
        // input history.
        for (int i = 0; i < n; ++i)
            fill (i, l[(size_t) i], r[(size_t) i]);
        // Must come before the chain, which overwrites l and r in place; afterwards the untouched
        // input would be gone.
        dry.push (l.data(), channels > 1 ? r.data() : nullptr, n);
        trace.measure (l.data(), r.data(), channels, n, 1.0);
        float* ch[2] { l.data(), r.data() };
        chain (ch, n);
        stage.process (ch, channels, n, settings, dry, trace, latency);
    }

    void runSine (double amp, double gainOfChain, int blocks = 1, double hz = 1000.0)
    {
        for (int b = 0; b < blocks; ++b)
            run (kSub,
                 [&] (int i, float& a, float& c) { a = c = (float) (amp * std::sin (vt::kTwoPi * hz * (double) (clock + i) / kRate)); },
                 [&] (float* const* ch, int n) { for (int k = 0; k < 2; ++k) for (int i = 0; i < n; ++i) ch[k][i] *= (float) gainOfChain; });
        clock += kSub * blocks;
    }

    // Looks at the left channel only, over the whole buffer as the last run left it. All zeros
    // would give minus infinity.
    double peakDb() const
    {
        float p = 0;
        for (float x : l)
            p = std::max (p, std::fabs (x));
        return 20.0 * std::log10 (p);
    }

    int64_t clock = 0;
};
} // namespace

TEST (OutputStage, NeutralSettingsPassTheChainBitForBit)
{
    OutputRig rig;
    std::vector<float> expected;
    rig.run (kSub, [] (int i, float& a, float& c) { a = (float) std::sin (i * 0.01) * 0.7f; c = -a * 0.5f; },
             [&] (float* const* ch, int n) { expected.assign (ch[0], ch[0] + n); });
    EXPECT_EQ (rig.l, expected);
}

TEST (OutputStage, OutputGainIsLimitedToItsRange)
{
    struct Case
    {
        float outGainDb;
        double expectedDb;
    } cases[] { { -30.0f, -24.0 }, { -24.0f, -24.0 }, { 20.0f, 12.0 }, { -6.0f, -6.0 } };

    for (const auto& c : cases)
    {
        OutputRig rig;
        rig.settings.outGainDb = c.outGainDb;
        // An amplitude of 0.01 is -40 dB, so even +12 dB of gain peaks near -28 dB, far from full
        // scale. One second lets the gain settle, and adding 40 below leaves just the gain.
        rig.runSine (0.01, 1.0, 30);
        EXPECT_NEAR (rig.peakDb() + 40.0, c.expectedDb, 0.01) << c.outGainDb;
    }
}

TEST (OutputStage, GainMatchUndoesWhatTheChainAdds)
{
    struct Case
    {
        // The match is the inverse of the chain's gain, within limits: +6 dB gives about 0.501,
        // inside the 1% tolerance of 0.5, while +20 dB would need 0.1 and stops at 0.25.
        double chainDb, expectedMatch;
    } cases[] { { 6.0, 0.5 }, { 20.0, 0.25 }, { -6.0, 2.0 } };

    for (const auto& c : cases)
    {
        OutputRig rig;
        rig.settings.gainMatch = true;
        rig.runSine (0.1, std::pow (10.0, c.chainDb / 20.0), 300); // ten seconds
        EXPECT_NEAR (rig.stage.matchGainNow(), c.expectedMatch, c.expectedMatch * 0.01) << c.chainDb;
    }

    // Silence holds the gain instead of chasing a limit.
    OutputRig rig;
    rig.settings.gainMatch = true;
    rig.runSine (0.1, 2.0, 100);
    // Compared with itself after the silence rather than with 0.5, so the test does not depend on
    // the match having fully settled.
    const double held = rig.stage.matchGainNow();
    rig.runSine (0.0, 2.0, 100);
    EXPECT_NEAR (rig.stage.matchGainNow(), held, 1e-6);
}

TEST (OutputStage, DryMixIsTheInputDelayedByTheLatency)
{
    OutputRig rig;
    rig.settings.outMix = 0.0f;
    rig.settings.outGainDb = -6.0f;
    rig.latency = 1000;

    // Let the mix and gain glide, on a signal that tells the samples apart.
    std::vector<float> history;
    for (int b = 0; b < 40; ++b)
        rig.run (kSub, [&] (int, float& a, float& c) { a = c = (float) std::sin ((double) history.size() * 0.37) * 0.5f; history.push_back (a); },
                 [] (float* const* ch, int n) { for (int k = 0; k < 2; ++k) for (int i = 0; i < n; ++i) ch[k][i] = 0.9f; });

    const double g = std::pow (10.0, -6.0 / 20.0);
    // Start of the last sub-block: 64000 samples were recorded, so base is 62400 and output sample
    // 0 must equal input sample 61400 times the gain. The chain's constant 0.9 would show up if
    // any wet signal leaked in.
    const size_t base = history.size() - kSub;
    for (int i = 0; i < kSub; i += 97)
        ASSERT_NEAR (rig.l[(size_t) i], history[base + (size_t) i - 1000] * g, 1e-5) << i;
}

TEST (OutputStage, GuardCatchesOversAndRecovers)
{
    OutputRig rig;
    rig.run (100, [] (int i, float& a, float& c) { a = i == 10 ? 2.0f : 0.0f; c = 0.0f; }, [] (float* const*, int) {});
    // The guard acts on the offending sample itself: 2.0 times 0.4994 is 0.9988.
    EXPECT_FLOAT_EQ (rig.l[10], 0.9988f);
    // Samples 11 to 99 are 89 steps of release with a time constant of 3840 samples, which brings
    // the gain from 0.4994 to about 0.5109.
    EXPECT_NEAR (rig.stage.guardGainNow(), 0.4994 + (1.0 - 0.4994) * (1.0 - std::exp (-89.0 / (0.08 * kRate))), 1e-9);
    EXPECT_NEAR (rig.stage.takeLowestGuard(), 0.4994f, 1e-6);
    EXPECT_EQ (rig.stage.takeLowestGuard(), 1.0f) << "taking it resets it";

    // 80 ms release: after a second it is back at unity and passes the track untouched.
    for (int b = 0; b < 30; ++b)
        rig.run (kSub, [] (int, float& a, float& c) { a = c = 0.0f; }, [] (float* const*, int) {});
    // A plain exponential would still be about 2e-6 short of one here, more than EXPECT_FLOAT_EQ
    // accepts, so the gain has to come closer to unity than that.
    rig.run (kSub, [] (int i, float& a, float& c) { a = c = 0.25f * (float) std::sin (i * 0.1); }, [] (float* const*, int) {});
    EXPECT_FLOAT_EQ (rig.l[5], 0.25f * (float) std::sin (0.5));
}

TEST (OutputStage, NonFiniteSamplesBecomeSilenceAndTheStageRecovers)
{
    OutputRig rig;
    rig.settings.gainMatch = true;
    // Gain match and the shelf are both switched on because they carry state between samples,
    // where a single NaN could otherwise persist.
    rig.settings.lowsDb = 4.0f;
    rig.runSine (0.3, 1.0, 10);

    // The chain blows up: every output sample is infinite or not a number.
    rig.run (kSub, [] (int, float& a, float& c) { a = c = 0.1f; },
             [] (float* const* ch, int n) { for (int i = 0; i < n; ++i) { ch[0][i] = std::nanf (""); ch[1][i] = -INFINITY; } });
    for (int i = 0; i < kSub; ++i)
    {
        ASSERT_EQ (rig.l[(size_t) i], 0.0f);
        ASSERT_EQ (rig.r[(size_t) i], 0.0f);
    }

    rig.runSine (0.3, 1.0, 60);
    EXPECT_TRUE (std::isfinite (rig.stage.matchGainNow()));
    EXPECT_NEAR (rig.peakDb(), 20.0 * std::log10 (0.3), 1.0) << "the track sounds again";
}

TEST (OutputStage, LowsFaderGlidesBackAndThenBypasses)
{
    OutputRig rig;
    rig.settings.lowsDb = 6.0f;
    rig.runSine (0.1, 1.0, 12);
    EXPECT_DOUBLE_EQ (rig.stage.lowsDbNow(), 6.0);

    rig.settings.lowsDb = 0.0f;
    rig.runSine (0.1, 1.0, 1);
    // The fader moves 0.5 dB per sub-block: 12 sub-blocks reach 6 dB exactly, one more gives 5.5,
    // and the next 11 return to zero.
    EXPECT_DOUBLE_EQ (rig.stage.lowsDbNow(), 5.5);
    rig.runSine (0.1, 1.0, 11);
    EXPECT_NEAR (rig.stage.lowsDbNow(), 0.0, 1e-12);

    // Now bypassed: the next sub-block passes untouched.
    std::vector<float> expected;
    rig.run (kSub, [] (int i, float& a, float& c) { a = c = (float) std::sin (i * 0.02) * 0.3f; },
             [&] (float* const* ch, int n) { expected.assign (ch[0], ch[0] + n); });
    // Exact equality needs a real bypass, since a filter set to 0 dB could still change the last
    // bits.
    EXPECT_EQ (rig.l, expected);

    // The shelf lifts the lows and leaves the highs.
    OutputRig lifted;
    lifted.settings.lowsDb = 6.0f;
    // One period of 30 Hz is exactly 1600 samples, so the measured sub-block holds a full cycle
    // and its true peak.
    lifted.runSine (0.1, 1.0, 30, 30.0);
    EXPECT_NEAR (lifted.peakDb(), -20.0 + 6.0, 0.2);
    OutputRig highs;
    highs.settings.lowsDb = 6.0f;
    highs.runSine (0.1, 1.0, 30, 7919.0);
    EXPECT_NEAR (highs.peakDb(), -20.0, 0.2);
}

TEST (OutputStage, PhoneCheckIsMonoBandLimitedAndSoftClipped)
{
    OutputRig rig;
    float* ch[2] { rig.l.data(), rig.r.data() };

    auto peakOfTone = [&] (double hz, double amp, int channels)
    {
        // A fresh stage for each tone keeps filter state from one measurement out of the next.
        vt::OutputStage s;
        s.prepare (kRate);
        double peak = 0;
        for (int b = 0; b < 20; ++b)
        {
            for (int i = 0; i < kSub; ++i)
            {
                rig.l[(size_t) i] = (float) (amp * std::sin (vt::kTwoPi * hz * (b * kSub + i) / kRate));
                // The 99 in the mono case is a marker: if the right channel were read, the peak
                // would be far off.
                rig.r[(size_t) i] = channels > 1 ? -0.5f * rig.l[(size_t) i] : 99.0f;
            }
            s.phoneCheck (ch, channels, kSub);
            // Measures the last sub-block only, once the filters' onset has passed.
            if (b == 19)
                for (int i = 0; i < kSub; ++i)
                {
                    peak = std::max (peak, (double) std::fabs (rig.l[(size_t) i]));
                    if (channels > 1)
                    {
                        EXPECT_EQ (rig.l[(size_t) i], rig.r[(size_t) i]);
                    }
                }
        }
        return peak;
    };

    // peakOfTone's stereo input has R = -L / 2, so the mono sum is a quarter of L.
    EXPECT_LT (peakOfTone (60.0, 2.0, 2), 0.01) << "no lows through a small speaker";
    // 0.4 on the left becomes a mono sum of 0.1, and +5 dB lifts that to about 0.178.
    EXPECT_NEAR (peakOfTone (1800.0, 0.4, 2), 0.1 * std::pow (10.0, 5.0 / 20.0), 0.005) << "+5 dB of presence";
    EXPECT_LT (peakOfTone (1800.0, 40.0, 2), 1.0 / 1.4 + 1e-6) << "soft clipped";
    // Mono: the one channel stands in for both, so the sum is L itself; R is never read.
    EXPECT_NEAR (peakOfTone (1800.0, 0.1, 1), 0.1 * std::pow (10.0, 5.0 / 20.0), 0.005);
}

TEST (OutputStage, ScopeTakesEveryFourthPairOfAStereoOutput)
{
    auto ring = std::make_unique<vt::ScopeRing>();
    std::vector<float> l (10), r (10);
    for (int i = 0; i < 10; ++i)
    {
        l[(size_t) i] = (float) i;
        r[(size_t) i] = (float) -i;
    }

    // Ten samples give pairs 0, 4 and 8; the next call of five starts again at 0 and gives 0 and
    // 4, five pairs in total.
    vt::OutputStage::writeScope (*ring, l.data(), r.data(), 10);
    vt::OutputStage::writeScope (*ring, l.data(), r.data(), 5); // the phase restarts
    vt::OutputStage::writeScope (*ring, l.data(), nullptr, 10); // mono writes nothing

    ASSERT_EQ (ring->written(), 5);
    const float expected[] { 0, 4, 8, 0, 4 };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (ring->at (i).left, expected[i]);
        EXPECT_EQ (ring->at (i).right, -expected[i]);
    }
}

TEST (OutputStage, InputPowerTraceFillsAtMostItsCapacity)
{
    vt::InputPowerTrace trace;
    trace.prepare();
    std::vector<float> l (70000, 0.5f), r (70000, 0.25f);
    trace.measure (l.data(), r.data(), 2, 70000, 2.0);
    EXPECT_EQ (trace.fill, 65536);
    // Each value is the mean of the channels' squares times the gain squared: 4 * 0.3125 / 2 =
    // 0.625.
    EXPECT_DOUBLE_EQ (trace.values[100], 4.0 * (0.25 + 0.0625) / 2.0);

    // A new measurement replaces the old one instead of appending, so fill drops to 10. With one
    // channel the right pointer may be null and the value is simply 0.5 squared.
    trace.measure (l.data(), nullptr, 1, 10, 1.0);
    EXPECT_EQ (trace.fill, 10);
    EXPECT_DOUBLE_EQ (trace.values[3], 0.25);
}
