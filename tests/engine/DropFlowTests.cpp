// The drop's manual trigger: closing above 0.85, reopening below 0.15, landing only from a fully
// closed drop; and how its curves scale what the spaces receive and return.

#include "engine/DropFlow.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

struct Step
{
    double amount;
    int blocks;
    bool closed, landed;
};

/** Runs a sequence of predrop amounts; checks the state after each stretch. */
void play (vt::DropFlow& d, std::initializer_list<Step> steps, bool effective = true, bool flow = false)
{
    int k = 0;
    for (const auto& s : steps)
    {
        bool landed = false;
        for (int b = 0; b < s.blocks; ++b)
        {
            d.step (effective, flow, s.amount, kBlock);
            landed = d.takeLanded() || landed;
        }
        EXPECT_EQ (d.closed, s.closed) << "step " << k;
        EXPECT_EQ (landed, s.landed) << "step " << k;
        ++k;
    }
}
} // namespace

TEST (DropFlow, ClosesAboveTheUpperMarkAndLandsOnlyFromAFullyClosedDrop)
{
    vt::DropFlow d;
    d.prepare (kRate, 512);
    play (d,
          {
              { 0.5, 10, false, false },  // nothing yet
              { 0.9, 400, true, false },  // closed, long enough for the return to fall below 0.05
              { 0.5, 10, true, false },   // in between: stays closed
              { 0.1, 1, false, true },    // released: lands
              { 0.1, 400, false, false }, // open again
              { 0.9, 2, true, false },    // a short close...
              { 0.1, 1, false, false },   // ...released before the return fell far: no landing
          });
}

TEST (DropFlow, NeverArmsWhileTheFlowDrivesItOrTheRideIsOff)
{
    for (auto [effective, flow] : { std::pair { true, true }, std::pair { false, false } })
    {
        vt::DropFlow d;
        d.prepare (kRate, 512);
        play (d, { { 0.95, 100, false, false }, { 0.05, 10, false, false } }, effective, flow);
        EXPECT_FALSE (d.curvesInUse);
    }
}

TEST (DropFlow, CurvesFallWhileClosingAndGoIdleOnceFullyOpen)
{
    vt::DropFlow d;
    d.prepare (kRate, 512);
    d.step (true, false, 0.5, kBlock);
    EXPECT_FALSE (d.curvesInUse);

    d.step (true, false, 0.9, kBlock);
    ASSERT_TRUE (d.curvesInUse);
    EXPECT_LT (d.sendCurve[0], 1.0f);
    for (int i = 1; i < kBlock; ++i)
    {
        ASSERT_LT (d.sendCurve[(size_t) i], d.sendCurve[(size_t) i - 1]);
        ASSERT_LT (d.returnCurve[(size_t) i], d.returnCurve[(size_t) i - 1]);
    }
    // The return falls faster than the send (20 ms against 25 ms).
    EXPECT_LT (d.returnCurve[kBlock - 1], d.sendCurve[kBlock - 1]);

    for (int b = 0; b < 200; ++b)
        d.step (true, false, 0.1, kBlock);
    EXPECT_DOUBLE_EQ (d.returnGain, 1.0);
    d.step (true, false, 0.1, kBlock);
    EXPECT_FALSE (d.curvesInUse);
}

TEST (DropFlow, ASpaceHearsTheSendCurveAndReturnsThroughTheReturnCurve)
{
    vt::DropFlow d;
    d.prepare (kRate, 512);
    for (int b = 0; b < 1000; ++b)
        d.step (true, false, 0.9, kBlock); // fully closed: both gains near 0

    std::vector<float> l (kBlock, 0.5f), heard (kBlock);
    float* ch[1] { l.data() };
    d.around (ch, 1, kBlock, [&] (float* const* c, int, int n) {
        for (int i = 0; i < n; ++i)
        {
            heard[(size_t) i] = c[0][i];
            c[0][i] += 0.3f; // what the space adds
        }
    });
    for (int i = 0; i < kBlock; ++i)
    {
        EXPECT_NEAR (heard[(size_t) i], 0.5f * d.sendCurve[(size_t) i], 1e-7);
        EXPECT_NEAR (l[(size_t) i], 0.5f + 0.3f * d.returnCurve[(size_t) i], 1e-6) << "the track itself passes";
    }
    EXPECT_LT (d.returnCurve[0], 1e-6f);
}
