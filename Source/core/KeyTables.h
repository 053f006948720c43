#pragma once

#include "core/Rides.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace vt
{
/** The ride keys in bit order of RideMask. */
inline constexpr std::array<const char*, kNumRideKeys> kRideKeys {
    "volume", "bend", "filter", "pan", "width", "trem", "stutter", "drive", "pump", "bright",
    "fat", "press", "loud", "wet", "sexy", "chorus", "phaser", "candy", "sub", "magic", "twin",
    "smack", "sweep", "reverse", "sunshine", "rain", "smash", "strip", "limp", "lokey", "sputnik",
    "stinger", "cassette", "phoner", "vhs", "granary", "air", "muffle", "clip", "tame", "clean",
    "grit", "wobble", "longhouse", "warehouse", "locust", "spy", "follow", "mayhem", "cute",
    "diamonds", "haas", "slap", "bongo", "deess", "declick", "dehum", "moon", "taco", "fifth",
    "muscle", "closer", "comb", "expander", "autopan", "ace", "wonderland", "parrot", "smoke",
    "wawayee", "slider", "phonebass", "far", "lift", "escalator", "night", "lustrous",
    "unimaginable", "compu", "acacia", "wild", "posse", "spring", "swinger", "tapeecho",
    "stereodelay", "pandelay", "pingpong", "dub", "polite", "revecho", "analog", "rhythm",
    "tapestop", "chopper", "riser", "hardtune", "third", "talkbox", "djkill", "bloom",
    "timemachine", "insideout", "hatduck", "basslock", "deharsh", "backwards", "predrop",
    "deroom", "highlight", "sectionlift", "tuck", "contrast", "steadylead", "arcs", "gapduck",
    "depth", "choruslift", "roomgate", "lowroom", "openup", "makeroom"
};

/** One order key and the stage the engine runs it in. */
struct StageEntry
{
    const char* key;
    uint8_t stage;
};

/** The stage of each order key. The six pitch and voice keys share stage 4, "pan" and "width"
    share stage 31. "clean", "declick", "dehum", "deroom", "gapduck" and "depth" are ride keys
    without a place in the order. */
inline constexpr std::array<StageEntry, kNumOrderKeys> kStageTable { {
    { "volume", 0 }, { "stutter", 1 }, { "reverse", 2 }, { "limp", 3 }, { "bend", 4 },
    { "twin", 4 }, { "cute", 4 }, { "fifth", 4 }, { "hardtune", 4 }, { "third", 4 },
    { "drive", 5 }, { "mayhem", 6 }, { "strip", 7 }, { "taco", 8 }, { "stinger", 9 },
    { "grit", 10 }, { "smack", 11 }, { "sub", 12 }, { "fat", 13 }, { "bright", 14 },
    { "sexy", 15 }, { "sunshine", 16 }, { "deess", 17 }, { "muscle", 18 }, { "tame", 19 },
    { "press", 20 }, { "smash", 21 }, { "filter", 22 }, { "follow", 23 }, { "wobble", 24 },
    { "phaser", 25 }, { "sweep", 26 }, { "magic", 27 }, { "pump", 28 }, { "trem", 29 },
    { "haas", 30 }, { "pan", 31 }, { "width", 31 }, { "sputnik", 32 }, { "muffle", 33 },
    { "spy", 34 }, { "phoner", 35 }, { "cassette", 36 }, { "vhs", 37 }, { "lokey", 38 },
    { "granary", 39 }, { "locust", 40 }, { "rain", 41 }, { "bongo", 42 }, { "diamonds", 43 },
    { "candy", 44 }, { "chorus", 45 }, { "slap", 46 }, { "air", 47 }, { "longhouse", 48 },
    { "warehouse", 49 }, { "moon", 50 }, { "wet", 51 }, { "clip", 52 }, { "loud", 53 },
    { "closer", 54 }, { "comb", 55 }, { "expander", 56 }, { "autopan", 57 }, { "ace", 58 },
    { "wonderland", 59 }, { "parrot", 60 }, { "smoke", 61 }, { "wawayee", 62 }, { "slider", 63 },
    { "phonebass", 64 }, { "far", 65 }, { "lift", 66 }, { "escalator", 67 }, { "night", 68 },
    { "lustrous", 69 }, { "unimaginable", 70 }, { "compu", 71 }, { "acacia", 72 }, { "wild", 73 },
    { "posse", 74 }, { "spring", 75 }, { "swinger", 76 }, { "tapeecho", 77 },
    { "stereodelay", 78 }, { "pandelay", 79 }, { "pingpong", 80 }, { "dub", 81 },
    { "polite", 82 }, { "revecho", 83 }, { "analog", 84 }, { "rhythm", 85 }, { "tapestop", 86 },
    { "djkill", 87 }, { "chopper", 88 }, { "riser", 89 }, { "talkbox", 90 }, { "bloom", 91 },
    { "timemachine", 92 }, { "insideout", 93 }, { "hatduck", 94 }, { "basslock", 95 },
    { "deharsh", 96 }, { "backwards", 97 }, { "predrop", 98 }, { "highlight", 99 },
    { "sectionlift", 100 }, { "tuck", 101 }, { "contrast", 102 }, { "steadylead", 103 },
    { "arcs", 104 }, { "choruslift", 105 }, { "roomgate", 106 }, { "lowroom", 107 },
    { "openup", 108 }, { "makeroom", 109 }
} };

/** The processing order of a new instance without a default order of its user's. */
inline constexpr std::array<const char*, kNumOrderKeys> kDefaultOrder {
    "volume", "steadylead", "tuck", "highlight", "sectionlift", "choruslift", "contrast",
    "basslock", "timemachine", "expander", "swinger", "stutter", "wild", "reverse", "limp",
    "bend", "twin", "cute", "fifth", "hardtune", "third", "slider", "insideout", "drive",
    "mayhem", "ace", "compu", "talkbox", "strip", "taco", "stinger", "grit", "smack", "posse",
    "sub", "phonebass", "fat", "bright", "sexy", "sunshine", "lustrous", "closer", "night",
    "lift", "deess", "deharsh", "muscle", "tame", "press", "smash", "hatduck", "makeroom",
    "roomgate", "lowroom", "filter", "comb", "follow", "wawayee", "wobble", "phaser", "sweep",
    "escalator", "magic", "unimaginable", "pump", "trem", "autopan", "haas", "pan", "width",
    "far", "sputnik", "muffle", "spy", "phoner", "cassette", "vhs", "lokey", "granary", "locust",
    "rain", "bongo", "diamonds", "candy", "chorus", "acacia", "slap", "parrot", "tapeecho",
    "stereodelay", "pandelay", "pingpong", "dub", "polite", "revecho", "analog", "rhythm",
    "spring", "air", "longhouse", "warehouse", "smoke", "moon", "wonderland", "bloom", "wet",
    "riser", "predrop", "openup", "djkill", "backwards", "chopper", "tapestop", "clip", "loud",
    "arcs"
};

/** The rhythm modules, whose amounts the rhythm fader "fnRhythm" scales. */
inline constexpr std::array<const char*, 10> kRhythmKeys {
    "pump", "chopper", "hatduck", "wobble", "backwards", "reverse", "limp", "swinger", "tapestop",
    "sputnik"
};

/** The ride keys whose modules have controls of their own instead of one amount knob. */
inline constexpr std::array<const char*, 10> kOwnControlKeys {
    "volume", "bend", "filter", "pan", "width", "trem", "stutter", "drive", "twin", "djkill"
};

inline constexpr int kNumOneKnobKeys = kNumRideKeys - (int) kOwnControlKeys.size();

//==============================================================================
namespace keys_detail
{
constexpr bool same (const char* a, const char* b) noexcept
{
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }
    return *a == *b;
}

template <size_t N>
constexpr int indexIn (const std::array<const char*, N>& table, const char* key) noexcept
{
    for (size_t i = 0; i < N; ++i)
        if (same (table[i], key))
            return (int) i;
    return -1;
}

constexpr std::array<int, kNumOneKnobKeys> oneKnobBits() noexcept
{
    std::array<int, kNumOneKnobKeys> bits {};
    size_t n = 0;
    for (int i = 0; i < kNumRideKeys; ++i)
        if (indexIn (kOwnControlKeys, kRideKeys[(size_t) i]) < 0)
            bits[n++] = i;
    return bits;
}
} // namespace keys_detail

