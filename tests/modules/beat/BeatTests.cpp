#include "modules/ModuleTestKit.h"
#include "modules/beat/Limper.h"
#include "modules/beat/Magic.h"
#include "modules/beat/Reverser.h"
#include "modules/beat/Stutter.h"

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace
{
constexpr double kRate = 48000.0;

/** Noise whose every sample is different, so a repeat or a reversal can be traced exactly. */
Stereo trackable (int n)
{
    return whiteNoise (0.5, n, 99);
}

/** The input through a Reverser of one-beat slices at 120 bpm, the song playing from 0, at the
    amount `amountAt` gives for each block's first sample. */
Stereo reversed (const Stereo& input, const std::function<double (int)>& amountAt)
{
    auto audio = input;
    Reverser r;
    r.prepare (kRate, 16384);
    runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int len, int i) {
        r.process (ch, nc, len, amountAt (i), 1.0, 120.0, (double) i / kRate * 2.0);
    });
    return audio;
}
} // namespace

TEST (Stutter, RepeatsExactlyTheLastLoopLength)
{
    const int n = 48000, press = 64 * 312, loop = 6000; // pressed at a block start
    const auto input = trackable (n);
    auto audio = input;
    Stutter s;
    s.prepare (kRate, 16384);
    runBlocks (audio, 64, 2,
               [&] (float* const* ch, int nc, int len, int i) { s.process (ch, nc, len, i >= press, loop, 0, 1.0); });

    // From the second repeat on (the 1 ms hold fader has settled), inside the gate's fades, each
    // repeat is the loop recorded just before the press.
    const int fade = 72;
    for (int rep = 1; rep < 4; ++rep)
        for (int k = fade; k < loop - fade; ++k)
        {
            const int at = press + rep * loop + k;
            ASSERT_NEAR (audio.l[(size_t) at], input.l[(size_t) (press - loop + k)], 1e-6) << rep << " " << k;
            ASSERT_NEAR (audio.r[(size_t) at], input.r[(size_t) (press - loop + k)], 1e-6) << rep << " " << k;
        }
    EXPECT_TRUE (s.isHolding());
    EXPECT_EQ (std::vector<float> (audio.l.begin(), audio.l.begin() + press),
               std::vector<float> (input.l.begin(), input.l.begin() + press));
}

TEST (Stutter, ClampsTheLoopAndTheGate)
{
    struct Case
    {
        double length, duty;
        int loop, gate;
    } cases[] {
        { 10.0, 1.0, 64, 64 },       // too short a loop: 64 samples
        { 4800.0, 0.01, 4800, 240 }, // duty below 0.05: 5 % of the loop
        { 1000.0, 0.01, 1000, 144 }, // or twice the 72-sample fade, whichever is longer
    };
    for (const auto& c : cases)
    {
        // A constant input shows the gate: the level is non-zero only inside it.
        Stereo audio (20000);
        std::fill (audio.l.begin(), audio.l.end(), 1.0f);
        audio.r = audio.l;
        Stutter s;
        s.prepare (kRate, 16384);
        runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int len, int i) {
            s.process (ch, nc, len, i >= 9984, c.length, 0, c.duty);
        });

        // Find the last repeat's start: a run of zeros (outside the gate) ends at a loop start.
        const int start = 9984 + ((20000 - 9984) / c.loop - 1) * c.loop;
        int nonZero = 0;
        for (int k = 0; k < c.loop; ++k)
            nonZero += std::fabs (audio.l[(size_t) (start + k)]) > 1e-4f ? 1 : 0;
        EXPECT_NEAR (nonZero, c.gate - 1, 2) << c.length << " " << c.duty;
    }
}

TEST (Stutter, ReleaseFadesOutAndRecordingResumes)
{
    const int n = 40000;
    const auto input = trackable (n);
    auto audio = input;
    Stutter s;
    s.prepare (kRate, 16384);
    // Held from 10000 to 20000, again from 30000 with the same loop length.
    runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int len, int i) {
        s.process (ch, nc, len, (i >= 10000 && i < 20032) || i >= 30016, 4000, 0, 1.0);
    });
    // Released: within 15 ms the track passes untouched again.
    for (int i = 20032 + 720; i < 30016; ++i)
        ASSERT_EQ (audio.l[(size_t) i], input.l[(size_t) i]) << i;
    // The second hold repeats what was recorded after the release, not the old loop.
    const int at = 30016 + 4000 + 1000;
    EXPECT_NEAR (audio.l[(size_t) at], input.l[(size_t) (30016 - 4000 + 1000)], 1e-6);
}

