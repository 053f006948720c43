// The tone, character and dynamics stages the engine computes itself.

#include "engine/stages/CharacterStages.h"
#include "engine/stages/DynamicsStages.h"
#include "engine/stages/ToneStages.h"
#include "modules/ModuleTestKit.h"

#include <gtest/gtest.h>

#include <variant>

using namespace vt;
using namespace vt::test;

namespace
{
constexpr double kRate = 48000.0;

template <typename Stage>
void run (Stage& stage, Stereo& audio, const std::function<double (int)>& amountAt, int numCh = 2)
{
    runBlocks (audio, 64, numCh, [&] (float* const* ch, int nc, int n, int i) {
        if constexpr (std::is_same_v<Stage, Comb>)
            stage.process (ch, nc, n, amountAt (i), 9);
        else
            stage.process (ch, nc, n, amountAt (i));
    });
}

/** RMS of out - in over [from, to). */
double diffRms (const Stereo& out, const Stereo& in, int from, int to)
{
    double p = 0.0;
    for (int i = from; i < to; ++i)
        p += std::pow ((double) out.l[(size_t) i] - in.l[(size_t) i], 2.0);
    return std::sqrt (p / (to - from));
}

template <typename... Stages>
struct StageSet
{
    template <typename F>
    static void each (F&& f)
    {
        (f (Stages {}, typeid (Stages).name()), ...);
    }
};
} // namespace

TEST (ToneStages, SwitchingOffFadesTheEffectOutInsteadOfCuttingIt)
{
    // On at 0.8 for half a second, then off: over the next 20 ms the effect is still there at
    // about two thirds of its size (20 ms time constant); 300 ms later the track passes untouched.
    const auto input = whiteNoise (0.3, 48000, 5);
    StageSet<Bright, Fat, Sexy, Sunshine, Muffle>::each ([&] (auto stage, const char* name) {
        stage.prepare (kRate, 16384);
        auto audio = input;
        run (stage, audio, [] (int i) { return i < 24000 ? 0.8 : 0.0; });
        const double before = diffRms (audio, input, 24000 - 960, 24000);
        const double after = diffRms (audio, input, 24000, 24000 + 960);
        EXPECT_GT (before, 0.005) << name;
        EXPECT_GT (after / before, 0.35) << name << ": the effect stopped abruptly";
        EXPECT_LT (after / before, 0.9) << name;
        EXPECT_EQ (diffRms (audio, input, 24000 + 14400, 48000), 0.0) << name;
    });
}

TEST (ToneStages, SwitchedOnAgainTheyStartFromClearedState)
{
    // Sound A, off long enough to bypass, then sound B: the same as a fresh stage given only B.
    const auto a = whiteNoise (0.4, 14400, 1), b = whiteNoise (0.4, 14400, 2);
    StageSet<Bright, Fat, Sexy, Muffle, Closer, Comb, Smack, Deess, Tame>::each ([&] (auto stage, const char* name) {
        auto used = stage, fresh = stage;
        used.prepare (kRate, 16384);
        fresh.prepare (kRate, 16384);

        Stereo first = a, silence (14400), second = b, reference = b;
        run (used, first, [] (int) { return 0.7; });
        run (used, silence, [] (int) { return 0.0; });
        run (used, second, [] (int) { return 0.7; });
        run (fresh, reference, [] (int) { return 0.7; });
        EXPECT_EQ (second.l, reference.l) << name;
        EXPECT_EQ (second.r, reference.r) << name;
    });
}

TEST (Muffle, ItsReflectionsArriveAtElevenAndSeventeenMillisecondsAtEveryRate)
{
    for (const double sr : { 44100.0, 48000.0, 96000.0, 176400.0, 192000.0 })
    {
        // Settle the fade-in on silence, then one impulse: the muffled click dies away within a
        // few milliseconds, and its two echoes (0.18 and 0.12 of the mono sum) follow where
        // they belong.
        const int settle = (int) (0.2 * sr), n = settle + (int) (0.03 * sr);
        Stereo audio (n);
        audio.l[(size_t) settle] = audio.r[(size_t) settle] = 1.0f;
        Muffle m;
        m.prepare (sr, 16384);
        runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int len, int) { m.process (ch, nc, len, 1.0); });

        const int length = (int) (0.004 * sr);
        const auto echo = [&] (int delay) {
            double dot = 0.0, norm = 0.0;
            for (int k = 0; k < length; ++k)
            {
                dot += (double) audio.l[(size_t) (settle + delay + k)] * audio.l[(size_t) (settle + k)];
                norm += (double) audio.l[(size_t) (settle + k)] * audio.l[(size_t) (settle + k)];
            }
            return dot / norm;
        };
        EXPECT_NEAR (echo ((int) (0.011 * sr)), 0.18, 0.02) << sr;
        EXPECT_NEAR (echo ((int) (0.017 * sr)), 0.12, 0.02) << sr;
    }
}