/** Not constexpr: a stage() of a text that is no order key calls it, which no constant
    expression may, so `case stage ("chorsu"):` does not compile. */
int noSuchOrderKey() noexcept;

/** The stage of an order key at compile time, for the stage switch's case labels:
    `case stage ("chorus"):`. Two labels of one stage do not compile either (a duplicate case). */
constexpr int stage (const char* key) noexcept
{
    for (const auto& entry : kStageTable)
        if (keys_detail::same (entry.key, key))
            return entry.stage;
    return noSuchOrderKey();
}

/** The bit of a ride key, or -1 when the text is no ride key. Usable at compile time:
    `constexpr int kBend = rideBit ("bend");`. */
constexpr int rideBit (const char* key) noexcept { return keys_detail::indexIn (kRideKeys, key); }

/** The ride bit of each one-knob key, in one-knob order. */
inline constexpr std::array<int, kNumOneKnobKeys> kOneKnobRideBits = keys_detail::oneKnobBits();

/** The one-knob order: the ride keys in bit order without the keys that have controls of their
    own. It orders the module amounts of a trace point and numbers the phrase-move targets. */
inline constexpr std::array<const char*, kNumOneKnobKeys> kOneKnobKeys = [] {
    std::array<const char*, kNumOneKnobKeys> k {};
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = kRideKeys[(size_t) kOneKnobRideBits[i]];
    return k;
}();

/** Entry i: the set holding only the ride of one-knob key i. */
inline constexpr std::array<RideMask, kNumOneKnobKeys> kOneKnobRideMasks = [] {
    std::array<RideMask, kNumOneKnobKeys> m {};
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = RideMask::bit (kOneKnobRideBits[i]);
    return m;
}();

static_assert (withoutRetired (~RideMask {})
                   == (RideMask { ~uint64_t { 0 }, (uint64_t { 1 } << (kNumRideKeys - 64)) - 1 }
                           .without (rideBit ("highlight"))
                           .without (rideBit ("tuck"))
                           .without (rideBit ("contrast"))),
               "the accepted rides are every ride key but the retired three");

//==============================================================================
/** The stage of an order key (exact comparison), or -1 when the text is no order key. */
int stageOf (const juce::String& key) noexcept;

/** The bit of a ride key (exact comparison), or -1 when the text is no ride key. */
int rideBitOf (const juce::String& key) noexcept;

/** The place of a key in the one-knob order, or -1 when it is no one-knob key. */
int oneKnobIndexOf (const juce::String& key) noexcept;

/** The parameter IDs that learning all offers one after another, in that order: every parameter
    but "autoSpeed" and the phrase-move parameters. */
const juce::StringArray& learnable();
} // namespace vt
