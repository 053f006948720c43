// The worn media: dropouts of cassette and video tape, the radio's squelch tail, the tape's
// delay at a small amount.

#include "../ModuleTestSignals.h"
#include "modules/lofi/LoFi.h"

#include <gtest/gtest.h>

using namespace vt;
using vt_test::Channels;

namespace
{
constexpr double kRate = 48000.0;

/** Dropouts a fresh module starts over `seconds` of a steady tone at `amount`. */
template <typename M>
int dropoutsOver (double seconds, double amount)
{
    M m;
    m.prepare (kRate, 4096);
    Channels x (1, 4800);
    for (int block = 0; block < (int) (seconds * 10); ++block)
    {
        vt_test::sine (x[0], 220.0, kRate, 0.3, block * 4800);
        m.process (x.get(), 1, 4800, amount);
    }
    return m.dropoutsStarted();
}
} // namespace

TEST (LoFi, CassetteAndVhsDropOutOnlyAboveHalfAmountAtTheirRates)
{
    // At amount 1 a dropout starts with a chance of 0.15 (cassette) and 0.2 (tape) per second
    // outside the dropouts themselves: over 200 s about 30 and 40, the same for every run.
    const int cassette = dropoutsOver<Cassette> (200.0, 1.0);
    const int vhs = dropoutsOver<VHS> (200.0, 1.0);
    EXPECT_GE (cassette, 18);
    EXPECT_LE (cassette, 44);
    EXPECT_GE (vhs, 26);
    EXPECT_LE (vhs, 56);
    EXPECT_EQ (dropoutsOver<Cassette> (200.0, 1.0), cassette);
    EXPECT_EQ (dropoutsOver<VHS> (200.0, 1.0), vhs);

    for (const double amount : { 0.3, 0.5 })
    {
        EXPECT_EQ (dropoutsOver<Cassette> (60.0, amount), 0) << amount;
        EXPECT_EQ (dropoutsOver<VHS> (60.0, amount), 0) << amount;
    }
}

TEST (LoFi, VhsAtASmallAmountIsTheTrackFiveMillisecondsLate)
{
    VHS m;
    m.prepare (kRate, 4096);
    Channels x (2, 24000);
    vt_test::noise (x[0], 3, 0.3);
    vt_test::noise (x[1], 4, 0.3);
    const auto in = x.data;
    vt_test::inBlocks (x, 256, [&] (float* const* ch, int nc, int n, int) { m.process (ch, nc, n, 0.01); });
    // Once the engage fader is in, the output is the input 240 samples (5 ms) late.
    EXPECT_EQ (vt_test::bestLag (in[0], x[0], 400, 4800), 240);
    EXPECT_EQ (vt_test::bestLag (in[1], x[1], 400, 4800), 240);
}

TEST (LoFi, SpyBurstsWithNoiseAfterTheVoiceStopsAndThenFallsSilent)
{
    Spy m;
    m.prepare (kRate, 4096);
    const int voice = (int) (0.5 * kRate), n = (int) (1.2 * kRate);
    Channels x (1, n);
    vt_test::sine (x[0], 700.0, kRate, 0.4);
    std::fill (x[0].begin() + voice, x[0].end(), 0.0f);
    vt_test::inBlocks (x, 64, [&] (float* const* ch, int nc, int len, int) { m.process (ch, nc, len, 1.0); });

    // The input envelope (40 ms release) falls below 0.01 about 148 ms after the voice, the
    // squelch holds 60 ms more, then a 150 ms burst fades out; after it only a faint ringing.
    const auto at = [] (double s) { return (size_t) (0.5 * kRate + s * kRate); };
    const double held = vt_test::rms (x[0], at (0.16), at (0.2));
    const double burst = vt_test::rms (x[0], at (0.22), at (0.3));
    const double after = vt_test::rms (x[0], at (0.45), at (0.7));
    EXPECT_GT (burst, 0.01);
    EXPECT_GT (burst, 4.0 * held);
    EXPECT_LT (after, 0.1 * burst);
}
