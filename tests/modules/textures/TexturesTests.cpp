// The textures: nothing from silence, the grain rates and their start, the frozen granary, the
// drum's hit rule, the resonators' ceiling, and the guards (negative amounts, no channels).

#include "../ModuleTestSignals.h"
#include "modules/textures/Textures.h"

#include <gtest/gtest.h>

using namespace vt;
using vt_test::Channels;

namespace
{
constexpr double kRate = 48000.0;

/** Calls any texture with the same arguments (the granary not frozen). */
template <typename M>
void call (M& m, float* const* ch, int numCh, int n, double amount)
{
    if constexpr (std::is_same_v<M, Granary>)
        m.process (ch, numCh, n, amount, false);
    else
        m.process (ch, numCh, n, amount);
}

/** Silence in for 3 s at amount 1, with a block without channels and a negative amount on the
    way: the output must stay exactly 0 and finite. */
template <typename M>
void expectSilentAndGuarded()
{
    M m;
    m.prepare (kRate, 4096);
    Channels x (2, 512);
    for (int block = 0; block < (int) (3 * kRate / 512); ++block)
    {
        const double amount = block % 50 == 49 ? -0.5 : 1.0;
        if (block % 40 == 7)
            call (m, nullptr, 0, 512, amount);
        call (m, x.get(), 2, 512, amount);
        for (int c = 0; c < 2; ++c)
            for (const float y : x[c])
                ASSERT_EQ (y, 0.0f) << typeid (M).name() << " block " << block;
    }
}

/** Grains a module starts over [from, to) seconds of noise at `amount`. */
template <typename M>
int grainsBetween (double from, double to, double amount)
{
    M m;
    m.prepare (kRate, 4096);
    Channels x (2, 480);
    int before = 0;
    for (int block = 0; block < (int) (to * 100); ++block)
    {
        vt_test::noise (x[0], (uint32_t) block + 1, 0.3);
        vt_test::noise (x[1], (uint32_t) block + 7, 0.3);
        if (block == (int) (from * 100))
            before = m.grainsStarted();
        call (m, x.get(), 2, 480, amount);
    }
    return m.grainsStarted() - before;
}
} // namespace

TEST (Textures, SilenceStaysSilentAndOddCallsAreSafe)
{
    expectSilentAndGuarded<Rainmaker>();
    expectSilentAndGuarded<Granary>();
    expectSilentAndGuarded<FreshAir>();
    expectSilentAndGuarded<Bongo>();
    expectSilentAndGuarded<Diamonds>();
}

TEST (Textures, GrainRatesAndTheirStart)
{
    // Rain: 4 to 64 droplets a second once 0.6 s is recorded; the granary 8 to 38 grains once
    // 1.6 s is (as long as slots are free).
    EXPECT_EQ (grainsBetween<Rainmaker> (0.0, 0.6, 1.0), 0);
    EXPECT_NEAR (grainsBetween<Rainmaker> (1.0, 11.0, 1.0), 640, 2);
    EXPECT_NEAR (grainsBetween<Rainmaker> (1.0, 11.0, 0.001), 40, 2);
    EXPECT_EQ (grainsBetween<Granary> (0.0, 1.6, 1.0), 0);
    EXPECT_NEAR (grainsBetween<Granary> (2.0, 12.0, 0.0001), 80, 2);
    EXPECT_GE (grainsBetween<Granary> (2.0, 12.0, 1.0), 300);
}

TEST (Textures, ANegativeAmountWhileFadingLeavesTheGrainsGoing)
{
    // Amount -0.5 while the smoothed amount is still up runs the full processing: its density
    // counts as 0, so the spawn clock stays a number and grains go on once the amount is back.
    const auto run = [] (auto& m) {
        m.prepare (kRate, 4096);
        Channels x (2, 480);
        int before = 0;
        for (int block = 0; block < 500; ++block)
        {
            vt_test::noise (x[0], (uint32_t) block + 1, 0.3);
            vt_test::noise (x[1], (uint32_t) block + 9, 0.3);
            if (block == 300)
                before = m.grainsStarted();
            call (m, x.get(), 2, 480, block == 250 ? -0.5 : 1.0);
            for (const float y : x[0])
                EXPECT_TRUE (std::isfinite (y));
        }
        return m.grainsStarted() - before;
    };
    Rainmaker rain;
    Granary granary;
    EXPECT_NEAR (run (rain), 128, 2) << "two seconds at 64 a second";
    EXPECT_GE (run (granary), 50);
}

TEST (Textures, AFrozenGranaryKeepsPlayingWhatItHolds)
{
    Granary m;
    m.prepare (kRate, 4096);
    Channels x (2, 480);
    for (int block = 0; block < 20 * 100; ++block)
    {
        const bool live = block < 400; // 4 s of noise, then silence, frozen from 3 s on
        for (int c = 0; c < 2; ++c)
        {
            if (live)
                vt_test::noise (x[c], (uint32_t) (block * 2 + c + 1), 0.3);
            else
                std::fill (x[c].begin(), x[c].end(), 0.0f);
        }
        m.process (x.get(), 2, 480, 1.0, block >= 300);
    }
    // 16 s into the silence the cloud still sounds.
    EXPECT_GT (vt_test::rms (x[0]), 0.01);
}

TEST (Textures, BongoFiresOneVoicePerHitAfterItsSearchAndHoldsOff)
{
    struct Case
    {
        std::vector<int> clicks; // sample positions of single-sample clicks of 0.5
        int hits;
    };
    const Case cases[] { { { 4800 }, 1 },
                         { { 4800, 4800 + 500 }, 1 } /* within the hold-off */,
                         { { 4800, 4800 + 4800 }, 2 } };
    for (const auto& c : cases)
    {
        Bongo m;
        m.prepare (kRate, 4096);
        Channels x (1, 24000);
        for (const int at : c.clicks)
            x[0][(size_t) at] = 0.5f;
        const auto in = x[0];
        vt_test::inBlocks (x, 64, [&] (float* const* ch, int nc, int n, int) { m.process (ch, nc, n, 1.0); });
        EXPECT_EQ (m.hits(), c.hits) << c.clicks.size() << " clicks";

        // The first voice starts int(0.003 * rate) samples after the click's search began.
        int first = -1;
        for (int i = 0; i < x.size() && first < 0; ++i)
            if (x[0][(size_t) i] != in[(size_t) i] && i > c.clicks[0])
                first = i;
        EXPECT_NEAR (first, c.clicks[0] + 144, 2);
    }
}

TEST (Textures, DiamondsHoldTheirResonatorsBelowTheCeiling)
{
    Diamonds m;
    m.prepare (32000.0, 4096);
    EXPECT_DOUBLE_EQ (m.frequency (11), 13440.0);
    EXPECT_DOUBLE_EQ (m.frequency (10), 12330.0);
    m.prepare (48000.0, 4096);
    EXPECT_DOUBLE_EQ (m.frequency (11), 13610.0);
}
