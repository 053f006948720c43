/*
 * Checks how the processor keeps its parameter cache, ride set, solo set and stage order, and what
 * latency and tail it derives from the rides. Each value is written through the message-side
 * setters and then compared in up to three places: the getter, the text property in the state tree
 * and the read used while rendering. A listener counts latency reports, so the tests can tell a
 * changed latency from a changed ride set. Preparation supplies the sample rate that the latency
 * figures depend on.
 */
#include "processor/PluginProcessor.h"

#include "support/RtCheck.h"
#include "support/RideSets.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using vt::test::defaultOrderKeys;
using vt::test::ridesOf;

/** Counts the latency changes the processor reports to its host. */
struct LatencyReports : juce::AudioProcessorListener
{
    int count = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    // The host callback covers several kinds of change, and only those flagged as latency changes
    // count.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { count += d.latencyChanged ? 1 : 0; }
};

/** A processor on an empty user folder of its own. */
struct FreshProcessor : testing::Test
{
    // Declared before the processor, so the empty folder is in place when the processor is
    // constructed and is removed after it.
    vt::test::ScopedUserDir userDir;
    VantrelProcessor processor { vt::kPlainBuild };
    LatencyReports reports;

    // The listener joins after construction, so nothing reported while constructing is counted. It
    // must leave in TearDown, as reports is destroyed before processor.
    void SetUp() override { processor.addListener (&reports); }
    void TearDown() override { processor.removeListener (&reports); }

    // Reads the raw stored text, whereas getOrder would normalise it first.
    juce::String property (const char* name) { return processor.getParameterState().state.getProperty (name).toString(); }
};
} // namespace

//==============================================================================
TEST_F (FreshProcessor, CacheReachesEveryParameterOnce)
{
    const auto& cache = processor.getParamCache();

    // Keyed by the address of the value, so a parameter cached in two places shows up as a count
    // of 2.
    std::map<const std::atomic<float>*, int> seen;
    int empty = 0;
    cache.forEachPointer ([&] (vt::ParamPtr p) {
        if (p == nullptr)
            ++empty;
        else
            ++seen[p];
    });
    EXPECT_EQ (empty, 0);
    EXPECT_EQ ((int) seen.size(), vt::kNumParameters);

    for (auto* param : processor.getParameters())
    {
        // The cast to a reference throws if a parameter carries no ID, which fails the test
        // instead of skipping that parameter.
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID&> (*param).paramID;
        // Indexing the map creates a count of 0 for an address never visited, so an uncached
        // parameter fails here as well.
        EXPECT_EQ (seen[processor.getParameterState().getRawParameterValue (id)], 1) << id;
    }

    auto& state = processor.getParameterState();
    // The counts above cannot notice two pointers that changed places, so a few positions, mostly
    // at the ends of the arrays, are compared by ID.
    EXPECT_EQ (cache.moduleParams.front(), state.getRawParameterValue ("pump"));
    EXPECT_EQ (cache.moduleParams.back(), state.getRawParameterValue ("makeroom"));
    EXPECT_EQ (cache.stripParams[1].duck, state.getRawParameterValue ("longhouseDuck"));
    EXPECT_EQ (cache.mixParams.back(), state.getRawParameterValue ("muscleMix"));
    EXPECT_EQ (cache.moveParams[2].depth, state.getRawParameterValue ("mv3Depth"));
    EXPECT_EQ (cache.autoRide, state.getRawParameterValue ("auto"));
}

TEST_F (FreshProcessor, RhythmGroupAndFaders)
{
    const auto& cache = processor.getParamCache();
    // The array comparison is by position, so the order of these keys matters as much as their
    // presence.
    juce::Array<int32_t> expected;
    for (const char* k : { "pump", "chopper", "hatduck", "wobble", "backwards", "reverse", "limp", "swinger", "tapestop", "sputnik" })
        expected.add (vt::oneKnobIndexOf (k));
    EXPECT_EQ (cache.rhythmGroup, expected);
    EXPECT_EQ (cache.fnRhythm, processor.getParameterState().getRawParameterValue ("fnRhythm"));
    EXPECT_EQ (cache.fnLows, processor.getParameterState().getRawParameterValue ("fnLows"));
}

