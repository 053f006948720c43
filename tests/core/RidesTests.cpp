/*
 * Tests how a set of rides, held as a mask of two 64-bit words, turns into text, latency and tail
 * length, and how a list of keys becomes a complete processing order. Masks are built from keys,
 * and the expected orders are cut from the default order instead of being spelled out. Order texts
 * must give the same result as key lists, and StageOrder then reduces the keys to stages, several
 * of which may share one. The last test replaces a shared mask from two threads while a third
 * reads it.
 */
#include "core/KeyTables.h"
#include "core/Rides.h"

#include "support/RideSets.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace
{
using vt::test::defaultOrderKeys;
using vt::test::ridesOf;

/** The keys of the default order from `first` to `last`, both included. */
juce::StringArray defaultRange (const char* first, const char* last)
{
    const auto all = defaultOrderKeys();
    juce::StringArray range;
    // indexOf gives -1 for an unknown key, so a misspelt `first` or `last` yields an empty range,
    // as does a `last` that stands before `first`.
    for (int i = all.indexOf (first); i >= 0 && i <= all.indexOf (last); ++i)
        range.add (all[i]);
    return range;
}

juce::StringArray concat (std::initializer_list<juce::StringArray> parts)
{
    juce::StringArray all;
    // Repeats are kept, so parts that overlap by mistake make the comparison fail.
    for (const auto& p : parts)
        all.addArray (p);
    return all;
}
} // namespace

//==============================================================================
TEST (RideText, ToText)
{
    EXPECT_EQ (vt::ridesToText ({}), "");
    EXPECT_EQ (vt::ridesToText (ridesOf ({ "volume", "bend" })), "volume,bend");
    // A mask does not remember the order its keys were given in, so the text follows a fixed order
    // of its own.
    EXPECT_EQ (vt::ridesToText (ridesOf ({ "makeroom", "volume", "autopan", "expander" })),
               "volume,expander,autopan,makeroom");
    // Bits without a key write nothing.
    EXPECT_EQ (vt::ridesToText ({ 0, ~uint64_t { 0 } << 58 }), "");
}

