// vt::Engine on its own, without a processor: what it is handed per block is all it reads, and
// what it publishes goes to the outputs it is given.

#include "engine/Engine.h"

#include "core/ParamCache.h"
#include "core/Params.h"
#include "core/StatusReadings.h"
#include "support/ParameterHost.h"
#include "support/RideSets.h"
#include "support/RtCheck.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using vt::test::ParameterHost;

struct EngineAlone : testing::Test
{
    ParameterHost host;
    vt::Engine engine;
    vt::StatusReadings readings;
    vt::StageOrder order = vt::StageOrder::fromKeys (juce::StringArray (vt::kDefaultOrder.data(), vt::kNumOrderKeys));

    vt::BlockInputs inputs (vt::RideMask rides) const
    {
        vt::BlockInputs in;
        in.params = &host.cache;
        in.rides = rides;
        in.order = &order;
        in.numInputs = 2;
        in.numOutputs = 2;
        return in;
    }
};
} // namespace

TEST_F (EngineAlone, ABlockGoesThroughWithTheDelayOfItsRidesAndPublishes)
{
    const double rate = 48000.0;
    engine.prepare (rate, 512, vt::test::ridesOf ({ "makeroom" })); // prepared with it in the set: delayed from the start
    const int latency = vt::Engine::makeRoomLatencyAt (rate);
    ASSERT_EQ (latency, 240);

    // Four blocks of quiet noise, with only make-room in the set: its look-ahead is the delay.
    const int block = 512, blocks = 4;
    std::vector<float> track ((size_t) (block * blocks));
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.25f, 0.25f);
    for (auto& x : track)
        x = noise (random);

    const auto in = inputs (vt::test::ridesOf ({ "makeroom" }));
    juce::AudioBuffer<float> buffer (3, block); // main pair and one side-chain channel
    vt::test::resetRealtimeViolations();
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, track.data() + b * block, block);

        vt::EngineOutputs out { readings };
        {
            const vt::test::RealtimeScope realtime;
            engine.process (buffer, in, out);
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < block; ++i)
            {
                const int t = b * block + i - latency;
                ASSERT_EQ (buffer.getSample (ch, i), t >= 0 ? track[(size_t) t] : 0.0f) << "block " << b << ", sample " << i;
            }
        }

        EXPECT_EQ (out.lowestGuard, 1.0f);
        EXPECT_FALSE (out.slot.volume);
        EXPECT_GT (out.slot.all, -100.0f) << "the slot carries the input's level";
    }
    if (vt::test::realtimeCheckAvailable())
    {
        EXPECT_EQ (vt::test::realtimeViolations().total(), 0);
    }

    EXPECT_NEAR (readings.inPeak.load(), 0.25f, 0.01f);
    EXPECT_EQ (engine.traceRing().written(), blocks * block / 1600);
}

TEST_F (EngineAlone, BypassedWithoutAnOrderTheTrackIsAsLateAsItsRides)
{
    engine.prepare (44100.0, 64);
    auto in = inputs (vt::test::ridesOf ({ "makeroom" }));
    in.order = nullptr;
    in.bypassed = true; // bypassed, the track still comes out as late as the rides make it

    juce::AudioBuffer<float> buffer (2, 64);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, 0.5f);

    vt::EngineOutputs out { readings };
    engine.process (buffer, in, out);
    EXPECT_EQ (buffer.getMagnitude (0, 0, 64), 0.0f) << "the first 221 samples of the delayed track are silence";
    EXPECT_EQ (engine.sampleRate(), 44100.0);
}

TEST_F (EngineAlone, ALandedDropStartsTheSpacesAfreshWithoutAllocating)
{
    const double rate = 48000.0;
    const int block = 512;
    const auto in = inputs (vt::test::ridesOf ({ "predrop", "wet", "longhouse", "dub", "slap", "spring" }));
    engine.prepare (rate, block, in.rides);
    auto set = [this] (const char* id, float value) { host.tree.getParameter (id)->setValueNotifyingHost (value); };
    for (const char* key : { "wet", "longhouse", "dub", "slap", "spring" })
        set (key, 1.0f);

    juce::AudioBuffer<float> buffer (2, block);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);

    // Blocks of noise or silence at a predrop amount; the largest output sample.
    auto play = [&] (int blocks, float predrop, bool loud)
    {
        set ("predrop", predrop);
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (ch, i, loud ? noise (random) : 0.0f);
            vt::EngineOutputs out { readings };
            {
                const vt::test::RealtimeScope realtime;
                engine.process (buffer, in, out);
            }
            peak = std::max (peak, buffer.getMagnitude (0, block));
        }
        return peak;
    };

    vt::test::resetRealtimeViolations();
    play (100, 0.5f, true); // a second of the track through the spaces, the drop open
    EXPECT_FALSE (readings.dropClosed.load());

    // Closed above 0.85: within 100 ms the tails are held back while the track pauses.
    play (10, 0.9f, false);
    EXPECT_LT (play (20, 0.9f, false), 0.05f);
    EXPECT_TRUE (readings.dropClosed.load());

    // Released below 0.15 from a fully closed drop: the spaces start afresh, so nothing of the
    // held tails comes back when the sends open again.
    EXPECT_EQ (play (40, 0.1f, false), 0.0f);
    EXPECT_FALSE (readings.dropClosed.load());
    if (vt::test::realtimeCheckAvailable())
    {
        EXPECT_EQ (vt::test::realtimeViolations().total(), 0);
    }

    // Without the landing (a close too short for the return to fall away) the tails come back.
    play (100, 0.5f, true);
    play (1, 0.9f, false);
    EXPECT_GT (play (40, 0.1f, false), 0.001f);
}
