// The engine's main-page rides and the phrase moves, measured on their own.

#include "core/Params.h"
#include "engine/stages/MainRides.h"
#include "../modules/ModuleTestSignals.h"

#include <gtest/gtest.h>

using namespace vt;
using vt_test::Channels;
using vt_test::db;
using vt_test::rms;

namespace
{
constexpr double kRate = 48000.0;
}

TEST (Drive, NearlyOffFadesOutThenPassesUntouched)
{
    Drive d;
    d.prepare (kRate, 4096);
    Channels x (2, 48000);
    vt_test::sine (x[0], 220.0, kRate, 0.3);
    vt_test::sine (x[1], 330.0, kRate, 0.3);
    vt_test::inBlocks (x, 64, [&] (float* const* ch, int numCh, int n, int) { d.process (ch, numCh, n, { 1.0, 0.5, 1.0, 0 }); });

    Channels y (2, 19200);
    vt_test::sine (y[0], 220.0, kRate, 0.3);
    vt_test::sine (y[1], 330.0, kRate, 0.3);
    const auto dry = y.data;
    vt_test::inBlocks (y, 64, [&] (float* const* ch, int numCh, int n, int) { d.process (ch, numCh, n, { 0.0005, 0.5, 1.0, 0 }); });
    // A 15 ms glide down to 1e-5; after 250 ms the stage is out and the sound is the input, bit for bit.
    for (size_t i = 12000; i < 19200; ++i)
        ASSERT_EQ (y[0][i], dry[0][i]) << i;
}

TEST (Drive, EveryShaperStaysWithinItsLevelWindow)
{
    for (int type = 0; type < 4; ++type)
        for (const double amp : { 0.1, 0.3, 1.0 })
        {
            Drive d;
            d.prepare (kRate, 4096);
            Channels x (1, 48000);
            vt_test::sine (x[0], 440.0, kRate, amp);
            const auto dry = x[0];
            vt_test::inBlocks (x, 64, [&] (float* const* ch, int numCh, int n, int) { d.process (ch, numCh, n, { 1.0, 0.7, 1.0, type }); });
            const double change = db (rms (x[0], 24000) / rms (dry, 24000));
            EXPECT_GE (change, -18.5) << type << " " << amp;
            EXPECT_LE (change, 6.5) << type << " " << amp;
        }

    // The shapers and their antiderivatives agree: (F(x + h) - F(x)) / h ~ f(x).
    for (int type = 0; type < 4; ++type)
        for (const double v : { -3.0, -0.7, 0.0, 0.2, 0.9, 4.0 })
            EXPECT_NEAR ((Drive::antiderivative (type, v + 1e-5) - Drive::antiderivative (type, v)) / 1e-5,
                         Drive::shape (type, v + 0.5e-5), 1e-4)
                << type << " " << v;
}

TEST (FilterModulation, SwingsTwoOctavesLockedToTheSongPosition)
{
    FilterModulation m;
    m.prepare (kRate, 4096);
    // 1 beat at 120 bpm: two cycles a second; after the 30 ms depth glide the swing is +-2 octaves.
    const float* buf = nullptr;
    for (int block = 0; block < 100; ++block)
        buf = m.make (480, 2.0, kModBeats[2], 0, 120.0, block * 0.02);
    ASSERT_NE (buf, nullptr);
    const float* at = m.make (1, 2.0, kModBeats[2], 0, 120.0, 7.25);
    EXPECT_NEAR (at[0], 2.0, 1e-3);
    at = m.make (1, 2.0, kModBeats[2], 0, 120.0, 9.75);
    EXPECT_NEAR (at[0], -2.0, 1e-3);

    // Off and settled: no buffer at all.
    for (int block = 0; block < 200; ++block)
        buf = m.make (480, 0.0, 1.0, 0, 120.0, -1.0);
    EXPECT_EQ (buf, nullptr);
}

