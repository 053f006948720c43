/*
 * Answers key look-ups for texts that arrive at run time and supplies the list of learnable
 * parameter IDs. The three look-ups share one linear search over the constant tables and differ in
 * the table they pass and in how the key is read from an entry. They are the run-time counterparts
 * of the header's compile-time functions, which compare plain C strings.
 */
#include "core/KeyTables.h"

namespace vt
{
namespace
{
// keyOf turns an entry into its key text, so one loop serves both StageEntry rows and bare
// strings. The result is a position in the table, and the first match wins. Case counts: "Bend"
// does not find "bend".
template <typename Table, typename KeyOf>
int find (const Table& table, const juce::String& key, KeyOf keyOf) noexcept
{
    for (size_t i = 0; i < table.size(); ++i)
        if (key == keyOf (table[i]))
            return (int) i;
    return -1;
}

const char* plain (const char* k) noexcept { return k; }

// The order here is the order in which learning offers the parameters. The size is written out:
// one entry too many does not compile, but one too few compiles and leaves a null pointer at the
// end. These are parameter IDs, not ride keys: "killLow" stands here while the ride key is
// "djkill", so rideBitOf ("killLow") gives -1.
constexpr std::array<const char*, 311> kLearnable {
    "ride", "bend", "lowpass", "highpass", "filterMod", "pan", "width", "trem", "stutterLength",
    "drive", "pump", "bright", "sexy", "fat", "press", "loud", "wet", "chorus", "phaser", "candy",
    "sub", "magic", "twin", "smack", "sweep", "reverse", "sunshine", "rain", "smash", "strip",
    "limp", "lokey", "sputnik", "stinger", "cassette", "phoner", "vhs", "granary", "air",
    "muffle", "clip", "tame", "clean", "grit", "wobble", "longhouse", "warehouse", "locust",
    "spy", "follow", "mayhem", "cute", "diamonds", "haas", "slap", "bongo", "deess", "declick",
    "dehum", "moon", "taco", "fifth", "muscle", "closer", "comb", "expander", "autopan", "ace",
    "wonderland", "parrot", "smoke", "wawayee", "slider", "phonebass", "far", "lift", "escalator",
    "night", "lustrous", "unimaginable", "compu", "acacia", "wild", "posse", "spring", "swinger",
    "tapeecho", "stereodelay", "pandelay", "pingpong", "dub", "polite", "revecho", "analog",
    "rhythm", "tapestop", "chopper", "riser", "hardtune", "third", "talkbox", "killLow",
    "killMid", "killHigh", "bloom", "timemachine", "insideout", "hatduck", "basslock", "deharsh",
    "backwards", "predrop", "deroom", "highlight", "sectionlift", "tuck", "contrast",
    "steadylead", "arcs", "gapduck", "depth", "choruslift", "roomgate", "lowroom", "openup",
    "makeroom", "autoRange", "bendRange", "filterRes", "filterModRate", "filterModShape",
    "tremRate", "tremShape", "twinChar", "twinVoices", "pumpRate", "phaserRate", "stutterRate",
    "stutterShape", "driveType", "driveTone", "driveMix", "stutter", "auto", "widthLow",
    "tremStereo", "subOctave", "sweepRate", "reverseRate", "limpGrid", "sputnikRate",
    "granaryFreeze", "clipHard", "wobbleRate", "followDown", "haasLeft", "slapTime", "fifthDown",
    "combNote", "autopanRate", "escalatorDown", "swingGrid", "tapeechoTime", "stereodelayTime",
    "pandelayTime", "pingpongTime", "dubTime", "politeTime", "revechoTime", "analogTime",
    "rhythmTime", "chopPattern", "songKey", "timeGrid", "widthBreathe", "insideDist",
    "insideFlip", "basslockFlip", "backGrid", "sectionBars", "chorusBars", "fnRhythm", "fnSpace",
    "fnLows", "driveSqueeze", "pressLowPush", "predropFlow", "dropPush", "deroomSize", "outMix",
    "gainMatch", "keepPlace", "backDark", "makeroomMid", "mvFollow", "outGain", "filterMix",
    "tremMix", "stutterMix", "reverseMix", "twinMix", "pumpMix", "brightMix", "fatMix",
    "pressMix", "loudMix", "wetMix", "sexyMix", "chorusMix", "phaserMix", "candyMix", "subMix",
    "magicMix", "smackMix", "sweepMix", "sunshineMix", "rainMix", "smashMix", "stripMix",
    "limpMix", "lokeyMix", "sputnikMix", "stingerMix", "cassetteMix", "phonerMix", "vhsMix",
    "granaryMix", "airMix", "muffleMix", "clipMix", "tameMix", "cleanMix", "gritMix", "wobbleMix",
    "longhouseMix", "warehouseMix", "locustMix", "spyMix", "followMix", "mayhemMix", "cuteMix",
    "diamondsMix", "haasMix", "slapMix", "bongoMix", "deessMix", "moonMix", "tacoMix", "fifthMix",
    "muscleMix", "wetHp", "wetLp", "wetDuck", "longhouseHp", "longhouseLp", "longhouseDuck",
    "warehouseHp", "warehouseLp", "warehouseDuck", "moonHp", "moonLp", "moonDuck", "slapHp",
    "slapLp", "slapDuck", "rainHp", "rainLp", "rainDuck", "magicHp", "magicLp", "magicDuck",
    "springHp", "springLp", "springDuck", "smokeHp", "smokeLp", "smokeDuck", "wonderlandHp",
    "wonderlandLp", "wonderlandDuck", "parrotHp", "parrotLp", "parrotDuck", "tapeechoHp",
    "tapeechoLp", "tapeechoDuck", "stereodelayHp", "stereodelayLp", "stereodelayDuck",
    "pandelayHp", "pandelayLp", "pandelayDuck", "pingpongHp", "pingpongLp", "pingpongDuck",
    "dubHp", "dubLp", "dubDuck", "politeHp", "politeLp", "politeDuck", "revechoHp", "revechoLp",
    "revechoDuck", "analogHp", "analogLp", "analogDuck", "rhythmHp", "rhythmLp", "rhythmDuck",
    "keyAuto"
};
} // namespace

// When stage() is evaluated at run time, an unknown text ends here and gives the same -1 as
// stageOf().
int noSuchOrderKey() noexcept { return -1; }

int stageOf (const juce::String& key) noexcept
{
    // The row is not the stage, because keys can share one: "drive" is found in row 10 but has
    // stage 5. A miss has to be caught before the cast to size_t, which would turn -1 into a huge
    // index.
    const int i = find (kStageTable, key, [] (const StageEntry& e) { return e.key; });
    return i < 0 ? -1 : (int) kStageTable[(size_t) i].stage;
}

// The position is the bit itself, so moving an entry of kRideKeys renumbers the rides.
int rideBitOf (const juce::String& key) noexcept { return find (kRideKeys, key, plain); }

// Keys with their own controls are skipped in this numbering: "pump" has ride bit 8 but index 0,
// and "drive" gives -1.
int oneKnobIndexOf (const juce::String& key) noexcept { return find (kOneKnobKeys, key, plain); }

const juce::StringArray& learnable()
{
    // Built on the first call, which allocates; later calls return the same list, so the reference
    // stays valid.
    static const juce::StringArray list (kLearnable.data(), (int) kLearnable.size());
    return list;
}
} // namespace vt
