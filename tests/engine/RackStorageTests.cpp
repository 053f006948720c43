// The rack's storage: a module holds its large storage only while its ride is in the ride set
// (or rings on after it left), gets it from the thread that changes the set before the block that
// first plays the ride, and gives it back on the render thread without allocating, freeing or
// locking; the processor switches rides from the message thread while the render thread plays.

#include "engine/Engine.h"
#include "engine/EngineState.h"

#include "core/StatusReadings.h"
#include "processor/PluginProcessor.h"
#include "support/ParameterHost.h"
#include "support/RideSets.h"
#include "support/RtCheck.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using vt::test::ridesOf;

/** The keys of the modules that hold their storage now. */
std::vector<std::string> holding (vt::EngineState& e)
{
    std::vector<std::string> keys;
    e.forEachStored ([&] (auto& object, auto&, const char* key) {
        if (object.storage())
            keys.push_back (key);
    });
    return keys;
}

/** The keys of the modules whose storage waits in the outbox to be freed. */
std::vector<std::string> givenBack (vt::EngineState& e)
{
    std::vector<std::string> keys;
    e.forEachStored ([&] (auto&, auto& slot, const char* key) {
        if (slot.outbox.load() != nullptr)
            keys.push_back (key);
    });
    return keys;
}

using Keys = std::vector<std::string>;

struct EngineRun
{
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 480; // 10 ms

    vt::test::ParameterHost host;
    vt::Engine engine;
    vt::StatusReadings readings;
    vt::StageOrder order = vt::StageOrder::fromKeys (vt::test::defaultOrderKeys());
    juce::AudioBuffer<float> buffer { 2, kBlock };
    std::mt19937 random { 7 };

    EngineRun()
    {
        for (const char* key : { "tapeecho", "wet", "stutter", "reverse", "granary", "backwards", "tapestop", "moon" })
            host.set (key, 1.0f);
    }

    /** Blocks of noise (or silence) with the given rides; the output of the last block. Offline,
        as a host's export: a block waits for the pitch worker. */
    juce::AudioBuffer<float>& play (int blocks, vt::RideMask rides, bool loud = true, bool offline = false)
    {
        std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
        vt::BlockInputs in;
        in.params = &host.cache;
        in.rides = rides;
        in.offline = offline;
        in.order = &order;
        in.numInputs = in.numOutputs = 2;
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    buffer.setSample (ch, i, loud ? noise (random) : 0.0f);
            vt::EngineOutputs out { readings };
            const vt::test::RealtimeScope realtime;
            engine.process (buffer, in, out);
        }
        return buffer;
    }

    static int blocksFor (double seconds) { return (int) (seconds * kRate / kBlock); }
};

void expectNoRealtimeViolations()
{
    if (vt::test::realtimeCheckAvailable())
    {
        const auto v = vt::test::realtimeViolations();
        EXPECT_EQ (v.total(), 0) << v.allocations << " allocations, " << v.frees << " frees, " << v.locks << " locks";
    }
}
} // namespace

