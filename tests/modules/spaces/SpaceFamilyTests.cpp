// What every space and delay of the rack shares: untouched at amount 0, silent in silence at
// every rate, a mono block that adds what a stereo block adds to both sides on average, a tail
// that runs out, and a restart that neither replays old audio nor allocates.

#include "modules/SpaceModules.h"
#include "support/RtCheck.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vt::test;

namespace
{
constexpr int kMaxBlock = 512;

bool bitIdentical (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return false;
    return true;
}
} // namespace

TEST (SpaceFamily, AmountZeroFromTheFirstBlockLeavesTheTrackBitIdentical)
{
    for (const auto& c : allSpaces())
        for (int numCh : { 1, 2 })
        {
            auto m = c.make();
            m->prepare (44100.0, kMaxBlock);
            const auto in = SpaceTrack::noise (44100, 0.8f, 3);
            auto s = in;
            run (*m, s, 0, s.size(), 0.0, numCh, 100);
            EXPECT_TRUE (bitIdentical (s.l, in.l, 0, s.size())) << c.key << " channels " << numCh;
            EXPECT_TRUE (bitIdentical (s.r, in.r, 0, s.size())) << c.key << " channels " << numCh;
        }
}

TEST (SpaceFamily, SilenceGivesSilenceAndLoudInputStaysFiniteAtEveryRate)
{
    for (const auto& c : allSpaces())
        for (double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
            for (int numCh : { 1, 2 })
            {
                SCOPED_TRACE (c.key + " at " + std::to_string ((int) rate) + " Hz, channels " + std::to_string (numCh));
                auto m = c.make();
                m->prepare (rate, kMaxBlock);
                // Long enough for the parrot's first answer.
                const auto n = (size_t) (1.2 * rate);
                SpaceTrack silent (n);
                run (*m, silent, 0, n, 1.0, numCh);
                EXPECT_EQ (rms (silent.l, 0, n) + rms (silent.r, 0, n), 0.0);

                // +12 dBFS noise with an impulse: it must sound and stay finite and bounded.
                auto loud = SpaceTrack::noise (n, 4.0f, 9);
                const auto in = loud;
                run (*m, loud, 0, n, 1.0, numCh);
                double wet = 0.0, peak = 0.0;
                for (size_t i = 0; i < n; ++i)
                {
                    ASSERT_TRUE (std::isfinite (loud.l[i]) && std::isfinite (loud.r[i])) << "sample " << i;
                    wet += std::fabs (loud.l[i] - in.l[i]);
                    peak = std::max (peak, (double) std::fabs (loud.l[i]));
                }
                EXPECT_GT (wet, 0.0);
                EXPECT_LT (peak, 64.0);
            }
}

TEST (SpaceFamily, MonoBlockAddsTheAverageOfTheStereoOutputs)
{
    for (const auto& c : allSpaces())
    {
        if (! c.monoIsAverage)
            continue;
        auto stereo = c.make(), mono = c.make();
        stereo->prepare (48000.0, kMaxBlock);
        mono->prepare (48000.0, kMaxBlock);
        auto a = SpaceTrack::noise (48000, 0.5f, 5);
        a.r = a.l;
        auto b = a;
        const auto in = a;
        run (*stereo, a, 0, a.size(), 1.0, 2);
        run (*mono, b, 0, b.size(), 1.0, 1);

        double err = 0.0, level = 0.0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            const double expected = 0.5 * ((a.l[i] - in.l[i]) + (a.r[i] - in.r[i]));
            err = std::max (err, std::fabs ((b.l[i] - in.l[i]) - expected));
            level = std::max (level, std::fabs (expected));
        }
        EXPECT_GT (level, 0.001) << c.key;
        EXPECT_LT (err, 1e-5 + 1e-5 * level) << c.key;
        EXPECT_TRUE (bitIdentical (b.r, in.r, 0, b.size())) << c.key << ": the second channel was touched";
    }
}

TEST (SpaceFamily, SwitchedOffTheTailRunsOutAndSwitchedOnAgainNothingOldComesBack)
{
    // The longest tail (the moon's plate at decay 0.94) needs about 30 s to fall by 100 dB,
    // then six more to idle; a low rate keeps the minute of audio cheap.
    const double rate = 22050.0;
    for (const auto& c : allSpaces())
    {
        SCOPED_TRACE (c.key);
        auto m = c.make();
        m->prepare (rate, kMaxBlock);

        // Played loud, then switched off while the track goes on playing.
        const auto onEnd = (size_t) rate, offEnd = (size_t) (61 * rate);
        auto s = SpaceTrack::noise (offEnd, 0.7f, 11);
        const auto in = s;
        run (*m, s, 0, onEnd, 1.0);
        run (*m, s, onEnd, offEnd, 0.0);

        // Its contribution fades at once, and once the tail has run out it is bypassed.
        EXPECT_LT (rms (s.l, onEnd + (size_t) (0.3 * rate), onEnd + (size_t) (0.4 * rate))
                       - rms (in.l, onEnd + (size_t) (0.3 * rate), onEnd + (size_t) (0.4 * rate)),
                   0.01);
        EXPECT_TRUE (bitIdentical (s.l, in.l, offEnd - (size_t) rate, offEnd));
        EXPECT_TRUE (bitIdentical (s.r, in.r, offEnd - (size_t) rate, offEnd));

        // Switched on again over silence: whatever it held before must not sound again.
        SpaceTrack quiet ((size_t) (5 * rate));
        run (*m, quiet, 0, quiet.size(), 1.0);
        EXPECT_EQ (rms (quiet.l, 0, quiet.size()) + rms (quiet.r, 0, quiet.size()), 0.0);
    }
}

TEST (SpaceFamily, PreparedAgainAtTheSameRateItAllocatesNothingAndStartsAfresh)
{
    for (const auto& c : allSpaces())
    {
        SCOPED_TRACE (c.key);
        auto m = c.make();
        m->prepare (48000.0, kMaxBlock);
        const auto in = SpaceTrack::noise (24000, 0.5f, 21);
        auto first = in, second = in;
        run (*m, first, 0, first.size(), 1.0, 2, 64);

        resetRealtimeViolations();
        {
            RealtimeScope scope;
            m->prepare (48000.0, kMaxBlock);
            run (*m, second, 0, second.size(), 1.0, 2, 64);
        }
        if (realtimeCheckAvailable())
        {
            EXPECT_EQ (realtimeViolations().total(), 0);
        }
        EXPECT_TRUE (bitIdentical (first.l, second.l, 0, first.size()));
        EXPECT_TRUE (bitIdentical (first.r, second.r, 0, first.size()));
    }
}
