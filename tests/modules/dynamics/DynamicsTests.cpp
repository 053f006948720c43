#include "modules/ModuleTestKit.h"
#include "modules/dynamics/Clipper.h"
#include "modules/dynamics/Loud.h"
#include "modules/dynamics/Press.h"
#include "modules/dynamics/PressReference.h"
#include "modules/dynamics/Smasher.h"

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace
{
constexpr double kRate = 48000.0;
} // namespace

TEST (Press, StaticCurveAtHalfAmountFollowsTheSoftKneeFormula)
{
    // Threshold -19 dB, ratio 5:1, 4.104 dB of make-up, a 6 dB knee.
    EXPECT_NEAR (pressCurveDb (-40.0, 0.5), 4.104, 1e-9);
    EXPECT_NEAR (pressCurveDb (-17.5, 0.5), 4.104 - 1.35, 1e-9);

    for (double levelDb = -40.0; levelDb <= 0.0; levelDb += 2.5)
    {
        const double amplitude = std::pow (10.0, levelDb / 20.0);
        const auto input = sine (1000.0, amplitude, 96000, kRate);
        auto audio = input;
        Press p;
        p.prepare (kRate, 16384);
        runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int n, int) { p.process (ch, nc, n, 0.5, false); });
        const double measured = db (rms (audio.l, 48000, 96000) / (amplitude / std::sqrt (2.0)));
        const std::vector<double> x (input.l.begin(), input.l.end());
        EXPECT_NEAR (measured, pressExpectedGainDb (x, 48000, 96000, 0.5, kRate), 0.1) << levelDb << " dBFS";
    }
}

TEST (Press, LowPushCompressesTheLowsHarder)
{
    double gains[2] {};
    for (const bool lowPush : { false, true })
    {
        auto audio = sine (50.0, 0.5, 96000, kRate);
        Press p;
        p.prepare (kRate, 16384);
        runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int n, int) { p.process (ch, nc, n, 0.5, lowPush); });
        gains[lowPush ? 1 : 0] = db (rms (audio.l, 48000, 96000));
    }
    // The detector hears the 50 Hz tone about 6 dB louder: about 0.8 x 6 dB more reduction.
    EXPECT_NEAR (gains[0] - gains[1], 4.8, 0.6);
}

TEST (Smasher, RaisesQuietPartsByItsMakeUpAndSquashesLoudOnes)
{
    struct Case
    {
        double amplitude, minDb, maxDb;
    } cases[] { { 0.005, 24.3, 24.9 }, { 0.9, -30.0, -0.8 } };

    for (const auto& c : cases)
    {
        auto audio = sine (300.0, c.amplitude, 48000, kRate);
        Smasher s;
        s.prepare (kRate, 16384);
        runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int n, int) { s.process (ch, nc, n, 1.0); });
        const double gain = db (rms (audio.l, 24000, 48000) / (c.amplitude / std::sqrt (2.0)));
        EXPECT_GE (gain, c.minDb) << c.amplitude;
        EXPECT_LE (gain, c.maxDb) << c.amplitude;
        EXPECT_LT (peak (audio.l, 0, 48000), 1.0 / 1.1) << "tanh (x) / 1.1 bounds the output";
    }
}

TEST (Clipper, NeverPassesItsCeilingAndLeavesTheKneeAloneBelow)
{
    struct Case
    {
        bool hard;
        double in, amount, out;
    } cases[] {
        { false, 2.0, 1.0, 0.96609 },  // soft: just below the ceiling
        { true, 2.0, 1.0, 0.9661 },    // hard: at it
        { false, 0.25, 1.0, 0.90835 }, // 0.25 x 12 dB lies above the knee
        { false, 0.1, 1.0, 0.39811 },  // 0.1 x 12 dB: below the knee, only the drive
    };

    for (const auto& c : cases)
    {
        Stereo audio (24000);
        std::fill (audio.l.begin(), audio.l.end(), (float) c.in);
        audio.r = audio.l;
        Clipper k;
        k.prepare (kRate, 16384);
        runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int n, int) { k.process (ch, nc, n, c.amount, c.hard); });
        EXPECT_NEAR (audio.l.back(), c.out, 2e-5) << (c.hard ? "hard " : "soft ") << c.in;
    }
}

TEST (Clipper, FadingOutStillClipsWithTheShrinkingDriveThenPassesUntouched)
{
    // Switched off, the drive glides back to 0 dB over about 20 ms and the clip applies until the
    // module is idle: a 0.5 sample shows the drive (it stays below the knee), the 2.0 next to it
    // is the soft clip of 2.0 times that drive. Idle, 2.0 passes as it is.
    Stereo audio (48000);
    for (int i = 0; i < audio.size(); ++i)
        audio.l[(size_t) i] = audio.r[(size_t) i] = i % 2 == 0 ? 0.5f : 2.0f;
    Clipper k;
    k.prepare (kRate, 16384);
    runBlocks (audio, 64, 2,
               [&] (float* const* ch, int nc, int n, int i) { k.process (ch, nc, n, i < 4800 ? 1.0 : 0.0, false); });

    constexpr double knee = 0.7 * 0.9661, width = 0.3 * 0.9661;
    double lastDrive = 4.0;
    for (int i = 4800; i < 4800 + 4800; i += 2)
    {
        const double drive = audio.l[(size_t) i] / 0.5;
        ASSERT_LE (drive, lastDrive + 1e-6) << i;
        lastDrive = drive;
        const double y = 2.0 * drive;
        EXPECT_NEAR (audio.l[(size_t) i + 1], knee + width * std::tanh ((y - knee) / width), 1e-4) << i;
    }
    EXPECT_EQ (audio.l.back(), 2.0f);
}

TEST (Loud, NeverExceedsItsCeilingEvenForVeryHotInput)
{
    for (const double amount : { 0.1, 0.5, 1.0 })
    {
        auto audio = whiteNoise (10.0, 48000, 11); // +20 dBFS peaks
        Loud l;
        l.prepare (kRate, 16384);
        runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int n, int) { l.process (ch, nc, n, amount); });
        // Every sample from the first on: the smoothed amount is above 0 from sample 0.
        EXPECT_LE (std::max (peak (audio.l, 0, 48000), peak (audio.r, 0, 48000)), (double) (float) Loud::kCeiling)
            << amount;
    }
}

TEST (Loud, FullScaleSineSettlesNearTanhOfOneUnderTheCeiling)
{
    auto audio = sine (1000.0, 1.0, 48000, kRate);
    Loud l;
    l.prepare (kRate, 16384);
    runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int n, int) { l.process (ch, nc, n, 1.0); });
    // Between the peaks the limiter releases a little, so the peaks sit slightly above.
    EXPECT_NEAR (peak (audio.l, 24000, 48000), 0.891 * std::tanh (1.0), 0.03);
}
