/*
 * Drives synthetic sines and noise through the half-band resampler and five character modules,
 * then judges the result by measurement: tone level at a frequency, RMS, zero crossings or
 * sample-by-sample comparison. Each case builds fresh instances, and a module gets its prepare
 * call before runBlocks overwrites the audio in place, so tests that need the dry signal keep a
 * copy first. Where a level is measured, the window opens well into the signal, after filters,
 * faders and envelopes have had time to settle.
 */
#include "modules/ModuleTestKit.h"
#include "modules/character/Grit.h"
#include "modules/character/HalfBand.h"
#include "modules/character/Mayhem.h"
#include "modules/character/Muscle.h"
#include "modules/character/Stripper.h"
#include "modules/character/Sub.h"

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace
{
constexpr double kRate = 48000.0;
} // namespace

TEST (HalfBand, FourTimesOversamplingIsTransparentAndTheDryDelayKeepsItsPhase)
{
    for (const double hz : { 100.0, 1000.0, 3000.0, 6000.0, 10000.0 })
    {
        // Each stage needs its own instance, because the streams run at different rates: up1 and
        // down1 are called once per input sample, up2 and down2 twice.
        HalfBand<double> up1, up2, down2, down1;
        HalfBandDelay<double> dry;
        const int n = 48000;
        std::vector<float> wet ((size_t) n), aligned ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            const double x = std::sin (kTwoPi * hz * i / kRate);
            double two[2], four[4];
            up1.up (x, two[0], two[1]);
            // The two 96 kHz samples are consecutive in time, so up2 must take two[0] before
            // two[1]; down2 below has to see its pairs in the same order.
            up2.up (two[0], four[0], four[1]);
            up2.up (two[1], four[2], four[3]);
            const double half0 = down2.down (four[0], four[1]);
            const double half1 = down2.down (four[2], four[3]);
            wet[(size_t) i] = (float) down1.down (half0, half1);
            aligned[(size_t) i] = (float) dry.process (x);
        }
        // Only the second half is measured. Its 24000 samples hold whole cycles of each test tone,
        // for example 50 at 100 Hz, so the cut edges do not disturb the result.
        const auto w = tone (wet, hz, kRate, n / 2, n), d = tone (aligned, hz, kRate, n / 2, n);
        EXPECT_NEAR (std::abs (w), 1.0, 0.001) << hz << " Hz";
        EXPECT_NEAR (std::abs (d), 1.0, 0.001) << hz << " Hz";
        // Dividing the two complex tones leaves their phase difference. At 10 kHz the 0.2 rad
        // limit is about 3.2 microseconds, or 0.15 of a sample.
        EXPECT_LT (std::abs (std::arg (w / d)), 0.2) << hz << " Hz: the dry path would comb against the wet one";
    }
}

TEST (HalfBand, UpSamplerRejectsTheImage)
{
    // A 5 kHz tone at 48 kHz up-sampled to 96 kHz: its image at 43 kHz must be far down.
    HalfBand<double> up;
    const int n = 96000;
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n / 2; ++i)
    {
        double first, second;
        up.up (std::sin (kTwoPi * 5000.0 * i / kRate), first, second);
        out[(size_t) (2 * i)] = (float) first;
        out[(size_t) (2 * i + 1)] = (float) second;
    }
    const double wanted = std::abs (tone (out, 5000.0, 2.0 * kRate, n / 2, n));
    const double image = std::abs (tone (out, 43000.0, 2.0 * kRate, n / 2, n));
    EXPECT_NEAR (wanted, 1.0, 0.001);
    EXPECT_LT (db (image / wanted), -60.0);
}