TEST (RackStorage, FollowsTheRideSetAndIsGivenBackOnceTheModuleHasRested)
{
    EngineRun run;
    const auto rides = ridesOf ({ "tapeecho", "stutter", "wet" });
    run.engine.prepare (EngineRun::kRate, EngineRun::kBlock, ridesOf ({ "wet" }));
    auto& e = run.engine.state();
    EXPECT_EQ (holding (e), Keys ({ "wet" })) << "preparing makes the storage of the rides in the set, and only that";

    // Made by the thread that changes the set, taken by the next block.
    run.engine.holdStorageFor (rides);
    EXPECT_EQ (holding (e), Keys ({ "wet" })) << "the render thread takes it, at the start of a block";
    vt::test::resetRealtimeViolations();
    run.play (1, rides);
    EXPECT_EQ (holding (e), Keys ({ "wet", "tapeecho", "stutter" }));
    run.play (EngineRun::blocksFor (1.0), rides);

    // Out of the set: the stutter rests at once, the echo once its tail has been quiet for 8 s,
    // the plate once silent for 6 s; each gives its storage back kReleaseSeconds after that.
    run.engine.holdStorageFor ({});
    run.play (EngineRun::blocksFor (vt::kReleaseSeconds - 0.1), {}, false);
    EXPECT_EQ (holding (e), Keys ({ "wet", "tapeecho", "stutter" })) << "kept for a while after resting";
    run.play (EngineRun::blocksFor (0.3), {}, false);
    EXPECT_EQ (holding (e), Keys ({ "wet", "tapeecho" }));
    EXPECT_EQ (givenBack (e), Keys ({ "stutter" }));

    // Back in the set before its tail has died, the echo keeps what it has.
    const auto* echoStorage = e.tapeEcho.storage().get();
    run.engine.holdStorageFor (ridesOf ({ "tapeecho" }));
    EXPECT_TRUE (givenBack (e).empty()) << "freed by the next change of the set";
    run.play (EngineRun::blocksFor (12.0), ridesOf ({ "tapeecho" }), false);
    EXPECT_EQ (e.tapeEcho.storage().get(), echoStorage);

    run.engine.holdStorageFor ({});
    run.play (EngineRun::blocksFor (16.0), {}, false);
    expectNoRealtimeViolations();
    EXPECT_TRUE (holding (e).empty()) << "every module rests, and has given its storage back";
    EXPECT_FALSE (givenBack (e).empty()) << "the echo's at least, since the last change of the set";
    run.engine.freeReleasedStorage();
    EXPECT_TRUE (givenBack (e).empty()) << "freed off the render thread";

    // A preparation drops what the set does not need and makes what it does.
    run.engine.holdStorageFor (ridesOf ({ "moon" }));
    run.engine.prepare (96000.0, 256, ridesOf ({ "granary", "tapestop" }));
    EXPECT_EQ (holding (e), Keys ({ "granary", "tapestop" }));
    run.play (2, ridesOf ({ "granary", "tapestop" }));
    EXPECT_EQ (holding (e), Keys ({ "granary", "tapestop" })) << "nothing made for the old rate is handed over";
}

TEST (RackStorage, ARideWhoseStorageWasMadeByTheHandOverSoundsAsOnePreparedWithIt)
{
    // Twenty rides with storage, on from the first block: made at preparation on one engine, and
    // by the hand-over before the first block on the other (as a state restore or the page does
    // after the host has prepared the plug-in).
    const auto rides = ridesOf ({ "wet",    "wonderland", "longhouse", "warehouse", "moon",   "smoke",    "slap",
                                  "parrot", "tapeecho",   "pingpong",  "dub",       "rhythm", "stutter",  "reverse",
                                  "limp",   "magic",      "granary",   "rain",      "air",    "backwards" });
    EngineRun prepared, handed;
    for (auto* run : { &prepared, &handed })
        for (const char* key : { "wonderland", "longhouse", "warehouse", "smoke", "slap", "parrot", "pingpong", "dub",
                                 "rhythm", "limp", "magic", "rain", "air" })
            run->host.set (key, 0.8f);
    prepared.engine.prepare (EngineRun::kRate, EngineRun::kBlock, rides);
    handed.engine.prepare (EngineRun::kRate, EngineRun::kBlock);
    handed.engine.holdStorageFor (rides);

    for (int b = 0; b < EngineRun::blocksFor (2.0); ++b)
    {
        const auto& a = prepared.play (1, rides);
        const auto& h = handed.play (1, rides);
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (a.getReadPointer (ch), h.getReadPointer (ch), sizeof (float) * EngineRun::kBlock), 0)
                << "block " << b;
    }
    EXPECT_EQ (holding (handed.engine.state()).size(), 20u);
}

