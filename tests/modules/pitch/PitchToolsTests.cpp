// The key arithmetic and the two pitch followers (the tune engines' tracker and the talkbox's
// own detector).

#include "engine/stages/Talkbox.h"
#include "modules/pitch/PitchTools.h"
#include "support/PitchProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using vt::KeyNote;
using vt::nearestInKey;

TEST (KeyArithmetic, WrapIndexIsNeverNegative)
{
    const struct
    {
        int x, n, want;
    } cases[] = { { 0, 12, 0 },    { 13, 12, 1 },      { -1, 12, 11 },        { -12, 12, 0 },
                  { -13, 12, 11 }, { -3, 1024, 1021 }, { -1025, 1024, 1023 }, { -1, 7, 6 } };
    for (const auto& c : cases)
        EXPECT_EQ (vt::wrapIndex (c.x, c.n), c.want) << c.x << " mod " << c.n;
}

TEST (KeyArithmetic, NearestNoteOfTheKey)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        double note;
        int key;
        KeyNote want;
    } cases[] = {
        { 61.5, 0, { 62, 1, 5 } },     // C major: D
        { 61.0, 0, { 60, 0, 5 } },     // a tie between C and D: the lower
        { 60.0, 21, { 60, 2, 4 } },    // A minor (root 9): C is the third degree
        { 57.77, 0, { 57, 5, 4 } },    // 230 Hz in C major: A3
        { 66.4, 7, { 66, 6, 4 } },     // G major: F#
        { 63.0, 12, { 63, 2, 5 } },    // C minor: Eb
        { 0.4, 0, { 0, 0, 0 } },       // the lowest octave
        { -0.6, 0, { -1, 6, -1 } },    // below note 0: the octave below, B
        { -13.2, 23, { -13, 0, -2 } }, // B minor below zero: root 11
        { nan, 0, { 60, 0, 5 } },
    };
    for (const auto& c : cases)
    {
        const auto got = nearestInKey (c.note, c.key);
        EXPECT_EQ (got.note, c.want.note) << c.note << " in key " << c.key;
        EXPECT_EQ (got.degree, c.want.degree) << c.note << " in key " << c.key;
        EXPECT_EQ (got.octave, c.want.octave) << c.note << " in key " << c.key;
    }
}

TEST (KeyArithmetic, DiatonicThirdAbove)
{
    const struct
    {
        int note, key, interval;
    } cases[] = {
        { 64, 0, 3 },  // E in C major: G
        { 60, 0, 4 },  // C: E
        { 71, 0, 3 },  // B: D of the next octave
        { 69, 21, 3 }, // A in A minor: C
        { 67, 21, 4 }, // G in A minor (degree 6): B of the next octave
        { 62, 12, 3 }, // D in C minor: F
    };
    for (const auto& c : cases)
    {
        const auto n = nearestInKey (c.note, c.key);
        EXPECT_EQ (vt::keyNoteAbove (n, c.key, 2) - n.note, c.interval) << c.note << " in key " << c.key;
    }
}

// Both followers hear sines from 80 to 880 Hz within 1 % at the usual rates, on every detection
// over several seconds: the ring wraps many times, so detections right after a wrap count too.
template <typename Push, typename Read>
void expectFollows (double sampleRate, double hz, Push&& push, Read&& read)
{
    const auto x = vt::test::sine (hz, sampleRate, 3.0, 0.4);
    int checked = 0;
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        push (x[i]);
        if (i > (size_t) (0.2 * sampleRate) && i % 256 == 0)
        {
            worst = std::max (worst, std::abs (read() / hz - 1.0));
            ++checked;
        }
    }
    EXPECT_GT (checked, 100);
    EXPECT_LT (worst, 0.01) << hz << " Hz at " << sampleRate;
}

TEST (PitchFollowers, TrackerHearsSinesWithinOnePercent)
{
    for (double sr : { 44100.0, 48000.0, 96000.0 })
        for (double hz : { 80.0, 110.0, 220.0, 440.0, 660.0, 880.0 })
        {
            vt::PitchTracker t;
            t.prepare (sr);
            expectFollows (
                sr, hz, [&] (float s) { t.push (s); }, [&] { return t.frequency; });
        }
}

TEST (PitchFollowers, TalkboxDetectorHearsSinesWithinOnePercent)
{
    for (double sr : { 44100.0, 48000.0, 96000.0 })
        for (double hz : { 80.0, 110.0, 220.0, 440.0, 660.0, 880.0 })
        {
            vt::Talkbox t;
            t.prepare (sr, 16384);
            // One sample per call, fully wet: the detector runs on the stage input before it is
            // replaced.
            expectFollows (
                sr, hz,
                [&] (float s) {
                    float* ch[1] = { &s };
                    t.process (ch, 1, 1, 1.0, 0);
                },
                [&] { return t.detectedPitch(); });
        }
}

TEST (PitchFollowers, LagRangeFollowsTheRate)
{
    const struct
    {
        double rate;
        int longest, shortest;
    } cases[] = { { 44100.0, 169, 10 }, { 48000.0, 184, 11 }, { 96000.0, 300, 22 }, { 8000.0, 30, 2 } };
    for (const auto& c : cases)
    {
        vt::PitchTracker t;
        t.prepare (c.rate);
        EXPECT_EQ (t.longestLag(), c.longest) << c.rate;
        EXPECT_EQ (t.shortestLag(), c.shortest) << c.rate;
    }
}

TEST (PitchFollowers, SilenceAndNoiseGiveNoPitchAndNeverANonPositivePeriod)
{
    vt::PitchTracker t;
    t.prepare (48000.0);
    for (int i = 0; i < 48000; ++i)
        t.push (0.0);
    EXPECT_EQ (t.frequency, 0.0);

    // A period at the shortest lag with a flat curve around it: whatever the parabola says, the
    // estimate stays a positive, finite frequency near the lag's.
    vt::Noise noise { 7 };
    for (int i = 0; i < 96000; ++i)
    {
        t.push (0.5 * std::sin (2.0 * vt::kPi * 1040.0 * i / 48000.0) + 0.3 * noise.bipolar());
        ASSERT_TRUE (std::isfinite (t.frequency));
        ASSERT_GE (t.frequency, 0.0);
        ASSERT_LT (t.frequency, 12000.0 / (t.shortestLag() - 1) + 1.0);
    }
}
} // namespace