TEST (Mayhem, DistortsLoudPartsAndItsGateSilencesQuietOnes)
{
    // Half a second of a loud tone, then a tone at -60 dBFS (below the gate's 0.003).
    const int n = 72000;
    auto audio = sine (220.0, 0.5, n, kRate);
    for (int i = 24000; i < n; ++i)
        audio.l[(size_t) i] = audio.r[(size_t) i] = (float) (0.001 * std::sin (kTwoPi * 220.0 * i / kRate));
    const auto input = audio;

    Mayhem m;
    m.prepare (kRate, 16384);
    runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int len, int) { m.process (ch, nc, len, 1.0); });

    // Loud: heavy harmonics (the third at 660 Hz is near the fundamental's level).
    const double fundamental = std::abs (tone (audio.l, 220.0, kRate, 12000, 24000));
    const double third = std::abs (tone (audio.l, 660.0, kRate, 12000, 24000));
    EXPECT_GT (fundamental, 0.01);
    EXPECT_GT (third / fundamental, 0.1);

    // Quiet: after the 10 ms peak decay and the 40 ms release the wet path is gone, and at full
    // amount the dry path is mixed out: the gate leaves silence.
    EXPECT_LT (rms (audio.l, 48000, n), 1e-6);
    // The quiet input has an RMS of 0.001 / sqrt (2), about 7.1e-4, which shows that the silence
    // comes from the gate and not from an empty signal.
    EXPECT_GT (rms (input.l, 48000, n), 5e-4);
}

TEST (Stripper, CrushesOnlyAboveSixTenthsHoldingAndQuantising)
{
    struct Case
    {
        double amount;
        int hold;
        // Quantiser steps per unit of amplitude, so at 64 each output value is a multiple of 1/64;
        // 0 marks the case without quantising.
        double steps;
    } cases[] { { 0.6, 1, 0.0 }, { 0.8, 3, 1448.1546878700492 }, { 1.0, 4, 64.0 } };

    for (const auto& c : cases)
    {
        auto audio = whiteNoise (0.5, 96000, 7);
        Stripper s;
        s.prepare (kRate, 16384);
        // Blocks of 100 do not divide by a hold of 3: the run covering samples 99 to 101 crosses a
        // block edge, so the hold has to carry over between calls.
        runBlocks (audio, 100, 2, [&] (float* const* ch, int nc, int len, int) { s.process (ch, nc, len, c.amount); });

        // Once the engage fader has settled the output is the held, quantised value.
        int runsStarted = 0, offGrid = 0, changesInsideRun = 0;
        for (int i = 72000; i < 96000; ++i)
        {
            const float v = audio.l[(size_t) i], prev = audio.l[(size_t) i - 1];
            // Runs are counted from sample 0, so a new value may appear only where i is a multiple
            // of the hold. With a hold of 1 this check never fires.
            if (i % c.hold != 0 && std::fabs (v - prev) > 1e-6f)
                ++changesInsideRun;
            if (i % c.hold == 0 && v != prev)
                ++runsStarted;
            const double grid = c.steps > 0.0 ? c.steps : 32768.0;
            if (std::fabs (v * grid - std::round (v * grid)) > 1e-3)
                ++offGrid;
        }
        EXPECT_EQ (changesInsideRun, 0) << c.amount;
        EXPECT_GT (runsStarted, 24000 / c.hold / 2) << c.amount;
        if (c.steps > 0.0)
            EXPECT_EQ (offGrid, 0) << c.amount;
        else
            EXPECT_GT (offGrid, 20000) << "not quantised at all at " << c.amount;
    }
}

TEST (Stripper, KeepsItsFiltersForAmountMovesOfAThousandthOrLess)
{
    const auto input = whiteNoise (0.5, 9600, 3);
    auto steady = input, nudged = input, moved = input;
    Stripper a, b, c;
    for (auto* s : { &a, &b, &c })
        s->prepare (kRate, 16384);
    runBlocks (steady, 64, 2, [&] (float* const* ch, int nc, int len, int) { a.process (ch, nc, len, 0.3); });
    runBlocks (nudged, 64, 2,
               [&] (float* const* ch, int nc, int len, int i) { b.process (ch, nc, len, i < 4800 ? 0.3 : 0.3009); });
    runBlocks (moved, 64, 2,
               [&] (float* const* ch, int nc, int len, int i) { c.process (ch, nc, len, i < 4800 ? 0.3 : 0.302); });
    // Exact equality over the whole signal: the step of 0.0009 must be ignored completely, while
    // the step of 0.002 must change the output.
    EXPECT_EQ (steady.l, nudged.l);
    EXPECT_NE (steady.l, moved.l);
}

