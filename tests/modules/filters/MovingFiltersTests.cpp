// The moving filters: the sweep filter's range and bypass, the follower's direction, and the
// tempo-locked filters' phase.

#include "modules/filters/MovingFilters.h"
#include "../ModuleTestSignals.h"

#include <gtest/gtest.h>

using namespace vt;
using vt_test::Channels;

namespace
{
constexpr double kRate = 48000.0;

/** Level change (dB) of a sine through the sweep filter at a settled position. */
double sweepGainDb (bool lowPass, float position, double hz, const float* mod = nullptr)
{
    SweepFilter f (lowPass);
    f.prepare (kRate, 4096);
    f.position = position;
    Channels x (2, 48000);
    vt_test::sine (x[0], hz, kRate);
    vt_test::sine (x[1], hz, kRate);
    const auto dry = x[0];
    std::vector<float> modBlock (480, mod != nullptr ? *mod : 0.0f);
    vt_test::inBlocks (x, 480, [&] (float* const* ch, int numCh, int n, int) { f.process (ch, numCh, n, mod ? modBlock.data() : nullptr); });
    return vt_test::db (vt_test::rms (x[0], 24000) / vt_test::rms (dry, 24000));
}
} // namespace

TEST (SweepFilter, RangeAndBypass)
{
    struct Case { bool lowPass; float position; double hz; double minDb, maxDb; };
    const Case cases[] = {
        { true, 1.0f, 30.0, -1.5, 1.0 },       // 60 Hz low-pass keeps the lows
        { true, 1.0f, 1000.0, -200.0, -60.0 }, // and removes 1 kHz (four octaves at 24 dB)
        { false, 1.0f, 15000.0, -1.0, 1.0 },   // 9 kHz high-pass keeps 15 kHz
        { false, 1.0f, 1000.0, -200.0, -45.0 },
        { true, 0.3f, 200.0, -1.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        const double g = sweepGainDb (c.lowPass, c.position, c.hz);
        EXPECT_GE (g, c.minDb) << c.lowPass << " " << c.position << " " << c.hz;
        EXPECT_LE (g, c.maxDb) << c.lowPass << " " << c.position << " " << c.hz;
    }

    // Below 0.005 the filter is out: bit-identical.
    for (const bool lowPass : { true, false })
    {
        SweepFilter f (lowPass);
        f.prepare (kRate, 4096);
        f.position = 0.004f;
        Channels x (2, 2000);
        vt_test::noise (x[0], 1);
        vt_test::noise (x[1], 2);
        const auto before = x.data;
        f.process (x.get(), 2, 2000, nullptr);
        EXPECT_EQ (x.data, before);
    }
}

TEST (SweepFilter, CutoffHoldsAtFifteenHertzUnderDeepModulation)
{
    const float deep = -20.0f, deeper = -40.0f;
    EXPECT_EQ (sweepGainDb (true, 0.5f, 100.0, &deep), sweepGainDb (true, 0.5f, 100.0, &deeper));
    EXPECT_LT (sweepGainDb (true, 0.5f, 100.0, &deep), -40.0);
}

TEST (Follower, DownKeepsASteadyToneAtTheBottom)
{
    // A steady input: the envelope equals its hold, so up sweeps to the top and down stays at
    // 250 Hz; a 4 kHz tone passes the top position far better than the bottom one.
    const auto levelAt = [] (bool down) {
        Follower f;
        f.prepare (kRate, 4096);
        Channels x (1, 48000);
        vt_test::sine (x[0], 4000.0, kRate);
        const auto dry = x[0];
        vt_test::inBlocks (x, 64, [&] (float* const* ch, int numCh, int n, int) { f.process (ch, numCh, n, 1.0, down); });
        return vt_test::db (vt_test::rms (x[0], 24000) / vt_test::rms (dry, 24000));
    };
    EXPECT_GT (levelAt (false), levelAt (true) + 12.0);
}

TEST (TempoFilters, PhaseFollowsTheSongPosition)
{
    // The same song position gives the same output whatever came before; a stopped host runs on.
    const auto run = [] (auto& module, double ppqStart) {
        module.prepare (kRate, 4096);
        Channels x (2, 4800);
        vt_test::noise (x[0], 3);
        vt_test::noise (x[1], 4);
        // Two seconds of warm-up at another position, then the block under test at 8 beats.
        Channels warm (2, 96000);
        vt_test::noise (warm[0], 5);
        vt_test::inBlocks (warm, 480, [&] (float* const* ch, int numCh, int n, int start) {
            module.process (ch, numCh, n, 1.0, 1.0, 120.0, ppqStart + start * 2.0 / kRate);
        });
        module.process (x.get(), 2, 4800, 1.0, 1.0, 120.0, 8.0);
        return x.data;
    };
    {
        Wobbler a, b;
        EXPECT_LT (std::fabs (run (a, 0.3)[0][4000] - run (b, 2.7)[0][4000]), 1e-3);
    }
    {
        Phaser a, b;
        EXPECT_LT (std::fabs (run (a, 0.3)[1][4000] - run (b, 2.7)[1][4000]), 1e-3);
    }
    {
        Sweeper a, b;
        EXPECT_LT (std::fabs (run (a, 0.3)[0][4000] - run (b, 2.7)[0][4000]), 1e-3);
    }
}

TEST (TempoFilters, ZeroOrNaNBeatsStayFinite)
{
    Wobbler w;
    w.prepare (kRate, 4096);
    Channels x (2, 480);
    vt_test::noise (x[0], 9);
    for (const double beats : { 0.0, -1.0, std::nan ("") })
        w.process (x.get(), 2, 480, 1.0, beats, 120.0, 3.0);
    for (auto v : x[0])
        ASSERT_TRUE (std::isfinite (v));
}