TEST (PanWidth, PanWidthAndLowSide)
{
    const auto run = [] (PanWidth::Settings s, const std::vector<float>& l, const std::vector<float>& r) {
        PanWidth p;
        p.prepare (kRate, 4096);
        Channels x (2, (int) l.size());
        x[0] = l;
        x[1] = r;
        vt_test::inBlocks (x, 64, [&] (float* const* ch, int numCh, int n, int) { p.process (ch, numCh, n, s); });
        return x.data;
    };
    std::vector<float> l (48000), r (48000);
    vt_test::noise (l, 21);
    vt_test::noise (r, 22);

    const auto hardLeft = run ({ -1.0f, 1.0f, false }, l, r);
    EXPECT_EQ (hardLeft[0], l);
    EXPECT_LT (rms (hardLeft[1]), 1e-6);

    const auto mono = run ({ 0.0f, 0.0f, false }, l, r);
    for (size_t i = 24000; i < 48000; i += 97)
        ASSERT_EQ (mono[0][i], mono[1][i]);
    // Narrowing keeps the loudness with a gain of at most 1.6.
    EXPECT_LE (rms (mono[0], 24000), 1.6 * rms (std::vector<float> (l.begin() + 24000, l.end())) * 1.01);

    // Side only, 40 Hz and 2 kHz together. With the lows centred only the 2 kHz side is widened,
    // so it rises against the 40 Hz side by the width; without, both keep their balance.
    std::vector<float> side (96000);
    for (size_t i = 0; i < side.size(); ++i)
        side[i] = (float) (0.2 * std::sin (kTwoPi * 40.0 * (double) i / kRate) + 0.2 * std::sin (kTwoPi * 2000.0 * (double) i / kRate));
    auto negated = side;
    for (auto& v : negated)
        v = -v;
    const auto balance = [&] (bool lowCentred) {
        const auto out = run ({ 0.0f, 2.0f, lowCentred }, side, negated);
        return vt_test::toneLevel (out[0], 2000.0, kRate, 48000) / vt_test::toneLevel (out[0], 40.0, kRate, 48000);
    };
    EXPECT_NEAR (balance (false), 1.0, 0.05);
    EXPECT_GT (balance (true), 1.6);
}

TEST (PanWidth, AtRestTheSideLowPassGoesOnAsInSampleBySampleBlocks)
{
    // At rest only the side's low-pass runs; widened later, its state is what it would be had
    // the rest been gone through one sample at a time.
    std::vector<float> l (30000), r (30000);
    vt_test::noise (l, 31);
    vt_test::noise (r, 32);
    const int rest = 20011;

    std::vector<std::vector<float>> reference;
    for (const int block : { 1, 2, 37, 512 })
    {
        PanWidth p;
        p.prepare (kRate, 4096);
        Channels x (2, (int) l.size());
        x[0] = l;
        x[1] = r;
        for (int start = 0; start < rest; start += block)
        {
            float* ch[2] { x[0].data() + start, x[1].data() + start };
            p.process (ch, 2, std::min (block, rest - start), { 0.0f, 1.0f, true });
        }
        ASSERT_EQ (x[0], l) << "at rest the track passes";
        for (int start = rest; start < (int) l.size(); start += 64)
        {
            float* ch[2] { x[0].data() + start, x[1].data() + start };
            p.process (ch, 2, std::min (64, (int) l.size() - start), { 0.0f, 1.8f, true });
        }
        if (reference.empty())
            reference = x.data;
        else
            EXPECT_EQ (x.data, reference) << "blocks of " << block << " at rest";
    }
}

TEST (DjKill, FlatAtUnityAndEachKillRemovesItsBand)
{
    struct Case { double low, mid, high; double hz; double minDb, maxDb; };
    const Case cases[] = {
        { 1e-9, 0.0, 0.0, 30.0, -0.1, 0.1 },    { 1e-9, 0.0, 0.0, 300.0, -0.1, 0.1 }, { 1e-9, 0.0, 0.0, 1000.0, -0.1, 0.1 },
        { 1e-9, 0.0, 0.0, 3000.0, -0.1, 0.1 },  { 1e-9, 0.0, 0.0, 15000.0, -0.1, 0.1 },
        { 1.0, 0.0, 0.0, 50.0, -300.0, -30.0 }, { 0.0, 1.0, 0.0, 950.0, -300.0, -30.0 }, { 0.0, 0.0, 1.0, 14000.0, -300.0, -30.0 },
        { 1.0, 0.0, 0.0, 950.0, -0.5, 0.5 },    { 0.0, 0.0, 1.0, 50.0, -0.5, 0.5 },
    };
    for (const auto& c : cases)
    {
        DjKill k;
        k.prepare (kRate, 4096);
        Channels x (2, 48000);
        vt_test::sine (x[0], c.hz, kRate, 0.3);
        x[1] = x[0];
        const auto dry = x[0];
        vt_test::inBlocks (x, 64, [&] (float* const* ch, int numCh, int n, int) { k.process (ch, numCh, n, c.low, c.mid, c.high, true); });
        const double g = db (rms (x[0], 24000) / rms (dry, 24000));
        EXPECT_GE (g, c.minDb) << c.low << c.mid << c.high << " at " << c.hz;
        EXPECT_LE (g, c.maxDb) << c.low << c.mid << c.high << " at " << c.hz;
    }

    // All kills at 0: the isolator settles and passes the sound untouched.
    DjKill k;
    k.prepare (kRate, 4096);
    Channels x (2, 48000);
    vt_test::noise (x[0], 31);
    vt_test::noise (x[1], 32);
    vt_test::inBlocks (x, 64, [&] (float* const* ch, int numCh, int n, int) { k.process (ch, numCh, n, 1.0, 0.0, 0.0, true); });
    Channels y (2, 24000);
    vt_test::noise (y[0], 33);
    const auto dry = y.data;
    vt_test::inBlocks (y, 64, [&] (float* const* ch, int numCh, int n, int) { k.process (ch, numCh, n, 0.0, 0.0, 0.0, true); });
    for (size_t i = 12000; i < 24000; ++i)
        ASSERT_EQ (y[0][i], dry[0][i]) << i;
}