TEST (Comb, TunesTheLeftLoopToTheNoteAndTheRightAShadeSharp)
{
    // An impulse comes back once per loop: the echoes' spacing is the loop delay (plus the small
    // delay of the damping low-pass inside the loop).
    Stereo audio (4800);
    audio.l[0] = audio.r[0] = 1.0f;
    Comb comb;
    comb.prepare (kRate, 16384);
    for (int i = 0; i < 48000; i += 64) // settle the smoothed amount on silence first
    {
        Stereo quiet (64);
        comb.process (quiet.at (0), 2, 64, 1.0, 9);
    }
    runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int n, int) { comb.process (ch, nc, n, 1.0, 9); });

    const auto spacing = [&] (const std::vector<float>& y, double loop) {
        // Centroid of |y| in a window around echo m.
        const auto centroid = [&] (int m) {
            double sum = 0.0, weighted = 0.0;
            for (int i = (int) (m * loop) - 20; i < (int) (m * loop) + 25; ++i)
            {
                sum += std::fabs (y[(size_t) i]);
                weighted += std::fabs (y[(size_t) i]) * i;
            }
            return weighted / sum;
        };
        return (centroid (21) - centroid (1)) / 20.0;
    };
    const double left = spacing (audio.l, kRate / 440.007), right = spacing (audio.r, kRate / 441.327);
    EXPECT_GT (left - kRate / 440.007, 0.3);
    EXPECT_LT (left - kRate / 440.007, 2.0);
    EXPECT_NEAR (left - right, kRate / 440.007 - kRate / 441.327, 0.02);
}

TEST (Tame, AtFullAmountLetsPeaksSixDecibelsAboveTheRunningRms)
{
    // A steady tone with a click every 100 ms (small enough not to raise the RMS itself).
    auto audio = sine (1000.0, 0.1, 48000, kRate);
    for (int i = 4800; i < 48000; i += 4800)
        audio.l[(size_t) i] = audio.r[(size_t) i] = 0.3f;
    Tame t;
    t.prepare (kRate, 16384);
    run (t, audio, [] (int) { return 1.0; });
    const double rmsLevel = 0.1 / std::sqrt (2.0);
    for (int i = 24000; i < 48000; i += 4800)
        EXPECT_NEAR (db (std::fabs (audio.l[(size_t) i]) / rmsLevel), 6.0, 0.1) << i;
}

TEST (Smack, StaysWithinNineDecibelsUpAndFourDown)
{
    // Decaying hits: the attacks are pushed, the tails pulled.
    Stereo audio (48000);
    Noise noise { 3 };
    for (int i = 0; i < audio.size(); ++i)
        audio.l[(size_t) i] = audio.r[(size_t) i] = (float) (0.5 * std::exp (-(i % 6000) / 600.0) * noise.bipolar());
    const auto input = audio;
    Smack s;
    s.prepare (kRate, 16384);
    run (s, audio, [] (int) { return 1.0; });
    double most = 0.0, least = 100.0;
    for (int i = 0; i < audio.size(); ++i)
        if (std::fabs (input.l[(size_t) i]) > 1e-3)
        {
            const double g = audio.l[(size_t) i] / input.l[(size_t) i];
            most = std::max (most, g);
            least = std::min (least, g);
        }
    EXPECT_LE (db (most), 9.0 + 1e-6);
    EXPECT_GT (db (most), 6.0);
    EXPECT_GE (db (least), -4.0 - 1e-6);
}

