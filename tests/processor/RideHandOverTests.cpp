// A fake render thread reads the ride set, the solo set and the stage order block after block
// while the message thread (and a host's state thread) replace them. Run under ThreadSanitizer
// too: every access must be ordered, and no block may see half of one set and half of another.

#include "processor/PluginProcessor.h"

#include "support/RideSets.h"
#include "support/RtCheck.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
struct Observed
{
    std::atomic<int64_t> blocks { 0 };
    int64_t tornRides = 0, tornSolo = 0, strangeOrders = 0; // read after the render thread ends
};
} // namespace

TEST (RideHandOver, RenderThreadSeesOnlyWholeSetsAndOrders)
{
    vt::test::ScopedUserDir userDir;
    VantrelProcessor processor (vt::kPlainBuild);

    // Sets whose two words belong together, none changed by the clearing of retired bits.
    const auto ridesA = vt::withoutRetired ({ 0x5555555555555555ull, 0x5555555555555555ull });
    const auto ridesB = vt::withoutRetired ({ 0xaaaaaaaaaaaaaaaaull, 0xaaaaaaaaaaaaaaaaull });
    const vt::RideMask soloA { 0x0f0f0f0f0f0f0f0full, 0x0f0f0f0f0f0f0f0full };
    const vt::RideMask soloB { 0xf0f0f0f0f0f0f0f0ull, 0xf0f0f0f0f0f0f0f0ull };

    const juce::StringArray keysA { "wet", "volume", "third" };
    const juce::StringArray keysB { "makeroom", "pan", "filter" };
    const auto orderA = vt::StageOrder::fromKeys (keysA);
    const auto orderB = vt::StageOrder::fromKeys (keysB);
    const auto orderStart = vt::StageOrder::fromKeys ({});

    processor.setRides (ridesA);
    processor.setSolo (soloA);

    std::atomic<bool> stop { false };
    Observed seen;
    int64_t violations = 0;

    std::thread render ([&] {
        const bool check = vt::test::realtimeCheckAvailable();
        if (check)
            vt::test::resetRealtimeViolations();

        bool ridesSeen = false, soloSeen = false;
        while (! stop.load())
        {
            vt::test::RealtimeScope scope;
            const auto& order = processor.takePendingOrder();
            const auto rides = processor.readRides();
            const auto solo = processor.readSolo();

            // While a writer holds a set half-written the block keeps the previous one, which
            // before the first whole read is the empty set of the start-up.
            ridesSeen = ridesSeen || rides == ridesA || rides == ridesB;
            soloSeen = soloSeen || solo == soloA || solo == soloB;
            seen.tornRides += (rides != ridesA && rides != ridesB && (ridesSeen || ! rides.empty())) ? 1 : 0;
            seen.tornSolo += (solo != soloA && solo != soloB && (soloSeen || ! solo.empty())) ? 1 : 0;
            seen.strangeOrders += (order != orderA && order != orderB && order != orderStart) ? 1 : 0;
            seen.blocks.fetch_add (1);
        }

        if (check)
            violations = vt::test::realtimeViolations().total();
    });

    // A state restore stores its rides at once on the host's thread.
    std::thread restore ([&] {
        for (int i = 0; ! stop.load(); ++i)
            processor.storeRides ((i & 1) != 0 ? ridesA : ridesB);
    });

    for (int i = 0; i < 3000; ++i)
    {
        const bool odd = (i & 1) != 0;
        processor.setRides (odd ? ridesB : ridesA);
        processor.setSolo (odd ? soloB : soloA);
        processor.setOrder (odd ? keysB : keysA);
    }

    // Let the render thread run a few blocks after the last change.
    for (const auto target = seen.blocks.load() + 10; seen.blocks.load() < target;)
        std::this_thread::yield();
    stop.store (true);
    render.join();
    restore.join();

    EXPECT_GT (seen.blocks.load(), 10);
    EXPECT_EQ (seen.tornRides, 0);
    EXPECT_EQ (seen.tornSolo, 0);
    EXPECT_EQ (seen.strangeOrders, 0);
    EXPECT_EQ (violations, 0) << "the render side allocated or blocked";

    // The last order set is the one the render thread ends with.
    EXPECT_EQ (processor.takePendingOrder(), orderB);
}
