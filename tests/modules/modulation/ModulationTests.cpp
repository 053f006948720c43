// Level, width and orbit modulation: pump and tremolo curves, the Haas and swarm delays at every
// rate, and what the stereo-only modules do with one channel.

#include "modules/modulation/Modulation.h"
#include "modules/modulation/PhraseMoves.h"
#include "../ModuleTestSignals.h"

#include <gtest/gtest.h>

using namespace vt;
using vt_test::Channels;

TEST (PhraseMoves, ShapesTable)
{
    struct Case { int shape; double position; int bars; double bpb; float expected; };
    const Case cases[] = {
        { 0, 14.7, 4, 4.0, 0.0f },  { 0, 15.0, 4, 4.0, 1.0f },   { 0, 15.5, 4, 4.0, 1.0f },  { 0, 16.0, 4, 4.0, 0.0f },
        { 0, 14.875, 4, 4.0, 0.5f }, { 1, 0.0, 4, 4.0, 1.0f },   { 1, 0.25, 4, 4.0, 0.25f / 16.0f },
        { 1, 8.0, 4, 4.0, 0.5f },   { 2, 0.0, 1, 4.0, 0.0f },    { 2, 2.0, 1, 4.0, 1.0f },
        { 3, 7.7, 4, 4.0, 0.0f },   { 3, 8.0, 4, 4.0, 1.0f },    { 3, 15.7, 4, 4.0, 1.0f },  { 3, 15.99, 4, 4.0, 0.0025f },
        { 4, 3.2, 1, 4.0, 0.0f },   { 4, 3.6, 2, 4.0, 1.0f },    { 4, 7.6, 2, 4.0, 1.0f },   { 4, 3.875, 2, 4.0, 0.5f },
        { 5, 0.0, 1, 4.0, 1.0f },   { 5, 2.0, 1, 4.0, 1.0f },    { 5, 3.875, 1, 4.0, 0.5f }, { 5, 12.5, 4, 4.0, 1.0f },
        { 5, 4.0, 4, 4.0, 0.0f },   { 0, -1.0, 1, 4.0, 1.0f },   // -1 wraps to 3 of a 4-beat cycle
        { 0, 15.0, 0, 4.0, 1.0f },  { 0, 2.5, -3, 4.0, 0.0f },   // bars 0 or negative count as 1
        { 2, 0.125, 1, 0.0, 1.0f },                               // a bar below 0.25 beats counts as 0.25
        { 6, 3.0, 1, 4.0, 0.0f },   { -1, 3.0, 1, 4.0, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (PhraseMoves::shapeAt (c.shape, c.position, c.bars, c.bpb), c.expected, 2e-3)
            << "shape " << c.shape << " at " << c.position << " over " << c.bars << " x " << c.bpb;

    // Last bar of a 4-bar cycle: -12 dB moves use this, so the last bar must be fully in.
    for (double p = 12.0; p < 15.75; p += 0.05)
        ASSERT_EQ (PhraseMoves::shapeAt (5, p, 4, 4.0), 1.0f) << p;
    for (double p = 0.0; p < 11.75; p += 0.05)
        ASSERT_EQ (PhraseMoves::shapeAt (5, p, 4, 4.0), 0.0f) << p;
}

TEST (Pump, DuckShape)
{
    Pump pump;
    pump.prepare (48000.0, 4096);
    Channels x (2, 96000);
    for (auto& c : x.data)
        std::fill (c.begin(), c.end(), 1.0f);
    // Settle the smoother, then read the gain at cycle positions 0.006 and 0.5.
    vt_test::inBlocks (x, 480, [&] (float* const* ch, int numCh, int n, int start) {
        pump.process (ch, numCh, n, 1.0, 1.0, 120.0, start / 24000.0);
    });
    Channels y (2, 1);
    y[0][0] = y[1][0] = 1.0f;
    pump.process (y.get(), 2, 1, 1.0, 1.0, 120.0, 40.006);
    EXPECT_NEAR (y[0][0], 1.0 - 0.92 * 0.5, 1e-4);
    y[0][0] = 1.0f;
    pump.process (y.get(), 2, 1, 1.0, 1.0, 120.0, 40.5);
    EXPECT_NEAR (y[0][0], 1.0 - 0.92 * std::pow (1.0 - 0.5 / 0.62, 2.2), 1e-4);
}

TEST (Tremolo, ShapesAndStereo)
{
    EXPECT_EQ (Tremolo::kShapes[2], 4);
    EXPECT_EQ (Tremolo::kShapes[3], 3);

    const auto run = [] (int shape, bool stereo) {
        Tremolo t;
        t.prepare (48000.0, 4096);
        Channels x (2, 48000);
        for (auto& c : x.data)
            std::fill (c.begin(), c.end(), 1.0f);
        vt_test::inBlocks (x, 480, [&] (float* const* ch, int, int n, int start) {
            t.process (ch[0], ch[1], n, 1.0, 1.0, 120.0, start / 24000.0, shape, stereo);
        });
        return x.data;
    };
    const auto mono = run (0, false);
    EXPECT_EQ (mono[0], mono[1]);
    const auto wide = run (0, true);
    // Half a cycle (a quarter second at 120 bpm and one beat) later on the right.
    for (size_t i = 30000; i < 36000; i += 500)
        EXPECT_NEAR (wide[1][i], wide[0][i - 12000], 1e-3);
    EXPECT_EQ (run (7, false), run (3, false));
    // Square: waveform 4 at cycle position 0.25 is full (gain 1), at 0.75 the dip (1 - amount).
    const auto square = run (2, false);
    EXPECT_NEAR (square[0][24000 + 6000], 1.0, 1e-3);
    EXPECT_NEAR (square[0][24000 + 18000], 0.0, 1e-3);
}

TEST (Haas, DelaysOneSidesHighBandByTenMillisecondsAtEveryRate)
{
    for (const double rate : { 44100.0, 96000.0, 176400.0, 192000.0 })
    {
        Haas h;
        h.prepare (rate, 4096);
        const int n = (int) (2.0 * rate);
        Channels x (2, n);
        vt_test::noise (x[0], 11);
        x[1] = x[0];
        vt_test::inBlocks (x, 64, [&] (float* const* ch, int numCh, int len, int) { h.process (ch, numCh, len, 1.0, false); });
        const int expected = (int) std::lround (0.01 * rate);
        const int lag = vt_test::bestLag (x[0], x[1], expected + 200, (size_t) rate);
        EXPECT_NEAR (lag, expected, 3) << rate;
    }

    // One channel: nothing happens.
    Haas h;
    h.prepare (48000.0, 4096);
    Channels m (1, 1000);
    vt_test::noise (m[0], 12);
    const auto before = m.data;
    h.process (m.get(), 1, 1000, 1.0, true);
    EXPECT_EQ (m.data, before);
}

TEST (Locust, LongestVoiceReadsItsRealDelayAtHighRates)
{
    for (const double rate : { 48000.0, 192000.0 })
    {
        Locust l;
        l.prepare (rate, 4096);
        const int n = (int) (0.5 * rate);
        Channels x (2, n);
        // Settle at full amount on silence, then an impulse.
        vt_test::inBlocks (x, 64, [&] (float* const* ch, int numCh, int len, int) { l.process (ch, numCh, len, 1.0); });
        Channels y (2, (int) (0.05 * rate));
        y[0][0] = y[1][0] = 1.0f;
        vt_test::inBlocks (y, 64, [&] (float* const* ch, int numCh, int len, int) { l.process (ch, numCh, len, 1.0); });
        // No voice is shorter than 11 ms, so nothing may answer the impulse before then.
        const auto early = (size_t) (0.0105 * rate);
        EXPECT_LT (vt_test::rms (y[0], 1, early), 1e-7) << rate;
        EXPECT_GT (vt_test::rms (y[0], early, y[0].size()), 1e-4) << rate;
    }
}

TEST (StereoOnlyModules, OneChannelIsLeftAlone)
{
    Sputnik s;
    s.prepare (48000.0, 4096);
    Channels m (1, 2000);
    vt_test::noise (m[0], 13);
    const auto before = m.data;
    s.process (m.get(), 1, 2000, 1.0, 1.0, 120.0, 0.0);
    EXPECT_EQ (m.data, before);
}

TEST (Chorus, TapsReadSilenceUntilTheyHaveHistory)
{
    Chorus c;
    c.prepare (48000.0, 4096);
    Channels x (2, 2000);
    vt_test::noise (x[0], 14);
    vt_test::noise (x[1], 15);
    const auto before = x.data;
    c.process (x.get(), 2, 2000, 1.0);
    // The shortest tap is 11 ms less its depth (about 8 ms at the start): until then, dry.
    for (size_t i = 0; i < 380; ++i)
        ASSERT_EQ (x[0][i], before[0][i]) << i;
    EXPECT_GT (std::fabs (x[0][1500] - before[0][1500]), 0.0f);
}
