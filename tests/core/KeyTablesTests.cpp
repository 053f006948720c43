/*
 * Pins down the key tables by checking hand-written samples of bits, stages and places against
 * them, then checking rules that must hold across whole tables. The tests lean on one another's
 * tables: ride keys give the expected stage keys, stage keys the expected default order, and ride
 * bits the order and masks of the one-knob keys. Parameter IDs come from a real processor, so the
 * tables are also compared with what the plug-in exposes. Moving or adding a key therefore tends
 * to fail several tests at once.
 */
#include "core/KeyTables.h"
#include "core/Params.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
// Parameters that carry no ID are passed over and repeated IDs collapse into one, so either would
// leave the set smaller than the parameter count.
std::set<std::string> layoutIds()
{
    std::set<std::string> ids;
    VantrelProcessor p (vt::kPlainBuild);
    for (auto* param : p.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
            ids.insert (withId->paramID.toStdString());
    return ids;
}

// Copies the keys into strings so that sets compare by text and not by pointer. Repeats vanish in
// the set, which is why callers also compare sizes.
template <size_t N>
std::set<std::string> asSet (const std::array<const char*, N>& keys)
{
    return std::set<std::string> (keys.begin(), keys.end());
}
} // namespace

TEST (KeyTables, RideBitsOfNamedKeys)
{
    struct Case { int bit; const char* key; };
    const Case cases[] {
        { 0, "volume" }, { 1, "bend" }, { 2, "filter" }, { 7, "drive" }, { 8, "pump" }, { 13, "wet" },
        { 20, "twin" }, { 40, "clean" }, { 49, "cute" }, { 55, "declick" }, { 59, "fifth" },
        { 63, "expander" }, { 64, "autopan" }, { 96, "hardtune" }, { 97, "third" }, { 99, "djkill" },
        { 108, "deroom" }, { 109, "highlight" }, { 111, "tuck" }, { 112, "contrast" },
        { 115, "gapduck" }, { 116, "depth" }, { 121, "makeroom" },
    };
    for (const auto& c : cases)
    {
        // Checks both directions: the table read at the bit gives the key, and both lookups lead
        // from the key back to the bit.
        EXPECT_STREQ (vt::kRideKeys[(size_t) c.bit], c.key);
        EXPECT_EQ (vt::rideBitOf (c.key), c.bit) << c.key;
        EXPECT_EQ (vt::rideBit (c.key), c.bit) << c.key;
    }

    EXPECT_EQ (asSet (vt::kRideKeys).size(), vt::kRideKeys.size()) << "ride keys repeat";
    for (const char* k : vt::kRideKeys)
        EXPECT_EQ (juce::String (k), juce::String (k).toLowerCase()) << k;

    // Lookup is by exact text: another case, a space at either end, nothing at all or a mere
    // beginning of a key gives -1.
    for (const char* text : { "Volume", " volume", "volume ", "", "vol" })
        EXPECT_EQ (vt::rideBitOf (text), -1) << '"' << text << '"';
}