TEST (Deess, TurnsDownSibilanceAndLeavesTheVoiceAlone)
{
    struct Case
    {
        double hz, minDb, maxDb;
    } cases[] { { 500.0, -0.05, 0.05 }, { 12000.0, -8.0, -3.0 } };
    for (const auto& c : cases)
    {
        auto audio = sine (c.hz, 0.3, 48000, kRate);
        Deess d;
        d.prepare (kRate, 16384);
        run (d, audio, [] (int) { return 1.0; });
        const double gain = db (rms (audio.l, 24000, 48000) / (0.3 / std::sqrt (2.0)));
        EXPECT_GE (gain, c.minDb) << c.hz;
        EXPECT_LE (gain, c.maxDb) << c.hz;
    }
}

TEST (Deess, CutsAnEssAboveTheVowelByAtLeastSixDbAndLeavesTheVowel)
{
    // A vowel (220 Hz and its harmonics to 1.3 kHz) with an "ess" twice its level on top, at
    // full amount: the ess loses at least 6 dB wherever it lies in the sibilant band, while
    // every harmonic of the vowel stays within 0.5 dB.
    constexpr double vowel[][2] { { 220.0, 0.06 }, { 440.0, 0.04 }, { 660.0, 0.03 }, { 880.0, 0.02 }, { 1320.0, 0.01 } };
    double vowelPeak = 0.0;
    for (const auto& h : vowel)
        vowelPeak += h[1];
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const double essHz : { 6000.0, 7000.0, 8500.0, 10000.0 })
        {
            const int n = (int) rate;
            Stereo input (n);
            for (int i = 0; i < n; ++i)
            {
                double x = 2.0 * vowelPeak * std::sin (kTwoPi * essHz * i / rate);
                for (const auto& h : vowel)
                    x += h[1] * std::sin (kTwoPi * h[0] * i / rate);
                input.l[(size_t) i] = input.r[(size_t) i] = (float) x;
            }
            auto audio = input;
            Deess d;
            d.prepare (rate, 16384);
            runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int len, int) { d.process (ch, nc, len, 1.0); });

            const int from = n / 2;
            const auto change = [&] (double hz) {
                return db (std::abs (tone (audio.l, hz, rate, from, n)) / std::abs (tone (input.l, hz, rate, from, n)));
            };
            EXPECT_LE (change (essHz), -6.0) << "the ess at " << essHz << " Hz, " << rate << " Hz";
            for (const auto& h : vowel)
                EXPECT_NEAR (change (h[0]), 0.0, 0.5)
                    << "the vowel's " << h[0] << " Hz beside an ess at " << essHz << " Hz, " << rate << " Hz";
        }
}

TEST (Closer, PushesThePresenceOfTheMiddleAndPullsTheSides)
{
    struct Case
    {
        const char* name;
        double left, right, minDb, maxDb;
    } cases[] { { "middle", 1.0, 1.0, 2.0, 4.0 }, { "sides", 1.0, -1.0, -7.0, -5.0 } };
    for (const auto& c : cases)
    {
        auto audio = sine (2000.0, 0.2, 48000, kRate);
        for (int i = 0; i < audio.size(); ++i)
        {
            audio.l[(size_t) i] *= (float) c.left;
            audio.r[(size_t) i] *= (float) c.right;
        }
        Closer k;
        k.prepare (kRate, 16384);
        run (k, audio, [] (int) { return 1.0; });
        const double gain = db (rms (audio.l, 24000, 48000) / (0.2 / std::sqrt (2.0)));
        EXPECT_GE (gain, c.minDb) << c.name;
        EXPECT_LE (gain, c.maxDb) << c.name;
    }
}

TEST (Candy, AddsAnOctaveAbove)
{
    auto audio = sine (1000.0, 0.3, 48000, kRate);
    Candy c;
    c.prepare (kRate, 16384);
    run (c, audio, [] (int) { return 1.0; });
    const double fundamental = std::abs (tone (audio.l, 1000.0, kRate, 24000, 48000));
    const double octave = std::abs (tone (audio.l, 2000.0, kRate, 24000, 48000));
    EXPECT_GT (db (octave / fundamental), -25.0);
    EXPECT_LT (db (octave / fundamental), -5.0);
}
