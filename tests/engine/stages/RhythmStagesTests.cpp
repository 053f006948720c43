// The chopper and the tape stop.

#include "engine/stages/RhythmStages.h"
#include "modules/ModuleTestKit.h"

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace
{
constexpr double kRate = 48000.0;

/** The chopper's gain on a constant 1 at 120 bpm with the song playing from position 0 (or,
    from `stopAt` on, with the host stopped). */
std::vector<float> chopperGain (int pattern, double amount, int n, int stopAt = -1)
{
    Stereo audio (n);
    std::fill (audio.l.begin(), audio.l.end(), 1.0f);
    audio.r = audio.l;
    Chopper c;
    c.prepare (kRate, 16384);
    runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int len, int i) {
        const double ppq = stopAt >= 0 && i >= stopAt ? -1.0 : (double) i / kRate * 2.0;
        c.process (ch, nc, len, amount, pattern, 120.0, ppq);
    });
    return audio.l;
}
} // namespace

TEST (Chopper, EachPatternSoundsForItsShareOfTheBar)
{
    // One cycle of 16 sixteenths (6000 samples each at 120 bpm): a plain hit sounds for 55 % of
    // its step (3300 samples), a hit tied by "-" through to the next silence.
    struct Case
    {
        int pattern, onSamples;
    } cases[] { { 0, 16 * 3300 }, { 1, 8 * 3300 },  { 2, 4 * 6000 + 6 * 3300 },
                { 3, 8 * 6000 },  { 4, 12 * 3300 }, { 9, 12 * 3300 } };

    for (const auto& c : cases)
    {
        // The second cycle, after the 20 ms fade-in of the amount.
        const auto gain = chopperGain (c.pattern, 1.0, 2 * 96000);
        const int on = (int) std::count_if (gain.begin() + 96000, gain.end(), [] (float g) { return g > 0.5f; });
        EXPECT_NEAR (on, c.onSamples, 16) << "pattern " << c.pattern;
    }
}

TEST (Chopper, PatternOneIsOnForItsHitsEdgesOnTheSongPosition)
{
    // "x.x.": on 68.75 ms of every 250 ms. The 2 ms smoothing rounds the edges; each one starts
    // moving (10 % of the way) within 1 ms of its song position.
    const auto gain = chopperGain (1, 1.0, 96000);
    for (int cycle = 1; cycle < 8; ++cycle)
    {
        const int start = cycle * 12000, end = start + 3300;
        int rise = -1, fall = -1;
        for (int i = start - 200; i < start + 200; ++i)
            if (rise < 0 && gain[(size_t) i] > 0.1f)
                rise = i;
        for (int i = end - 200; i < end + 200; ++i)
            if (fall < 0 && gain[(size_t) i] < 0.9f)
                fall = i;
        EXPECT_LE (std::abs (rise - start), 48) << cycle;
        EXPECT_LE (std::abs (fall - end), 48) << cycle;
        EXPECT_LT (gain[(size_t) (start + 6000)], 1e-6f) << "silent between the hits";
        EXPECT_NEAR (gain[(size_t) (start + 1500)], 1.0f, 1e-6f);
    }
}

TEST (Chopper, HalfAmountLeavesTheSilencesAtHalfLevel)
{
    const auto gain = chopperGain (1, 0.5, 96000);
    EXPECT_NEAR (gain[12000 + 6000], 0.5f, 1e-4f);
    EXPECT_NEAR (gain[12000 + 1500], 1.0f, 1e-4f);
}

TEST (Chopper, RunsOnAtTheTempoWhenTheHostStops)
{
    // Stopped half way: the pattern carries on from where it stood, as if the song still played.
    const auto stopped = chopperGain (3, 1.0, 96000, 64 * 700), playing = chopperGain (3, 1.0, 96000);
    double worst = 0.0;
    for (size_t i = 0; i < stopped.size(); ++i)
        worst = std::max (worst, (double) std::fabs (stopped[i] - playing[i]));
    EXPECT_LT (worst, 0.02); // an edge may land one sample apart: one 2 ms smoother step
}