/** The keys of the pitch engines whose stretchers have their cores now. */
Keys stretching (vt::EngineState& e)
{
    Keys keys;
    const auto has = [] (const vt::PitchShifter& s) { return s.stretchCore() != nullptr; };
    for (const auto& [key, configured] :
         { std::pair<const char*, bool> { "bend", has (e.bend.shifter()) },
           { "cute", has (e.cute.shifter()) },
           { "twin", has (e.twin.shifter (0)) && has (e.twin.shifter (1)) && has (e.twin.shifter (2)) },
           { "hardtune", has (e.hardtune.shifter()) } })
        if (configured)
            keys.push_back (key);
    return keys;
}

TEST (RackStorage, APitchRidesStretchersExistOnlyWhileItIsInTheSet)
{
    // Preparing makes no stretcher for rides out of the set, while the pitch group's latency is
    // known all the same; a ride switched on gets its stretchers by the next block, and they are
    // freed once it has left the set, rested, and the worker has passed them.
    EngineRun run;
    run.host.set ("hardtune", 1.0f);
    run.host.set ("twin", 1.0f);
    run.engine.prepare (EngineRun::kRate, EngineRun::kBlock);
    auto& e = run.engine.state();
    EXPECT_TRUE (stretching (e).empty());
    EXPECT_GT (run.engine.pitchLatencyAt (EngineRun::kRate), 0);
    EXPECT_EQ (run.engine.pitchLatencyAt (96000.0), [] {
        vt::Engine other;
        other.prepare (96000.0, EngineRun::kBlock);
        return other.pitchLatencyAt (96000.0);
    }()) << "another rate's latency, worked out without a stretcher, is the one preparing there gives";

    const auto rides = ridesOf ({ "hardtune", "twin" });
    run.engine.holdStorageFor (rides);
    vt::test::resetRealtimeViolations();
    run.play (1, rides);
    EXPECT_EQ (stretching (e), Keys ({ "twin", "hardtune" })) << "the bend's stretcher only for the bend ride";
    run.play (EngineRun::blocksFor (1.0), rides);
    EXPECT_GT (e.hardtune.wetLevel(), 0.9) << "heard once its stretcher carries the voice";

    run.engine.holdStorageFor (ridesOf ({ "bend" }));
    run.play (EngineRun::blocksFor (vt::kReleaseSeconds + 0.2), ridesOf ({ "bend" }));
    expectNoRealtimeViolations();
    EXPECT_EQ (stretching (e), Keys ({ "bend" }));
    EXPECT_EQ (givenBack (e), Keys ({ "twin", "hardtune" }));
    for (int attempt = 0; attempt < 200 && ! givenBack (e).empty(); ++attempt)
    {
        run.engine.freeReleasedStorage();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_TRUE (givenBack (e).empty()) << "freed once the worker has passed them";
}

TEST (RackStorage, PitchRidesMadeByTheHandOverRenderAsWhenPreparedWithThem)
{
    // A restored song's pitch rides, their stretchers made on the host's thread after it prepared
    // the plug-in, render offline from the first block exactly as when they were prepared with it.
    const auto rides = ridesOf ({ "bend", "twin", "cute", "fifth", "hardtune", "third", "wet" });
    EngineRun prepared, handed;
    for (auto* run : { &prepared, &handed })
    {
        for (const char* key : { "cute", "fifth", "hardtune", "third", "twin" })
            run->host.set (key, 0.8f);
        run->host.set ("bend", 0.4f);
    }
    prepared.engine.prepare (EngineRun::kRate, EngineRun::kBlock, rides);
    handed.engine.prepare (EngineRun::kRate, EngineRun::kBlock);
    handed.engine.holdStorageFor (rides);

    double peak = 0.0;
    for (int b = 0; b < EngineRun::blocksFor (1.0); ++b)
    {
        const auto& a = prepared.play (1, rides, true, true);
        const auto& h = handed.play (1, rides, true, true);
        for (int ch = 0; ch < 2; ++ch)
        {
            ASSERT_EQ (std::memcmp (a.getReadPointer (ch), h.getReadPointer (ch), sizeof (float) * EngineRun::kBlock), 0)
                << "block " << b;
            peak = std::max (peak, (double) a.getMagnitude (ch, 0, EngineRun::kBlock));
        }
    }
    EXPECT_GT (peak, 0.1);
    EXPECT_GT (handed.engine.state().hardtune.wetLevel(), 0.5);
}

TEST (RackStorage, WithoutItsStorageAModuleRestsAsWithItsRideOff)
{
    // A ride in the set whose storage could not be made (or is still on its way) leaves the track
    // exactly as the same engine with the ride off does.
    const auto rides = ridesOf ({ "tapeecho", "wet", "stutter", "reverse", "granary", "backwards", "tapestop", "moon" });
    EngineRun without, off;
    without.engine.prepare (EngineRun::kRate, EngineRun::kBlock);
    off.engine.prepare (EngineRun::kRate, EngineRun::kBlock);
    for (int b = 0; b < EngineRun::blocksFor (1.0); ++b)
    {
        const auto& w = without.play (1, rides);
        const auto& o = off.play (1, {});
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (w.getReadPointer (ch), o.getReadPointer (ch), sizeof (float) * EngineRun::kBlock), 0)
                << "block " << b;
    }
}