TEST_F (FreshProcessor, CachedValuesFollowTheHost)
{
    auto* wet = processor.getParameterState().getParameter ("wet");
    wet->setValueNotifyingHost (0.25f);
    // The cache holds pointers to the live values, so a host's write is visible without refreshing
    // anything.
    EXPECT_FLOAT_EQ (vt::valueOf (processor.getParamCache().moduleParams[(size_t) vt::oneKnobIndexOf ("wet")]), 0.25f);
}

//==============================================================================
TEST_F (FreshProcessor, SetRidesClearsRetiredBitsAndWritesTheText)
{
    processor.setRides (vt::ridesFromText ("tuck"));
    EXPECT_EQ (processor.getRides(), vt::RideMask {});
    EXPECT_EQ (property ("rides"), "");

    // The shift sets bits 58 to 63 of the second word. They must vanish along with highlight and
    // contrast, both from the mask and from the text.
    processor.setRides (ridesOf ({ "volume", "highlight", "contrast", "wet" }) | vt::RideMask { 0, ~uint64_t { 0 } << 58 });
    EXPECT_EQ (processor.getRides(), ridesOf ({ "volume", "wet" }));
    EXPECT_EQ (property ("rides"), "volume,wet");
    EXPECT_EQ (processor.readRides(), ridesOf ({ "volume", "wet" }));
}

TEST_F (FreshProcessor, LatencyFollowsTheRidesAndIsReportedOnlyWhenItChanges)
{
    // Before preparation the pitch engines add nothing and the make-room look-ahead is 240.
    processor.setRides (ridesOf ({ "bend", "makeroom" }));
    EXPECT_EQ (processor.getLatencySamples(), 240);
    EXPECT_EQ (reports.count, 1);

    // The rides stay the same here, but the sample rate changes the latency, so a second report is
    // due.
    processor.prepareLatency (44100.0);
    EXPECT_EQ (reports.count, 2);
    const int bendAndRoom = processor.getLatencySamples();
    // The room look-ahead alone is 221 samples at this rate, so anything above it comes from the
    // pitch stage.
    EXPECT_GT (bendAndRoom, 221);

    processor.setRides (ridesOf ({ "bend" }));
    const int pitch = processor.getLatencySamples();
    EXPECT_EQ (bendAndRoom - pitch, 221); // round (0.005 x 44100), half away from zero

    // A second pitch ride leaves the latency as it was: the pitch stage counts once, however many
    // of its rides are on.
    processor.setRides (ridesOf ({ "bend", "third" }));
    EXPECT_EQ (processor.getLatencySamples(), pitch);
    processor.setRides (ridesOf ({ "bend", "third", "clean", "deroom" }));
    EXPECT_EQ (processor.getLatencySamples(), pitch + 2048);
    EXPECT_EQ (processor.getRideLatency(), pitch + 2048);

    // The first call repeats the current set, the second swaps in other rides with the same total.
    // Neither may bother the host with a report.
    const int before = reports.count;
    processor.setRides (ridesOf ({ "bend", "third", "clean", "deroom" }));
    processor.setRides (ridesOf ({ "twin", "cute", "clean", "deroom", "volume" }));
    EXPECT_EQ (reports.count, before);

    processor.setRides ({});
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST_F (FreshProcessor, PreparationReportsTheLatencyOfTheRides)
{
    // Set before preparation, so prepareToPlay itself has to work out and publish the new figure.
    processor.setRides (ridesOf ({ "declick", "clean" }));
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), 1152);

    processor.setRides (ridesOf ({ "makeroom" }));
    processor.prepareToPlay (96000.0, 512);
    // 0.005 x 96000 = 480, the same 5 ms that give 240 samples at 48000.
    EXPECT_EQ (processor.getLatencySamples(), 480);
}