TEST (KeyTables, StagesOfOrderKeys)
{
    struct Case { const char* key; int stage; };
    const Case cases[] {
        { "volume", 0 }, { "stutter", 1 }, { "reverse", 2 }, { "limp", 3 }, { "bend", 4 },
        { "third", 4 }, { "drive", 5 }, { "filter", 22 }, { "pump", 28 }, { "pan", 31 },
        { "width", 31 }, { "sputnik", 32 }, { "wet", 51 }, { "djkill", 87 }, { "predrop", 98 },
        { "highlight", 99 }, { "tuck", 101 }, { "contrast", 102 }, { "makeroom", 109 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vt::stageOf (c.key), c.stage) << c.key;

    // The last six are ride keys that have no stage, so they give -1 just as unknown text does.
    for (const char* text : { "Pan", " pan", "pan ", "", "clean", "declick", "dehum", "deroom", "gapduck", "depth" })
        EXPECT_EQ (vt::stageOf (text), -1) << '"' << text << '"';

    // Only the pitch and voice keys share stage 4 and only pan and width share stage 31.
    std::map<int, std::set<std::string>> byStage;
    for (const auto& e : vt::kStageTable)
        byStage[e.stage].insert (e.key);
    // As many distinct stages as kNumStages, with 0 the lowest and kNumStages - 1 the highest,
    // leaves no room for a gap in the numbering.
    ASSERT_EQ (byStage.size(), (size_t) vt::kNumStages);
    EXPECT_EQ (byStage.begin()->first, 0);
    EXPECT_EQ (byStage.rbegin()->first, vt::kNumStages - 1);
    for (const auto& [stage, keys] : byStage)
    {
        if (stage == 4)
            EXPECT_EQ (keys, (std::set<std::string> { "bend", "twin", "cute", "fifth", "hardtune", "third" }));
        else if (stage == 31)
            EXPECT_EQ (keys, (std::set<std::string> { "pan", "width" }));
        else
            EXPECT_EQ (keys.size(), 1u) << "stage " << stage;
    }

    // The order keys are the ride keys but the six without a stage.
    auto expected = asSet (vt::kRideKeys);
    for (const char* k : { "clean", "declick", "dehum", "deroom", "gapduck", "depth" })
        expected.erase (k);
    std::set<std::string> staged;
    for (const auto& e : vt::kStageTable)
        staged.insert (e.key);
    EXPECT_EQ (staged, expected);
}

TEST (KeyTables, DefaultOrder)
{
    std::set<std::string> expected;
    for (const auto& e : vt::kStageTable)
        expected.insert (e.key);
    EXPECT_EQ (asSet (vt::kDefaultOrder), expected);
    // Equal sets would still let a key stand twice in the order; the length is what rules that
    // out.
    EXPECT_EQ (vt::kDefaultOrder.size(), (size_t) vt::kNumOrderKeys);

    // Places counted from 1.
    struct Case { int place; const char* key; };
    const Case cases[] {
        { 1, "volume" }, { 3, "tuck" }, { 4, "highlight" }, { 7, "contrast" }, { 16, "bend" },
        { 21, "third" }, { 55, "filter" }, { 69, "pan" }, { 70, "width" }, { 116, "arcs" },
    };
    for (const auto& c : cases)
        EXPECT_STREQ (vt::kDefaultOrder[(size_t) c.place - 1], c.key);

    // Its stages, repeats removed, are every stage once, and keys of one stage stand together.
    std::vector<int> stages;
    // Records a stage once per run of neighbouring keys. Pan and width, at places 69 and 70, both
    // have stage 31, so width is skipped; were another stage's key between them, 31 would be found
    // among the recorded stages and the test would fail.
    for (const char* k : vt::kDefaultOrder)
    {
        const int s = vt::stageOf (k);
        if (! stages.empty() && stages.back() == s)
            continue;
        EXPECT_EQ (std::find (stages.begin(), stages.end(), s), stages.end()) << "stage " << s << " split at " << k;
        stages.push_back (s);
    }
    EXPECT_EQ (stages.size(), (size_t) vt::kNumStages);
}

TEST (KeyTables, OneKnobOrder)
{
    // Numbered from 1, as trace points and phrase-move targets count them.
    struct Case { int number; const char* key; };
    const Case cases[] {
        { 1, "pump" }, { 2, "bright" }, { 3, "fat" }, { 32, "clean" }, { 99, "deroom" },
        { 100, "highlight" }, { 111, "openup" }, { 112, "makeroom" },
    };
    for (const auto& c : cases)
    {
        EXPECT_STREQ (vt::kOneKnobKeys[(size_t) c.number - 1], c.key);
        EXPECT_EQ (vt::oneKnobIndexOf (c.key), c.number - 1);
    }

    // Stops the test here on a wrong size, before the first and last masks are read below.
    ASSERT_EQ (vt::kOneKnobKeys.size(), 112u);
    for (const char* own : vt::kOwnControlKeys)
        EXPECT_EQ (vt::oneKnobIndexOf (own), -1) << own;

    // Ride order kept; each mask has its key's bit alone.
    for (size_t i = 0; i < vt::kOneKnobKeys.size(); ++i)
    {
        const int bit = vt::rideBitOf (vt::kOneKnobKeys[i]);
        if (i > 0)
        {
            // Strictly rising bits also rule out a repeated key.
            EXPECT_GT (bit, vt::rideBitOf (vt::kOneKnobKeys[i - 1]));
        }
        EXPECT_EQ (vt::kOneKnobRideMasks[i], vt::RideMask::bit (bit));
    }
    EXPECT_EQ (vt::kOneKnobRideMasks.front(), (vt::RideMask { uint64_t { 1 } << 8, 0 }));
    // The mask's second word starts at bit 64: the last key, makeroom, has ride bit 121, and 121 -
    // 64 = 57.
    EXPECT_EQ (vt::kOneKnobRideMasks.back(), (vt::RideMask { 0, uint64_t { 1 } << 57 }));

    // Every one-knob key is the ID of its module's amount; the send and mix modules are ride keys.
    const auto ids = layoutIds();
    for (const char* k : vt::kOneKnobKeys)
        EXPECT_EQ (ids.count (k), 1u) << k;
    for (const char* k : vt::kStripModules)
        EXPECT_GE (vt::rideBitOf (k), 0) << k;
    for (const char* k : vt::kMixModules)
        EXPECT_GE (vt::rideBitOf (k), 0) << k;
    for (const char* k : vt::kRhythmKeys)
        EXPECT_GE (vt::oneKnobIndexOf (k), 0) << k;
}

TEST (KeyTables, LearnableIsEveryParameterButSpeedAndMoves)
{
    const auto& list = vt::learnable();
    // Each call must return the same list object, not a fresh copy.
    EXPECT_EQ (&list, &vt::learnable());
    ASSERT_EQ (list.size(), 311);
    EXPECT_EQ (list[0], "ride");
    EXPECT_EQ (list[list.size() - 1], "keyAuto");

    std::set<std::string> learnable;
    for (const auto& id : list)
        learnable.insert (id.toStdString());
    EXPECT_EQ (learnable.size(), 311u) << "repeated IDs";

    auto expected = layoutIds();
    // Compared before anything is erased, so a lost or repeated parameter ID shows up here and not
    // as a puzzling difference at the end.
    ASSERT_EQ (expected.size(), (size_t) vt::kNumParameters);
    expected.erase ("autoSpeed");
    // Removes twelve IDs, mv1Target to mv3Depth. Checking each erase makes a renamed one fail by
    // itself. With autoSpeed that is 13 left out, so 311 learnable IDs go with 324 parameters.
    for (int n = 1; n <= 3; ++n)
        for (const char* suffix : { "Target", "Shape", "Bars", "Depth" })
            EXPECT_EQ (expected.erase ("mv" + std::to_string (n) + suffix), 1u);
    EXPECT_EQ (learnable, expected);
}
