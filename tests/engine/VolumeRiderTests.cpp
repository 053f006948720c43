#include "engine/stages/VolumeRider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSub = 1600;

/** A rider fed white noise of a chosen level, sub-block by sub-block, with the block settings
    applied before each. Keeps the last sub-block's input and output so tests can compare them. */
struct RiderRig
{
    vt::RiderState rider;
    vt::RiderSettings settings;
    vt::Noise noise { 4242 };
    std::vector<float> in = std::vector<float> (kSub), l = std::vector<float> (kSub), r = std::vector<float> (kSub);

    RiderRig()
    {
        settings.volumeEffective = true;
        rider.prepare (kRate);
    }

    /** Runs the given seconds of noise with peak amplitude `amp` (0 for digital silence). */
    void run (double seconds, double amp)
    {
        const int blocks = (int) std::lround (seconds * kRate / kSub);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < kSub; ++i)
                in[(size_t) i] = (float) (amp * noise.bipolar());
            l = in;
            r = in;
            float* ch[2] { l.data(), r.data() };
            rider.applySettings (settings);
            settings.relearn = false;
            rider.process (ch, 2, kSub);
        }
    }

    /** The gain applied to the last sample, in dB. */
    double lastGainDb() const
    {
        for (int i = kSub - 1; i >= 0; --i)
            if (std::fabs (in[(size_t) i]) > 1e-3)
                return 20.0 * std::log10 (std::fabs (l[(size_t) i] / in[(size_t) i]));
        return 0.0;
    }
};
} // namespace