TEST (Reverser, PlaysThePreviousSliceBackwardsOnceItHasHeardIt)
{
    // 120 bpm, one beat per slice at 48 kHz: slices of 24000 samples, the song from position 0.
    const int n = 72000, slice = 24000;
    const auto input = trackable (n);
    const auto audio = reversed (input, [] (int) { return 1.0; });

    // The first slice has no history yet: dry.
    for (int i = 0; i < slice; ++i)
        ASSERT_EQ (audio.l[(size_t) i], input.l[(size_t) i]) << i;
    // The second and third: the slice before, backwards (away from the crossfades at the edges;
    // the reversing fades in from the second slice's start, and has settled 0.35 s into it).
    for (int i = slice + (int) (0.35 * kRate); i < n; ++i)
    {
        const int b = i % slice;
        if (b < 400 || b > slice - 400)
            continue;
        ASSERT_NEAR (audio.l[(size_t) i], input.l[(size_t) (i - 2 * b - 1)], 1e-5) << i;
        ASSERT_NEAR (audio.r[(size_t) i], input.r[(size_t) (i - 2 * b - 1)], 1e-5) << i;
    }
}

TEST (Reverser, KeepsRecordingWhileOff)
{
    // Off for two slices, then on: the very next slice already plays its predecessor backwards.
    const int n = 72000, slice = 24000;
    const auto input = trackable (n);
    const auto audio = reversed (input, [] (int i) { return i >= 2 * slice ? 1.0 : 0.0; });
    const int i = 2 * slice + 12000, b = 12000;
    EXPECT_NEAR (audio.l[(size_t) i], input.l[(size_t) (i - 2 * b - 1)], 1e-5);
}

TEST (Limper, ReplacesTheSecondStepWithAQuieterDelayedCopy)
{
    // 120 bpm, eighth-note steps (0.5 beats = 12000 samples), amount 1: the copy is a third of a
    // step (4000 samples) late and 25 % quieter; the switch moves 9 ms (432 samples) early.
    const int n = 96000, step = 12000, delay = 4000;
    const auto input = trackable (n);
    for (const double bpm : { 120.0 })
    {
        auto audio = input;
        Limper l;
        l.prepare (kRate, 16384);
        runBlocks (audio, 64, 2, [&] (float* const* ch, int nc, int len, int i) {
            l.process (ch, nc, len, 1.0, 0.5, bpm, (double) i / kRate * 2.0);
        });
        for (int i = 24000; i < n; ++i)
        {
            const int inCycle = (i + 432) % (2 * step);
            if (inCycle > 2000 && inCycle < step - 2000)
            {
                ASSERT_NEAR (audio.l[(size_t) i], input.l[(size_t) i], 1e-5) << i;
            }
            else if (inCycle > step + 2000 && inCycle < 2 * step - 2000)
            {
                ASSERT_NEAR (audio.l[(size_t) i], 0.75 * input.l[(size_t) (i - delay)], 1e-5) << i;
            }
        }
    }
}

TEST (Limper, BelowThirtyBpmBehavesAsAtThirty)
{
    const auto input = trackable (48000);
    auto slow = input, floor = input;
    Limper a, b;
    a.prepare (kRate, 16384);
    b.prepare (kRate, 16384);
    runBlocks (slow, 64, 2,
               [&] (float* const* ch, int nc, int len, int) { a.process (ch, nc, len, 0.7, 0.25, 12.0, -1.0); });
    runBlocks (floor, 64, 2,
               [&] (float* const* ch, int nc, int len, int) { b.process (ch, nc, len, 0.7, 0.25, 30.0, -1.0); });
    EXPECT_EQ (slow.l, floor.l);
}

TEST (Magic, EventsAreFixedBySongPositionAndStartOnTheHalfBeats)
{
    // Two renders of the same input from song position 8 are identical, whatever the block size;
    // one from position 40 (other half beats, other events) is not.
    const int n = 96000;
    const auto input = trackable (n);
    const auto render = [&] (double startPpq, int block) {
        auto audio = input;
        Magic m;
        m.prepare (kRate, 16384);
        runBlocks (audio, block, 2, [&] (float* const* ch, int nc, int len, int i) {
            m.process (ch, nc, len, 1.0, 120.0, startPpq + (double) i / kRate * 2.0);
        });
        return audio;
    };
    const auto a = render (8.0, 64), b = render (8.0, 500), c = render (40.0, 64);
    EXPECT_EQ (a.l, b.l);
    EXPECT_EQ (a.r, b.r);
    EXPECT_NE (a.l, c.l);

    // Every event begins on a half beat (12000 samples at 120 bpm): wherever the output starts to
    // differ from the input after a stretch of equality, that is a multiple of 12000 samples plus
    // the event's silent first sample.
    const auto same = [&] (int i) {
        return a.l[(size_t) i] == input.l[(size_t) i] && a.r[(size_t) i] == input.r[(size_t) i];
    };
    int starts = 0, quiet = 0;
    for (int i = 0; i < n; ++i)
    {
        if (! same (i) && quiet >= 100)
        {
            ++starts;
            EXPECT_LE (i % 12000, 1) << i;
        }
        quiet = same (i) ? quiet + 1 : 0;
    }
    EXPECT_GT (starts, 0);
}

TEST (Magic, StartsEventsOnAboutFortyTwoPercentOfTheHalfBeats)
{
    int hits = 0;
    for (int64_t k = 0; k < 100000; ++k)
        hits += Magic::hash (k, 0x9e3779b97f4b1a4cull) < 0.42 ? 1 : 0;
    EXPECT_NEAR (hits / 100000.0, 0.42, 0.01);
}