TEST (TapeStop, FullAmountStopsTheTapeWithinAHundredAndFiftyMilliseconds)
{
    const int n = 96000;
    const auto input = sine (440.0, 0.5, n, kRate);
    auto audio = input;
    TapeStop t;
    t.prepare (kRate, 16384);
    double speedAt150ms = 1.0;
    runBlocks (audio, 48, 2, [&] (float* const* ch, int nc, int len, int i) {
        t.process (ch, nc, len, 1.0);
        if (i + len == 7200)
            speedAt150ms = t.currentSpeed();
    });
    EXPECT_LT (speedAt150ms, 0.01);
    // The level falls with the speed below a quarter of it, and is gone once the tape stands.
    EXPECT_GT (rms (audio.l, 0, 1000), 0.2);
    EXPECT_LT (peak (audio.l, 14400, n), 1e-3);
    EXPECT_LT (peak (audio.l, 48000, n), 1e-9);
    // The lag grows by the samples not played: nearly all of them.
    EXPECT_NEAR (t.currentLag(), n - 0.03 * kRate, 200.0);
}

TEST (TapeStop, ReleasedItCatchesUpWithACrossfadeThenPassesTheTrack)
{
    const int n = 96000, release = 24000;
    const auto input = whiteNoise (0.3, n, 8);
    auto audio = input;
    TapeStop t;
    t.prepare (kRate, 16384);
    int caughtUp = -1;
    runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int len, int i) {
        t.process (ch, nc, len, i < release ? 1.0 : 0.0);
        if (caughtUp < 0 && i >= release && t.currentLag() == 0.0)
            caughtUp = i + len;
    });
    // Back to speed (above 0.97 after about 105 ms of the 30 ms smoother), then 20 ms of
    // crossfade: caught up within about 130 ms of the release.
    ASSERT_GT (caughtUp, 0);
    EXPECT_NEAR (caughtUp - release, 0.125 * kRate, 0.01 * kRate);
    // From then on the live track, bit for bit.
    for (int i = caughtUp; i < n; ++i)
        ASSERT_EQ (audio.l[(size_t) i], input.l[(size_t) i]) << i;
}

TEST (TapeStop, HalfAmountPlaysAnOctaveDown)
{
    const int n = 96000;
    const auto input = sine (1000.0, 0.5, n, kRate);
    auto audio = input;
    TapeStop t;
    t.prepare (kRate, 16384);
    runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int len, int) { t.process (ch, nc, len, 0.5); });
    std::vector<double> out (audio.l.begin(), audio.l.end());
    EXPECT_NEAR (zeroCrossingHz (out, kRate, 24000, n), 500.0, 1.0);
}

TEST (TapeStop, KeepsRecordingWhileItPassesTheTrack)
{
    // A second of the track passed untouched, then the knob turned: the very first sample is
    // read a fraction of a sample behind, between the sample recorded while passing and the new
    // one (speed 1 - c after one step of the 30 ms smoother, so a lag of c).
    const auto input = whiteNoise (0.5, 48000 + 64, 6);
    auto audio = input;
    TapeStop t;
    t.prepare (kRate, 16384);
    t.process (audio.at (0), 2, 48000, 0.0);
    EXPECT_EQ (std::vector<float> (audio.l.begin(), audio.l.begin() + 48000),
               std::vector<float> (input.l.begin(), input.l.begin() + 48000));
    t.process (audio.at (48000), 2, 64, 1.0);
    const double c = 1.0 - std::exp (-1.0 / (0.03 * kRate));
    const double expected = input.l[48000 - 1] * c + input.l[48000] * (1.0 - c);
    EXPECT_NEAR (audio.l[48000], expected, 1e-7);
}