TEST (VolumeRider, CorrectionLaw)
{
    struct Case
    {
        double deviation, range, expected;
    } cases[] {
        { 1.0, 4.0, 1.0 / 3.0 },   // small deviations are corrected less than in full
        { -1.0, 4.0, -1.0 / 3.0 },
        { 1.5, 4.0, 0.75 },        // the two pieces meet here
        { 1.4999999, 4.0, 0.75 },
        { 3.0, 4.0, 2.25 },
        { 10.0, 4.0, 4.0 },        // 9.25 dB asked, the range allows 4
        { 10.0, 12.0, 9.25 },
        { -10.0, 4.0, -4.0 },
        { 5.0, 0.0, 0.0 },
        { 0.0, 4.0, 0.0 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (vt::RiderState::correctionDb (c.deviation, c.range), c.expected, 1e-6)
            << "deviation " << c.deviation << " range " << c.range;
}

TEST (VolumeRider, RideOffPassesTheTrackUnchanged)
{
    RiderRig rig;
    rig.settings.ride = -6.0f;
    rig.run (1.0, 0.3);
    ASSERT_NEAR (rig.lastGainDb(), -6.0, 0.001);

    rig.settings.volumeEffective = false;
    rig.run (0.5, 0.3);
    EXPECT_EQ (rig.l, rig.in) << "once the glide to 0 dB is over the samples pass bit for bit";
    EXPECT_NEAR (rig.rider.totalDb, 0.0f, 1e-12f);
    EXPECT_GT (rig.rider.levelDb(), -30.0f) << "the detector keeps running";
}

TEST (VolumeRider, HandRideSettlesExactlyAndTheBottomIsSilence)
{
    RiderRig rig;
    rig.settings.ride = -6.0f;
    rig.run (0.5, 0.5);
    EXPECT_NEAR (rig.lastGainDb(), -6.0, 1e-4);
    EXPECT_EQ (rig.rider.totalDb, -6.0f);

    rig.settings.ride = -29.9f;
    rig.run (0.5, 0.5);
    EXPECT_NEAR (rig.lastGainDb(), -29.9, 1e-3) << "just above the bottom there is no fade";

    rig.settings.ride = -30.0f;
    rig.run (0.5, 0.5);
    EXPECT_NEAR (rig.rider.rideSmoothDb, -42.0, 1e-6);
    for (float x : rig.l)
        ASSERT_EQ (x, 0.0f);
}

TEST (VolumeRider, AutomaticGainSteersTowardsTheLearnedLevelWithinItsRange)
{
    RiderRig rig;
    rig.settings.autoOn = true;
    rig.settings.range = 4.0f;
    rig.run (4.0, 0.3);
    EXPECT_TRUE (rig.rider.learned());
    EXPECT_NEAR (rig.lastGainDb(), 0.0, 0.1) << "a steady track is left alone";
    const double learned = rig.rider.learnedDb;

    // 10 dB quieter: 9.25 dB of correction wanted, the range gives 4.
    rig.run (3.0, 0.3 * std::pow (10.0, -10.0 / 20.0));
    EXPECT_FALSE (rig.rider.gated);
    EXPECT_NEAR (rig.rider.autoGainDb, 4.0, 0.02);
    EXPECT_NEAR (rig.lastGainDb(), 4.0, 0.05);
    EXPECT_LT (rig.rider.learnedDb, learned) << "the learned level slowly follows";

    // Louder by 10 dB over the start: the gain turns down to the range's limit.
    rig.run (3.0, 0.3 * std::pow (10.0, 10.0 / 20.0));
    EXPECT_NEAR (rig.lastGainDb(), -4.0, 0.05);

    RiderRig none;
    none.settings.autoOn = true;
    none.settings.range = 0.0f;
    none.run (3.0, 0.3);
    none.run (2.0, 0.03);
    EXPECT_EQ (none.rider.autoGainDb, 0.0);
    EXPECT_EQ (none.l, none.in) << "no range: the automatic gain stays at 0 dB";
}

TEST (VolumeRider, SilenceHoldsAndTheGateOpensFromTheFastDetector)
{
    RiderRig rig;
    rig.settings.autoOn = true;
    rig.run (3.0, 0.3);
    rig.run (1.0, 0.3 * std::pow (10.0, -6.0 / 20.0));
    ASSERT_GT (rig.rider.autoGainDb, 1.0);

    // Once the fast detector has fallen below -60 dB everything holds.
    rig.run (0.5, 0.0);
    ASSERT_TRUE (rig.rider.gated);
    const double learned = rig.rider.learnedDb, seconds = rig.rider.learnSeconds, gain = rig.rider.autoGainDb;
    rig.run (2.0, 0.0);
    EXPECT_TRUE (rig.rider.gated);
    EXPECT_EQ (rig.rider.learnedDb, learned);
    EXPECT_EQ (rig.rider.learnSeconds, seconds) << "silence does not count as learning";
    EXPECT_EQ (rig.rider.autoGainDb, gain);

    // A track far below its learned level also holds the gate.
    rig.run (1.0, 0.3 * std::pow (10.0, -30.0 / 20.0));
    EXPECT_TRUE (rig.rider.gated);
    EXPECT_EQ (rig.rider.learnedDb, learned);

    // When it returns, the first open control step starts the slow detector from the fast one
    // rather than from the quiet stretch. Sub-blocks of 1600 keep the control steps on every
    // 32nd sample of a sub-block, so 32 samples end exactly on one.
    std::vector<float> a (32), b (32);
    for (int i = 0; i < 32; ++i)
        a[(size_t) i] = b[(size_t) i] = (float) (0.5 * rig.noise.bipolar());
    float* ch[2] { a.data(), b.data() };
    rig.rider.applySettings (rig.settings);
    rig.rider.process (ch, 2, 32);
    EXPECT_FALSE (rig.rider.gated);
    EXPECT_EQ (rig.rider.slowPower, rig.rider.fastPower);
}

TEST (VolumeRider, RelearnStartsTheLearningAgain)
{
    RiderRig rig;
    rig.run (2.0, 0.3);
    ASSERT_TRUE (rig.rider.learned());

    rig.settings.relearn = true;
    rig.run (0.1, 0.3);
    EXPECT_FALSE (rig.rider.learned());
    rig.run (1.3, 0.3);
    EXPECT_FALSE (rig.rider.learned());
    rig.run (0.2, 0.3);
    EXPECT_TRUE (rig.rider.learned());
}

TEST (VolumeRider, LearnedLevelFollowsAtOnceAtFirst)
{
    RiderRig rig;
    rig.run (0.2, 0.3);
    EXPECT_NEAR (rig.rider.learnedDb, rig.rider.levelDb(), 1e-3) << "the first 0.3 s copy the level";
    EXPECT_NEAR (rig.rider.autoGainDb, 0.0, 1e-12);
}

TEST (VolumeRider, EmptySubBlockKeepsTheStoredGain)
{
    RiderRig rig;
    rig.settings.ride = -3.0f;
    rig.run (0.5, 0.3);
    rig.rider.totalDb = 99.0f;
    rig.rider.process (nullptr, 0, 0);
    EXPECT_EQ (rig.rider.totalDb, -3.0f);
}

TEST (VolumeRider, RecoversFromANonFiniteInput)
{
    RiderRig rig;
    rig.settings.ride = -6.0f;
    rig.run (1.0, 0.3);

    std::vector<float> a ((size_t) kSub, std::nanf ("")), b ((size_t) kSub, INFINITY);
    float* ch[2] { a.data(), b.data() };
    rig.rider.applySettings (rig.settings);
    rig.rider.process (ch, 2, kSub);

    rig.run (1.0, 0.3);
    EXPECT_NEAR (rig.lastGainDb(), -6.0, 1e-3);
    EXPECT_TRUE (std::isfinite (rig.rider.levelDb()));
}

TEST (VolumeRider, BackDarkCutsHighsWhileTheRideIsDown)
{
    auto highsAfter = [] (bool on, float ride)
    {
        vt::BackDark dark;
        dark.prepare (kRate);
        std::vector<float> l ((size_t) kSub), r ((size_t) kSub);
        double peak = 0;
        for (int b = 0; b < 60; ++b)
        {
            for (int i = 0; i < kSub; ++i)
                l[(size_t) i] = r[(size_t) i] = (float) std::sin (vt::kTwoPi * 18000.0 * (b * kSub + i) / kRate);
            float* ch[2] { l.data(), r.data() };
            dark.process (ch, 2, kSub, ride, on);
            if (b == 59)
                for (float x : l)
                    peak = std::max (peak, (double) std::fabs (x));
        }
        return 20.0 * std::log10 (peak);
    };

    EXPECT_NEAR (highsAfter (false, -9.0f), 0.0, 1e-3);
    EXPECT_NEAR (highsAfter (true, 0.0f), 0.0, 1e-3);
    EXPECT_NEAR (highsAfter (true, -6.0f), -2.0, 0.1);   // a third of the ride
    EXPECT_NEAR (highsAfter (true, -20.0f), -4.0, 0.1);  // at most 4 dB
}