TEST (Grit, SaturatesItsBandAndLeavesTheLowsAlone)
{
    struct Case
    {
        double hz;
        bool inBand;
    } cases[] { { 100.0, false }, { 1800.0, true } };

    for (const auto& c : cases)
    {
        auto audio = sine (c.hz, 0.5, 48000, kRate);
        Grit g;
        g.prepare (kRate, 16384);
        runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int len, int) { g.process (ch, nc, len, 1.0); });
        const double gain = std::abs (tone (audio.l, c.hz, kRate, 24000, 48000)) / 0.5;
        const double second = std::abs (tone (audio.l, 2.0 * c.hz, kRate, 24000, 48000)) / 0.5;
        if (c.inBand)
            EXPECT_GT (db (second), -30.0) << "the asymmetric saturation adds even harmonics";
        else
        {
            EXPECT_NEAR (db (gain), 0.0, 0.5);
            EXPECT_LT (db (second), -40.0);
        }
    }
}

TEST (Sub, PlaysOneOrTwoOctavesBelowTheTrack)
{
    struct Case
    {
        double inHz;
        int octaves;
        // Expected pitch, the input halved once per octave: 110 Hz gives 55 or 27.5. The 80 Hz
        // case shows that 0 octaves counts as one.
        double subHz;
    } cases[] { { 110.0, 1, 55.0 }, { 110.0, 2, 27.5 }, { 200.0, 1, 100.0 }, { 80.0, 0, 40.0 } };

    for (const auto& c : cases)
    {
        const int n = 96000;
        const auto input = sine (c.inHz, 0.3, n, kRate);
        auto audio = input;
        Sub s;
        s.prepare (kRate, 16384);
        runBlocks (audio, 64, 2,
                   [&] (float* const* ch, int nc, int len, int) { s.process (ch, nc, len, 1.0, c.octaves); });

        // Subtracting the input leaves just the sub, whose pitch would otherwise be hidden under
        // the track's own zero crossings.
        std::vector<double> added ((size_t) n);
        for (int i = 0; i < n; ++i)
            added[(size_t) i] = (double) audio.l[(size_t) i] - input.l[(size_t) i];
        EXPECT_NEAR (zeroCrossingHz (added, kRate, n / 2, n), c.subHz, 0.01 * c.subHz) << c.inHz << " Hz, " << c.octaves;
        EXPECT_EQ (audio.l, audio.r);
    }
}

TEST (Sub, StaysSilentBelowThirtyHertz)
{
    // A 25 Hz tone: every period is too long for the detector, so there is no pitch and no sub.
    const auto input = sine (25.0, 0.3, 48000, kRate);
    auto audio = input;
    Sub s;
    s.prepare (kRate, 16384);
    runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int len, int) { s.process (ch, nc, len, 1.0, 1); });
    // The 25 Hz period is 1920 samples, against 1600 at 30 Hz. A pitch of 0 stands for none found,
    // and the track must then pass bit for bit.
    EXPECT_EQ (s.detectedHz(), 0.0);
    EXPECT_EQ (audio.l, input.l);
}

TEST (Muscle, LiftsQuietLowMidsMoreThanLoudOnesAndOnlyScalesTheHighs)
{
    struct Case
    {
        double hz, amplitude, minDb, maxDb;
    } cases[] {
        { 250.0, 0.01, 6.0, 30.0 },  // quiet low mids: the band comes back strongly
        { 250.0, 0.5, -3.0, 3.0 },   // loud ones are held down by the band's compressor
        { 6000.0, 0.3, -3.2, -2.4 }, // outside the band: only the 1 / 1.35 normalisation
    };

    for (const auto& c : cases)
    {
        auto audio = sine (c.hz, c.amplitude, 48000, kRate);
        Muscle m;
        m.prepare (kRate, 16384);
        runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int len, int) { m.process (ch, nc, len, 1.0); });
        // A sine of amplitude A has an RMS of A / sqrt (2), so this is the module's gain. The 6
        // kHz case expects 20 log10 (1 / 1.35), about -2.6 dB.
        const double gain = db (rms (audio.l, 24000, 48000) / (c.amplitude / std::sqrt (2.0)));
        EXPECT_GE (gain, c.minDb) << c.hz << " Hz at " << c.amplitude;
        EXPECT_LE (gain, c.maxDb) << c.hz << " Hz at " << c.amplitude;
    }
}