TEST (RideText, FromText)
{
    struct Case { juce::String text; vt::RideMask expected; };
    // 40001 pieces, with "makeroom" only at the very end, so a reader that stops early loses it.
    const juce::String longList = juce::String::repeatedString ("volume,bend,", 20000) + "makeroom";
    // Space around the whole text is dropped. A text that is only a number is the mask itself: 5
    // is binary 101, bits 0 and 2. The largest 64-bit number fills the low word, and one more
    // gives the empty set. In "5,bend" the 5 is merely an unknown word.
    const Case cases[] {
        { "  volume,bend \r\n", ridesOf ({ "volume", "bend" }) },
        { "volume, bend", ridesOf ({ "volume" }) },            // pieces are not trimmed
        { "volume,,volume,nonsense", ridesOf ({ "volume" }) }, // blanks, repeats, unknown words
        { "Volume", {} },
        { "", {} },
        { "   ", {} },
        { ",,,", {} },
        { "tuck", ridesOf ({ "tuck" }) },                      // reading clears nothing
        { "5", ridesOf ({ "volume", "filter" }) },             // the old numeric form
        { "0", {} },
        { "18446744073709551615", { ~uint64_t { 0 }, 0 } },
        { "18446744073709551616", {} },                        // beyond the low word
        { juce::String::repeatedString ("9", 5000), {} },
        { longList, ridesOf ({ "volume", "bend", "makeroom" }) },
        { "5,bend", ridesOf ({ "bend" }) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vt::ridesFromText (c.text), c.expected) << c.text.substring (0, 60);
}

TEST (RideText, EveryKeyRoundTrips)
{
    for (int bit = 0; bit < vt::kNumRideKeys; ++bit)
        EXPECT_EQ (vt::ridesFromText (vt::ridesToText (vt::RideMask::bit (bit))), vt::RideMask::bit (bit)) << bit;

    vt::RideMask all;
    for (int bit = 0; bit < vt::kNumRideKeys; ++bit)
        all = all.with (bit);
    // The input has all 128 bits set, but only bits with a key can be written, so just those come
    // back.
    EXPECT_EQ (vt::ridesFromText (vt::ridesToText (~vt::RideMask {})), all);
}

TEST (RideText, RetiredAndKeylessBitsAreCleared)
{
    const auto cleared = vt::withoutRetired (~vt::RideMask {});
    for (int bit = 0; bit < 128; ++bit)
    {
        // A bit is dropped when it lies past the last key or belongs to one of the three retired
        // keys, which still have bits of their own.
        const bool dropped = bit >= vt::kNumRideKeys || bit == vt::rideBitOf ("highlight")
                          || bit == vt::rideBitOf ("tuck") || bit == vt::rideBitOf ("contrast");
        EXPECT_EQ (cleared.has (bit), ! dropped) << bit;
    }
}

//==============================================================================
TEST (RideLatency, SumsTheRidesThatDelay)
{
    constexpr int pitch = 3456, room = 240;
    struct Case { vt::RideMask rides; int expected; };
    // Rides that share the pitch delay count it once, however many are on, while the other delays
    // add up. The last case is 3456 + 2048 + 128 + 240 = 5872.
    const Case cases[] {
        { {}, 0 },
        { ridesOf ({ "volume", "wet", "tuck" }), 0 },
        { ridesOf ({ "bend" }), pitch },
        { ridesOf ({ "bend", "third" }), pitch },
        { ridesOf ({ "bend", "twin", "cute", "fifth", "hardtune", "third" }), pitch },
        { ridesOf ({ "hardtune" }), pitch },
        { ridesOf ({ "clean" }), 1024 },
        { ridesOf ({ "deroom" }), 1024 },
        { ridesOf ({ "declick" }), 128 },
        { ridesOf ({ "makeroom" }), room },
        { ridesOf ({ "declick", "clean" }), 1152 },
        { ridesOf ({ "bend", "third", "clean", "deroom" }), pitch + 2048 },
        { ridesOf ({ "twin", "clean", "deroom", "declick", "makeroom" }), pitch + 2048 + 128 + room },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vt::rideLatency (c.rides, pitch, room), c.expected) << vt::ridesToText (c.rides);

    // The pitch and room delays come from the caller: with a pitch delay of 0, "bend" adds nothing
    // and 221 is left.
    EXPECT_EQ (vt::rideLatency (ridesOf ({ "bend", "makeroom" }), 0, 221), 221);
}

TEST (RideTail, LongShortOrNone)
{
    EXPECT_EQ (vt::rideTailSeconds ({}), 0.0);
    EXPECT_EQ (vt::rideTailSeconds (ridesOf ({ "volume" })), 0.0);
    EXPECT_EQ (vt::rideTailSeconds (ridesOf ({ "volume", "pump" })), 1.0);
    // The longest tail wins and tails are not added: 0, 1 and 12 seconds give 12.
    EXPECT_EQ (vt::rideTailSeconds (ridesOf ({ "volume", "pump", "wet" })), 12.0);
    EXPECT_EQ (vt::rideTailSeconds (ridesOf ({ "tuck" })), 1.0);
    EXPECT_EQ (vt::rideTailSeconds ({ 0, uint64_t { 1 } << 60 }), 1.0); // a keyless bit counts

    const char* longTail[] {
        "wet", "magic", "twin", "reverse", "rain", "granary", "air", "longhouse", "warehouse", "locust",
        "diamonds", "haas", "slap", "moon", "fifth", "wonderland", "parrot", "smoke", "far", "night",
        "lustrous", "unimaginable", "acacia", "wild", "posse", "spring", "tapeecho", "stereodelay",
        "pandelay", "pingpong", "dub", "polite", "revecho", "analog", "rhythm", "bloom", "backwards",
        "depth", "roomgate", "lowroom",
    };
    vt::RideMask longSet;
    for (const char* k : longTail)
    {
        EXPECT_EQ (vt::rideTailSeconds (ridesOf ({ k })), 12.0) << k;
        longSet = longSet.with (vt::rideBitOf (k));
    }
    // Starts at bit 1 because bit 0 is "volume", which has no tail. A ride outside the list above
    // must report the short one.
    for (int bit = 1; bit < vt::kNumRideKeys; ++bit)
    {
        if (! longSet.has (bit))
        {
            EXPECT_EQ (vt::rideTailSeconds (vt::RideMask::bit (bit)), 1.0) << vt::kRideKeys[(size_t) bit];
        }
    }
}

//==============================================================================
TEST (OrderNormalise, CompletesFromTheDefaultOrder)
{
    // Names must match exactly, so wrong case, stray spaces and "tuck", which has no place in the
    // order, are ignored. "clean" alone also gives the default, since the missing keys fill in
    // around it as they normally stand.
    const auto def = defaultOrderKeys();
    EXPECT_EQ (vt::normaliseOrder ({}), def);
    EXPECT_EQ (vt::normaliseOrder ({ "tuck" }), def);
    EXPECT_EQ (vt::normaliseOrder ({ "Volume" }), def);
    EXPECT_EQ (vt::normaliseOrder ({ "", " wet", "wet ", "nonsense", "clean" }), def);

    // Filter first, the keys after it, then volume at place 63 and the rest of the start.
    const auto filterFirst = vt::normaliseOrder ({ "filter", "volume" });
    EXPECT_EQ (filterFirst, concat ({ defaultRange ("filter", "arcs"), defaultRange ("volume", "lowroom") }));
    // Counted from 0: the 62 keys from "filter" to "arcs" come first.
    EXPECT_EQ (filterFirst.indexOf ("volume"), 62);

    // Width after haas, far to arcs after width, pan last.
    const auto widthPan = vt::normaliseOrder ({ "width", "pan" });
    EXPECT_EQ (widthPan, concat ({ defaultRange ("volume", "haas"), { "width" }, defaultRange ("far", "arcs"), { "pan" } }));

    // Repeats and unknown keys between known ones change nothing.
    EXPECT_EQ (vt::normaliseOrder ({ "wet", "", "wet", "zzz", "volume", "wet" }), vt::normaliseOrder ({ "wet", "volume" }));
}

TEST (OrderNormalise, KeepsAnyCompleteOrderAsItIs)
{
    // The fixed seed makes a failing shuffle repeatable.
    std::mt19937 random (7);
    auto keys = defaultOrderKeys();
    for (int round = 0; round < 20; ++round)
    {
        std::shuffle (keys.begin(), keys.end(), random);
        // With no key missing there is nothing to fill in, so the input must come back untouched.
        EXPECT_EQ (vt::normaliseOrder (keys), keys);
    }
}

TEST (OrderNormalise, VeryLongListsGiveEveryKeyOnce)
{
    std::mt19937 random (11);
    juce::StringArray keys;
    // About a third of the entries are unknown words, and the rest are drawn from all ride keys,
    // so repeats are plentiful.
    for (int i = 0; i < 100000; ++i)
        keys.add (random() % 3 == 0 ? juce::String ("x") + juce::String (i) : juce::String (vt::kRideKeys[random() % vt::kRideKeys.size()]));

    const auto result = vt::normaliseOrder (keys);
    ASSERT_EQ (result.size(), vt::kNumOrderKeys);
    // The order depends on the random draw, so both lists are sorted first. Equal sorted lists
    // then show that no key is missing or doubled.
    auto sorted = result;
    sorted.sort (false);
    auto expected = defaultOrderKeys();
    expected.sort (false);
    EXPECT_EQ (sorted, expected);
}

// A text from a file or a song reads as the list of its pieces, however many pieces it holds
// (a file of 16 MiB of commas once took 24 s and 900 MB to start an instance with).
TEST (OrderText, ReadsAsTheListOfItsPieces)
{
    const auto every = defaultOrderKeys().joinIntoString (",");
    // The first mention of a key decides its place. Repeats after a complete order therefore
    // change nothing, while "pan,width," in front of one does move those keys. The long runs of
    // unknown words and of a million commas put the only useful keys at the end.
    const juce::String cases[] {
        "",
        ",,,",
        "width,pan",
        "width, pan",
        " width,pan ",
        "pan,wet,pan,zzz,,volume,Filter",
        juce::String::repeatedString ("zzz,", 100000) + "filter,volume",
        juce::String::repeatedString (",", 1 << 20) + "width",
        every + ",pan,width",
        "pan,width," + every,
    };

    for (const auto& c : cases)
        EXPECT_EQ (vt::orderFromText (c), vt::normaliseOrder (juce::StringArray::fromTokens (c, ",", "")))
            << c.substring (0, 60);
}

TEST (StageOrder, SharedStagesRunAtTheFirstKey)
{
    const auto def = vt::StageOrder::fromKeys ({});
    EXPECT_EQ (def.count, vt::kNumStages);
    EXPECT_EQ (def.stages[0], 0);
    EXPECT_EQ (def.stages[15], 4); // bend, at place 16

    const auto widthPan = vt::StageOrder::fromKeys ({ "width", "pan" });
    EXPECT_EQ (widthPan.count, vt::kNumStages);
    EXPECT_EQ (widthPan.stages[63], 31);
    // No stage twice, together with a count of kNumStages, means that each stage runs exactly
    // once.
    std::array<bool, vt::kNumStages> seen {};
    for (int i = 0; i < widthPan.count; ++i)
    {
        // The cast makes the message print a number even if stages are stored in a character-sized
        // type.
        EXPECT_FALSE (seen[widthPan.stages[(size_t) i]]) << "stage " << (int) widthPan.stages[(size_t) i] << " twice";
        seen[widthPan.stages[(size_t) i]] = true;
    }

    // A pitch key moved to the front takes the whole pitch stage with it.
    const auto thirdFirst = vt::StageOrder::fromKeys ({ "third", "volume" });
    EXPECT_EQ (thirdFirst.stages[0], 4);
    EXPECT_EQ (thirdFirst.stages[1], vt::stageOf ("slider")); // the keys after "third" follow it
    // "third" and "bend" share stage 4. It runs where the first of them stands, and "bend" must
    // not add it again further on.
    EXPECT_EQ (std::count (thirdFirst.stages.begin(), thirdFirst.stages.end(), 4), 1);
    EXPECT_EQ (thirdFirst.count, vt::kNumStages);
}

//==============================================================================
TEST (SharedRideMask, ReadersNeverSeeHalfASet)
{
    // Two writers (the message thread and a host's state thread) replace the set with sets whose
    // words belong together; a reader must only ever see whole sets.
    const vt::RideMask a { 0x5555555555555555ull, 0x0155555555555555ull };
    // The two sets have no bit in common in either word, so the low word of one with the high word
    // of the other equals neither and is counted as torn.
    const vt::RideMask b { 0xaaaaaaaaaaaaaaaaull, 0x02aaaaaaaaaaaaaaull };
    vt::SharedRideMask shared (a);

    std::atomic<bool> stop { false };
    std::atomic<int64_t> torn { 0 }, reads { 0 }, misses { 0 };

    std::thread reader ([&] {
        while (! stop.load())
        {
            vt::RideMask m;
            // A load may fail, and then m must not be judged. The reader counts a miss and tries
            // again.
            if (! shared.tryLoad (m))
            {
                misses.fetch_add (1);
                continue;
            }
            if (m != a && m != b)
                torn.fetch_add (1);
            reads.fetch_add (1);
        }
    });

    auto writer = [&] (int phase) {
        // The phases 0 and 1 make the writers choose opposite sets at the same step, which keeps
        // the contents changing.
        for (int i = 0; i < 200000; ++i)
            shared.store (((i + phase) & 1) != 0 ? a : b);
    };
    std::thread second (writer, 1);
    writer (0);
    second.join();
    // Set only after both writers are done, so the reader stays active for as long as they store.
    stop.store (true);
    reader.join();

    EXPECT_EQ (torn.load(), 0);
    // Without a single successful read, zero torn sets would prove nothing.
    EXPECT_GT (reads.load(), 0);
    // Every other thread has been joined by now. Either set is valid, as it depends on which
    // writer stored last.
    const auto last = shared.load();
    EXPECT_TRUE (last == a || last == b);
}