TEST (RackStorage, RidesSwitchedFromTheMessageThreadWhileTheRenderThreadPlays)
{
    // The page's ride changes and the timer's freeing on this thread, blocks on another as fast as
    // it can: every change finds its storage by the block after it, nothing the render thread does
    // allocates, frees or locks, and nothing is lost or freed twice (ThreadSanitizer checks the
    // rest).
    vt::test::ScopedUserDir userDir;
    VantrelProcessor processor (vt::kPlainBuild);
    constexpr int kBlock = 256;
    processor.setRateAndBufferSizeDetails (48000.0, kBlock);
    processor.prepareToPlay (48000.0, kBlock);
    for (const char* key :
         { "wet", "tapeecho", "stutter", "reverse", "granary", "moon", "tapestop", "hardtune", "fifth", "bend" })
        processor.getParameterState().getParameter (key)->setValueNotifyingHost (1.0f);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    vt::test::resetRealtimeViolations();
    std::thread render ([&] {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        std::mt19937 random (3);
        std::uniform_real_distribution<float> noise (-0.2f, 0.2f);
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    buffer.setSample (ch, i, noise (random));
            {
                const vt::test::RealtimeScope realtime;
                processor.processBlock (buffer, midi);
            }
            blocks.fetch_add (1);
        }
    });

    const auto waitForBlocks = [&] (int count) {
        const int until = blocks.load() + count;
        while (blocks.load() < until)
            std::this_thread::yield();
    };

    const std::vector<vt::RideMask> sets { ridesOf ({ "wet", "stutter", "hardtune" }),
                                           ridesOf ({ "tapeecho", "moon", "granary" }),
                                           {},
                                           ridesOf ({ "reverse", "tapestop", "wet", "bend", "fifth" }),
                                           ridesOf ({ "stutter" }) };
    for (int step = 0; step < 100; ++step)
    {
        const auto rides = sets[(size_t) step % sets.size()];
        processor.setRides (rides);
        // Now and then long enough (3.7 s at 256 samples a block) for the modules of the sets
        // before to rest and give their storage back.
        waitForBlocks (step % 10 == 9 ? 700 : 1 + step % 5);
        processor.timerCallback();
    }
    const auto last = ridesOf ({ "moon", "stutter" });
    processor.setRides (last);
    waitForBlocks (2);
    stop.store (true);
    render.join();

    expectNoRealtimeViolations();
    auto& e = processor.getEngineState();
    e.forEachStored ([&] (auto& object, auto& slot, const char* key) {
        if (last.has (vt::rideBit (key)))
        {
            EXPECT_TRUE (object.storage()) << key << " lacks its storage";
            EXPECT_EQ (slot.state.load(), vt::StorageState::kept) << key;
        }
        EXPECT_EQ (slot.inbox.load(), nullptr) << key << ": made but never taken";
    });
}