TEST (PhraseMover, MovesOnLevelAndAmounts)
{
    PhraseMover mover;
    mover.prepare (kRate, 4096);
    const auto allOn = [] (int) { return true; };
    std::array<float, 112> amounts {};

    struct Case { PhraseMover::Move move; double ppq; float amountBefore; float levelDb; float amountAfter; int active; };
    // Swell over 1 bar of 4 beats is 0.5 at a quarter of the bar (1 beat; the block centre adds ~0).
    const Case cases[] = {
        { { 127, 5, 2, -1.0 }, 12.5, 0.0f, -12.0f, 0.0f, 1 }, // Last bar of 4 bars: -12 dB in bar 4
        { { 127, 5, 2, -1.0 }, 4.5, 0.0f, 0.0f, 0.0f, 1 },
        { { 127, 5, 2, 1.0 }, 13.0, 0.0f, 6.0f, 0.0f, 1 },
        { { 127, 5, 2, 0.004 }, 13.0, 0.0f, 0.0f, 0.0f, 0 }, // too small to act or count
        { { 5, 2, 0, 1.0 }, 1.0, 0.2f, 0.0f, 0.6f, 1 },
        { { 5, 2, 0, -1.0 }, 1.0, 0.2f, 0.0f, 0.1f, 1 },
        { { 0, 2, 0, 1.0 }, 1.0, 0.2f, 0.0f, 0.2f, 0 },
        { { 120, 2, 0, 1.0 }, 1.0, 0.2f, 0.0f, 0.2f, 0 },
        { { 127, 5, 2, -1.0 }, -1.0, 0.0f, 0.0f, 0.0f, 1 },   // stopped: active, but nothing moves
    };
    for (const auto& c : cases)
    {
        amounts.fill (0.0f);
        amounts[4] = c.amountBefore;
        PhraseMover::Block b;
        b.n = 1;
        b.ppq = c.ppq;
        const auto r = mover.run (b, { c.move, {}, {} }, amounts.data(), 112, allOn);
        EXPECT_NEAR (r.levelDb, c.levelDb, 1e-3) << c.move.target << " at " << c.ppq;
        EXPECT_NEAR (amounts[4], c.amountAfter, 1e-4) << c.move.target << " at " << c.ppq;
        EXPECT_EQ (r.active, c.active) << c.move.target << " at " << c.ppq;
    }

    // A target whose ride is off does nothing and does not count; two moves compound in order.
    amounts.fill (0.2f);
    PhraseMover::Block b;
    b.n = 1;
    b.ppq = 1.0;
    auto r = mover.run (b, { PhraseMover::Move { 5, 2, 0, 1.0 }, {}, {} }, amounts.data(), 112, [] (int) { return false; });
    EXPECT_EQ (r.active, 0);
    EXPECT_EQ (amounts[4], 0.2f);
    r = mover.run (b, { PhraseMover::Move { 5, 2, 0, 1.0 }, PhraseMover::Move { 5, 2, 0, 1.0 }, {} }, amounts.data(), 112, allOn);
    EXPECT_EQ (r.active, 2);
    EXPECT_NEAR (amounts[4], 0.8f, 1e-4); // 0.2 -> 0.6 -> 0.8
}

TEST (PhraseMover, AnchorFollowsTheFirstHitAfterSilenceAndForgetsItOnAJump)
{
    PhraseMover mover;
    mover.prepare (kRate, 4096);
    std::array<float, 112> amounts {};
    const auto none = [] (int) { return false; };
    std::vector<float> block (480, 0.0f);
    const float* ch[1] = { block.data() };
    const double beatsPerBlock = 480.0 * 2.0 / kRate; // 120 bpm

    PhraseMover::Block b { ch, 1, 480, 0.0, 120.0, 4.0, 0.0, true };
    // Two beats of silence, then the music comes in at beat 2.3.
    double ppq = 0.0;
    for (; ppq < 2.3; ppq += beatsPerBlock)
    {
        b.ppq = ppq;
        EXPECT_FALSE (mover.run (b, {}, amounts.data(), 112, none).followLive);
    }
    std::fill (block.begin(), block.end(), 0.5f);
    b.ppq = ppq;
    const auto r = mover.run (b, {}, amounts.data(), 112, none);
    EXPECT_TRUE (r.followLive);
    EXPECT_EQ (mover.anchorPosition(), std::round (2.0 * ppq) / 2.0);

    // Without "mvFollow" the anchor is kept but not used.
    b.follow = false;
    b.ppq = ppq + beatsPerBlock;
    EXPECT_FALSE (mover.run (b, {}, amounts.data(), 112, none).followLive);
    // A jump back clears it.
    b.follow = true;
    b.ppq = 0.5;
    EXPECT_FALSE (mover.run (b, {}, amounts.data(), 112, none).followLive);
}