TEST_F (FreshProcessor, TailFollowsTheStoredRides)
{
    processor.setRides (ridesOf ({ "volume" }));
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    processor.setRides (ridesOf ({ "volume", "pump" }));
    EXPECT_EQ (processor.getTailLengthSeconds(), 1.0);
    processor.setRides (ridesOf ({ "volume", "pump", "wet" }));
    EXPECT_EQ (processor.getTailLengthSeconds(), 12.0);

    // The solo set plays no part.
    processor.setSolo (ridesOf ({ "volume" }));
    EXPECT_EQ (processor.getTailLengthSeconds(), 12.0);
    EXPECT_EQ (processor.readSolo(), ridesOf ({ "volume" }));
}

TEST_F (FreshProcessor, SoloIsStoredAsGiven)
{
    // Every bit of both words is set, including those setRides would clear: solo bits are not
    // filtered.
    const vt::RideMask everything = ~vt::RideMask {};
    processor.setSolo (everything);
    EXPECT_EQ (processor.getSolo(), everything);
    EXPECT_EQ (processor.readSolo(), everything);
}

//==============================================================================
TEST_F (FreshProcessor, OrderIsNormalisedStoredAndHandedOver)
{
    const juce::StringArray def (vt::kDefaultOrder.data(), vt::kNumOrderKeys);
    EXPECT_EQ (processor.getOrder(), def);
    // The render side gets a complete order even though nobody has set one yet.
    EXPECT_EQ (processor.takePendingOrder(), vt::StageOrder::fromKeys (def));

    // The repeated width, the unknown key and the empty one all drop out, leaving the same order
    // as width and pan alone.
    processor.setOrder ({ "width", "pan", "width", "nonsense", "" });
    EXPECT_EQ (property ("order"), vt::normaliseOrder ({ "width", "pan" }).joinIntoString (","));
    EXPECT_EQ (processor.getOrder(), vt::normaliseOrder ({ "width", "pan" }));
    EXPECT_EQ (processor.takePendingOrder(), vt::StageOrder::fromKeys ({ "width", "pan" }));

    processor.setOrder ({});
    EXPECT_EQ (processor.getOrder(), def);
    EXPECT_EQ (processor.takePendingOrder(), vt::StageOrder::fromKeys (def));
}

TEST_F (FreshProcessor, GetOrderNormalisesTheStoredText)
{
    auto& state = processor.getParameterState().state;

    state.removeProperty ("order", nullptr);
    EXPECT_EQ (processor.getOrder(), defaultOrderKeys());

    // Naming two keys does not put them side by side: wet moves to the front, ten unnamed keys
    // follow at 1 to 10, and volume comes at 11.
    state.setProperty ("order", "wet,volume", nullptr);
    const auto order = processor.getOrder();
    ASSERT_EQ (order.size(), vt::kNumOrderKeys);
    EXPECT_EQ (order[0], "wet");
    EXPECT_EQ (order[1], "riser");
    EXPECT_EQ (order[10], "arcs");
    EXPECT_EQ (order[11], "volume");
    EXPECT_EQ (order[12], "steadylead");
    EXPECT_EQ (order[vt::kNumOrderKeys - 1], "bloom");

    state.setProperty ("order", " wet, volume", nullptr); // untrimmed pieces match nothing
    EXPECT_EQ (processor.getOrder(), defaultOrderKeys());
}

TEST_F (FreshProcessor, RenderSideReadsNeitherAllocateNorBlock)
{
    if (! vt::test::realtimeCheckAvailable())
        GTEST_SKIP() << "no real-time check under a sanitizer";

    // The setters may allocate, so they run before the counters are reset and outside the checked
    // scope.
    processor.setOrder ({ "wet", "volume" });
    processor.setRides (ridesOf ({ "wet" }));
    vt::test::resetRealtimeViolations();
    int firstStage = -1;
    // Start values that differ from the expected results, so a read that delivered nothing would
    // show.
    vt::RideMask rides, solo { 1, 1 };
    {
        vt::test::RealtimeScope scope;
        firstStage = processor.takePendingOrder().stages[0];
        rides = processor.readRides();
        solo = processor.readSolo();
    }
    EXPECT_EQ (vt::test::realtimeViolations().total(), 0);
    EXPECT_EQ (firstStage, vt::stageOf ("wet"));
    EXPECT_EQ (rides, ridesOf ({ "wet" }));
    EXPECT_EQ (solo, vt::RideMask {});
}
