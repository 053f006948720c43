// The slap's three times with their stereo spread and wobble, and the parrot's answers: when,
// how high, and where.

#include "modules/SpaceModules.h"

#include <gtest/gtest.h>

using namespace vt::test;

TEST (Slapper, RepeatsThreeMillisecondsEitherSideOfItsTime)
{
    const double rate = 48000.0, spread = 0.003 * rate;
    struct Case
    {
        int index;
        double seconds;
    } cases[] { { -1, 0.08 }, { 0, 0.08 }, { 1, 0.11 }, { 2, 0.14 }, { 7, 0.14 } };
    // Indices outside 0 to 2 take the nearest valid time: -1 plays 0.08 s and 7 plays 0.14 s.
    for (const auto& c : cases)
    {
        vt::Slapper slap;
        slap.prepare (rate, 512);
        SpaceTrack s ((size_t) (0.2 * rate));
        s.l[0] = s.r[0] = 1.0f;
        // The 9600 samples are exactly 75 blocks of 128, so the fixed length never runs past the
        // end; another rate or duration could.
        for (size_t i = 0; i < s.size(); i += 128)
        {
            float* ch[2] { s.l.data() + i, s.r.data() + i };
            slap.process (ch, 2, 128, 1.0, c.index);
        }
        s.l[0] = s.r[0] = 0.0f;
        // The delay as read at sample i, wobbling 0.6 ms at 0.7 Hz.
        auto expected = [&] (double offset) {
            // At 0.08 s the time is 3840 samples, with 144 either way and a wobble of about 10 by
            // then, so left is due at 3705 and right at 3994.
            for (long i = 1;; ++i)
            {
                const double m = 0.0006 * rate * std::sin (vt::kTwoPi * 0.7 * (double) i / rate);
                if ((double) i >= std::floor (c.seconds * rate + m + offset))
                    return i;
            }
        };
        EXPECT_NEAR (firstAbove (s.l, 1e-9, 1), expected (-spread), 1) << "index " << c.index;
        EXPECT_NEAR (firstAbove (s.r, 1e-9, 1), expected (spread), 1) << "index " << c.index;
    }
}

namespace
{
struct ParrotRun
{
    std::vector<float> left, right, mono; // what it added
};

/** A 440 Hz tone burst from 0.1 s to 0.3 s, answered in stereo and in mono. */
ParrotRun answerTo (double rate, double seconds, double amount, double bpm)
{
    const auto n = (size_t) (seconds * rate);
    SpaceTrack s (n);
    for (size_t i = (size_t) (0.1 * rate); i < (size_t) (0.3 * rate); ++i)
        s.l[i] = s.r[i] = (float) (0.5 * std::sin (vt::kTwoPi * 440.0 * (double) i / rate));
    auto mono = s.l;
    const auto in = s;
    // The answer comes from remembered input, so the stereo and mono runs need an instance each.
    vt::Parrot stereoParrot, monoParrot;
    stereoParrot.prepare (rate, 512);
    monoParrot.prepare (rate, 512);
    for (size_t i = 0; i < n; i += 500)
    {
        const int len = (int) std::min ((size_t) 500, n - i);
        float* ch[2] { s.l.data() + i, s.r.data() + i };
        stereoParrot.process (ch, 2, len, amount, bpm);
        float* m[1] { mono.data() + i };
        monoParrot.process (m, 1, len, amount, bpm);
    }
    ParrotRun r { s.l, s.r, mono };
    for (size_t i = 0; i < n; ++i)
    {
        r.left[i] -= in.l[i];
        r.right[i] -= in.r[i];
        r.mono[i] -= in.l[i];
    }
    return r;
}
} // namespace

TEST (Parrot, AnswersTwoBeatsLaterAndPastHalfAmountAgainAtFour)
{
    const double rate = 48000.0;
    const auto full = answerTo (rate, 2.6, 1.0, 120.0);
    const auto start = (size_t) (0.1 * rate);
    const long first = firstAbove (full.right, 1e-6);
    // The burst starts at 4800 and two beats at 120 bpm are 48000 samples, so the answer may not
    // sound before 52800; the grain allows it 2160 more.
    EXPECT_GE (first, (long) (start + 48000));
    EXPECT_LT (first, (long) (start + 48000 + 0.045 * rate)) << "within the shifter's grain";
    EXPECT_GT (rms (full.right, start + 96000, start + 96000 + (size_t) (0.2 * rate)), 0.01);

    const auto low = answerTo (rate, 2.6, 0.4, 120.0);
    EXPECT_GT (rms (low.right, start + 48000, start + 48000 + (size_t) (0.2 * rate)), 0.01);
    // Below half amount the second answer is absent, not just quieter.
    EXPECT_LT (rms (low.right, start + 96000, start + 96000 + (size_t) (0.2 * rate)), 1e-6);
}

TEST (Parrot, TheAnswerIsAFourthUp)
{
    const double rate = 48000.0;
    const auto r = answerTo (rate, 1.5, 1.0, 120.0);
    // The answer lasts from about 1.1 s to 1.3 s; starting 50 ms in skips the shifter's 45 ms
    // onset. A fourth is five semitones, 2^(5/12), which puts the tone at about 587 Hz.
    const auto from = (size_t) (1.15 * rate), to = (size_t) (1.3 * rate);
    EXPECT_GT (toneLevel (r.right, from, to, 440.0 * 1.3348398541700344, rate),
               5.0 * toneLevel (r.right, from, to, 440.0, rate));
}

TEST (Parrot, TwoBeatsAtSlowTemposFollowTheFormula)
{
    // Two beats at 40 bpm are 3 s, which no clamp touches; below 30 bpm the tempo counts as 30.
    const double rate = 16000.0;
    struct Case
    {
        double bpm, seconds;
    } cases[] { { 40.0, 3.0 }, { 20.0, 4.0 }, { 300.0, 0.4 } };
    for (const auto& c : cases)
    {
        // Two beats last 120 / bpm seconds: 3 s at 40 bpm and 0.4 s at 300, while 20 bpm is taken
        // as 30 and gives 4 s.
        EXPECT_DOUBLE_EQ (vt::Parrot::answerDelay (c.bpm, rate), c.seconds * rate);
        const auto r = answerTo (rate, c.seconds + 0.5, 1.0, c.bpm);
        const long first = firstAbove (r.right, 1e-6);
        EXPECT_GE (first, (long) ((0.1 + c.seconds) * rate)) << c.bpm << " bpm";
        EXPECT_LT (first, (long) ((0.1 + c.seconds + 0.045) * rate)) << c.bpm << " bpm";
    }
}

TEST (Parrot, StandsALittleRightInStereoAndWholeInMono)
{
    const auto r = answerTo (48000.0, 1.5, 1.0, 120.0);
    double level = 0.0;
    for (size_t i = 0; i < r.right.size(); ++i)
    {
        // Left is 0.65 of right, and the mono answer equals the right channel. ASSERT ends the
        // test at the first mismatch instead of reporting up to 72000 of them.
        ASSERT_NEAR (r.left[i], 0.65f * r.right[i], 1e-6f) << i;
        ASSERT_NEAR (r.mono[i], r.right[i], 1e-6f) << i;
        level = std::max (level, (double) std::fabs (r.right[i]));
    }
    // Silence would satisfy both comparisons above, so the peak has to show that an answer was
    // there.
    EXPECT_GT (level, 0.05);
}
