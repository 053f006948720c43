#pragma once

// Everything the engine keeps between blocks, and the per-block values its stages read. One
// member of the processor holds it all.

#include "core/KeyTables.h"
#include "core/Params.h"
#include "core/Rides.h"
#include "engine/AnalysisFeeds.h"
#include "engine/DropFlow.h"
#include "engine/ModuleMix.h"
#include "engine/OutputStage.h"
#include "engine/RackList.h"
#include "engine/RackStorage.h"
#include "engine/Rings.h"
#include "engine/StripSend.h"
#include "engine/stages/Repairs.h"
#include "engine/stages/Talkbox.h"
#include "engine/stages/VolumeRider.h"
#include "modules/analysis/KeyFind.h"
#include "modules/pitch/PitchWorker.h"
#include "modules/spaces/Bloom.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace vt
{
/** The keys of the stages whose output the "Space" fader scales. */
inline constexpr std::array<const char*, 22> kSpaceGroup {
    "magic", "granary", "locust", "rain", "diamonds", "slap", "air", "longhouse", "warehouse", "moon", "wet",
    "spring", "tapeecho", "stereodelay", "pandelay", "pingpong", "dub", "polite", "revecho", "analog", "rhythm",
    "bloom"
};

/** The keys of the tone group, whose level "Keep place" keeps. */
inline constexpr std::array<const char*, 12> kToneGroup { "taco", "stinger", "grit", "sub", "fat", "bright",
                                                          "sexy", "sunshine", "muffle", "bongo", "candy", "contrast" };

/** Where a module stage finds its amount, ride bit and mix memory; built at compile time from
    the module key, e.g. `constexpr auto kChorusSlot = moduleSlot ("chorus");`. */
struct ModuleSlot
{
    int knob = -1;  // one-knob index (amount), -1 for a module with controls of its own
    int bit = -1;   // ride bit
    int mix = -1;   // index in kMixModules, -1 when the module has no Mix parameter
    bool space = false;
    int strip = -1; // index in kStripModules (its send strip), -1 for a module without sends
};

constexpr ModuleSlot moduleSlot (const char* key) noexcept
{
    return { keys_detail::indexIn (kOneKnobKeys, key), rideBit (key), keys_detail::indexIn (kMixModules, key),
             keys_detail::indexIn (kSpaceGroup, key) >= 0, keys_detail::indexIn (kStripModules, key) };
}

/** The slot of every member of the rack list, by member name (rack::bend, rack::makeRoom). */
namespace rack
{
#define VT_RACK_SLOT(member, Type, key) inline constexpr ModuleSlot member = moduleSlot (key);
    VT_RACK_MODULES (VT_RACK_SLOT)
    VT_RACK_STAGES (VT_RACK_SLOT)
#undef VT_RACK_SLOT
} // namespace rack

/** The rides that keep a module's storage while they are in the set: its own ride. (The bend
    engine's is its stretcher, which only the "bend" ride moves; what the other pitch rides need
    of it, the track delayed by their latency, it holds without storage.) */
constexpr RideMask storageKeptBy (const char* key) noexcept
{
    return RideMask::bit (rideBit (key));
}

/** The one-knob index of a key, at compile time. */
constexpr int knobOf (const char* key) noexcept { return keys_detail::indexIn (kOneKnobKeys, key); }

/** One sub-block: at most one frame of the host block, channels offset to its start. */
struct SubBlock
{
    float* ch[2] { nullptr, nullptr }; // left; right, null for a mono track
    int numCh = 0;                     // channels given to the stages: 1 or 2 (0 without output)
    int start = 0;                     // first sample within the host block
    int n = 0;                         // length
    double ppq = -1.0;                 // song position at its start, -1 without one
    bool bloomCopy = false;            // the bloom stage wants the ridden track in bloomCopy
};

/** The host's transport as the engine uses it, kept within sane ranges. */
struct Transport
{
    double bpm = 120.0;
    int beatsPerBar = 4;
    double barQuarters = 4.0;
    double barOffset = 0.0;
};

/** Values fixed once per block, before the sub-blocks. */
struct BlockValues
{
    int numSamples = 0;
    int numOutputs = 0;
    RideMask rides;     // as stored (the latency and the pitch group follow these)
    RideMask effective; // after the solo rule
    RideMask solo;      // the solo set while it acts (shares a ride with the set), else empty
    RideMask risen;     // effective now, not in the previous block
    int latency = 0;    // the delay the stages put on the track for `rides`
    bool pitchGroupStarted = false; // a pitch ride is in the set now and was in none last block
    std::array<float, kNumOneKnobKeys> amounts {};
    int keyInUse = 0;
    double blockPpq = -1.0;
    bool hasPpq = false;
    bool keyAvailable = false;      // the side chain's mono key is in keyBuffer for this block
    bool bassFindRestart = false;   // the page asked the bass finder to listen again
    float moveLevelDb = 0.0f;       // the phrase moves' level target
    SpaceEnd spaceEnd;              // the space group's common end for the current sub-block
    SongContext song;               // transport and section for the song-following stages
    int toneFirst = -1, toneLast = -1; // the tone group's first and last place in the order
    Drive::Settings drive;          // the drive ride's settings for this block
    PanWidth::Settings panWidth;    // the pan and width settings, after the breathe
};

/** A new stage order comes in without a step: the stages whose places change (and those between
    them) fade out over 5 ms under the order that runs, the order changes at the next sub-block,
    and they fade back in over 5 ms. Each of them fades on its own, what it gives back against
    what it was handed, so as they fade they hand each other the sound as it reached the first
    of them, the same in either order: a delay among them records no jump, and no tail goes
    through other stages at once. Changed at once, the chain's sound jumped wherever the moved
    stages were doing something. */
struct OrderChange
{
    StageOrder running;   // the order the stage loop runs
    StageOrder pending;   // the order it changes to
    bool started = false; // running holds an order
    bool fadingOut = false, fadingIn = false;
    int first = 0, last = -1; // the places whose stages fade, in either order
    double gain = 1.0, step = 1.0 / 240.0;
    std::vector<float> input[2]; // what the stage now fading was handed, this sub-block

    void prepare (double sampleRate, int longestSubBlock)
    {
        for (auto& v : input)
            v.assign ((size_t) std::max (1, longestSubBlock), 0.0f);
        step = 1.0 / std::max (1.0, 0.005 * sampleRate);
        started = fadingOut = fadingIn = false;
        gain = 1.0;
        first = 0;
        last = -1;
    }

    /** At a block's start: the order the processor hands over. */
    void take (const StageOrder& next) noexcept
    {
        if (! started)
        {
            running = next;
            started = true;
            return;
        }
        if (next == (fadingOut ? pending : running))
            return;
        pending = next;
        first = 0;
        while (first < next.count && first < running.count
               && running.stages[(size_t) first] == next.stages[(size_t) first])
            ++first;
        last = std::max (running.count, next.count) - 1;
        while (last > first && last < running.count && last < next.count
               && running.stages[(size_t) last] == next.stages[(size_t) last])
            --last;
        fadingOut = true;
        fadingIn = false;
    }

    bool fading() const noexcept { return fadingOut || fadingIn; }

    /** The fade at sample j of this sub-block. */
    double gainAt (int j) const noexcept
    {
        const double moved = step * (double) (j + 1);
        return fadingOut ? std::fmax (0.0, gain - moved) : std::fmin (1.0, gain + moved);
    }

    /** Before the stage at place i: keeps what a fading stage is handed. */
    void keep (int i, const float* const* ch, int numCh, int n) noexcept
    {
        if (i < first || i > last || n > (int) input[0].size())
            return;
        for (int c = 0; c < std::min (numCh, 2); ++c)
            std::copy (ch[c], ch[c] + n, input[c].data());
    }

    /** After the stage at place i: what a fading stage gives back fades against what it was
        handed. */
    void blend (int i, float* const* ch, int numCh, int n) noexcept
    {
        if (i < first || i > last || n > (int) input[0].size())
            return;
        for (int c = 0; c < std::min (numCh, 2); ++c)
            for (int j = 0; j < n; ++j)
            {
                const double g = gainAt (j), x = input[c][(size_t) j];
                ch[c][j] = (float) (x + ((double) ch[c][j] - x) * g);
            }
        if (i == last && n > 0)
            gain = gainAt (n - 1);
    }

    /** After a sub-block: faded out, the new order runs from the next (answers true); faded in,
        it is done. */
    bool next() noexcept
    {
        if (fadingOut && gain <= 0.0)
        {
            running = pending;
            fadingOut = false;
            fadingIn = true;
            return true;
        }
        if (fadingIn && gain >= 1.0)
            fadingIn = false;
        return false;
    }
};

/** The live values of the main-page stages that trace points show. */
struct MainPageReadings
{
    float filterMod = 0.0f;  // the filter's modulation at the end of its last sub-block
    bool filterModFresh = false;
    float tremGain = 1.0f;
    bool stutterHolding = false;
};

/** The smoothed input powers the analysis keeps (0 until it has measured any). */
struct InputPowers
{
    double all = 0.0, lo = 0.0, mid = 0.0, hi = 0.0;
    double side = 0.0, centre = 0.0;
    bool measured = false;
    float allDb = 0.0f, loDb = 0.0f, midDb = 0.0f, hiDb = 0.0f; // as the block end published them
};

struct EngineState
{
    EngineState() { prevMix.fill (1.0f); }

    TraceRing traceRing;
    ScopeRing scopeRing;

    // Set by preparation.
    double sampleRate = 48000.0;
    int blockCapacity = 16384;
    int framePeriod = 1600;

    // Frame position.
    int frameCounter = 0;
    float framePeak = 0.0f;

    Transport transport;
    BlockValues block;
    MainPageReadings mainPage;
    AnalysisFeeds analysis;
    InputPowers powers; // what the analysis last measured, as the block end publishes it

    RiderState rider;
    BackDark backDark;
    KeyFind keyFinder;
    TasteWatch taste;
    OutputStage output;
    DryRing dryRing;
    InputPowerTrace inputPower;
    DbGain riderGain; // the rider's gain the input power trace takes
    SpaceFader spaceFader;
    SpaceSteer spaceSteer; // gap duck and depth, on the wets of the space group
    KeepPlace keepPlace;   // the tone group's level keeping
    PhraseMover phraseMover;
    FilterModulation filterModulation; // the filter ride's tempo modulation
    OrderChange orderChange;

    // The repair steps; with the pitch group and make-room they are what delays the track (the
    // plug-in's latency is the sum of their delays).
    Declicker declick;
    Dehummer dehum;
    Cleaner clean;
    DeRoom deroom;

    // The rack: one member per line of the rack list (engine/RackList.h), each prepared with
    // the rate and the largest block by prepareRack().
#define VT_RACK_MEMBER(member, Type, key) Type member;
    VT_RACK_MODULES (VT_RACK_MEMBER)
    VT_RACK_STAGES (VT_RACK_MEMBER)
#undef VT_RACK_MEMBER

    void prepareRack (double rate, int maxBlock)
    {
        forEachRackEntry ([&] (auto& object, const char*) { object.prepare (rate, maxBlock); });
    }

    /** Calls f (object, key) for every member of the rack list, modules first, in list order. */
    template <typename F>
    void forEachRackEntry (F&& f)
    {
#define VT_RACK_VISIT(member, Type, key) f (member, key);
        VT_RACK_MODULES (VT_RACK_VISIT)
        VT_RACK_STAGES (VT_RACK_VISIT)
#undef VT_RACK_VISIT
    }

    /** Calls f (object, slot, key) for every member of the rack list that has storage, and the
        bloom stage's plate, in list order. */
    template <typename F>
    void forEachStored (F&& f)
    {
#define VT_RACK_STORED(member, Type, key) \
    if constexpr (holdsStorage<Type>)     \
        f (member, storageSlots.member, key);
        VT_RACK_MODULES (VT_RACK_STORED)
        VT_RACK_STAGES (VT_RACK_STORED)
#undef VT_RACK_STORED
        if constexpr (holdsStorage<Bloom>)
            f (bloom, storageSlots.bloom, "bloom");
    }

    // Where the storage of each module on the list travels between the thread that makes it and
    // the render thread (engine/RackStorage.h); the engine counts every change it makes there, so
    // a block looks at the slots only after one, or while some storage waits to be given back.
    struct StorageSlots
    {
#define VT_RACK_STORAGE_SLOT(member, Type, key) StorageSlotFor<Type> member;
        VT_RACK_MODULES (VT_RACK_STORAGE_SLOT)
        VT_RACK_STAGES (VT_RACK_STORAGE_SLOT)
#undef VT_RACK_STORAGE_SLOT
        StorageSlotFor<Bloom> bloom;
    } storageSlots;
    std::atomic<uint32_t> storageChanges { 0 };
    uint32_t storageChangesSeen = 0; // the render thread's
    bool storageWatched = false;     // the render thread's: some storage waits to be given back

    // The send strips of the send modules (kStripModules order), the drop flow's curves that
    // close and reopen the spaces, and the bloom stage's plate and followers.
    std::array<StripSend, kStripModules.size()> strips;
    DropFlow drop;
    Bloom bloom;
    // The copy of the pitch stage's input that the voice engines read (before the bend).
    std::array<std::vector<float>, 2> pitchInput;
    // The thread the pitch and voice engines' stretchers run on, ahead of the blocks.
    PitchWorker pitchWorker;
    bool pitchWorkerFollows = false; // it has taken the audio thread's scheduling
    int hostBlock = 512;             // the host's largest call, which the stretchers' latency makes room for
    int pitchLatency = 0;            // the stretchers' latency at the prepared rate

    // The talkbox stays out of the rack list: by design it keeps its chord and its vocoder's
    // filters while it is off, so that it comes back from where it was, and it moves its chord
    // at fixed places of each sub-block.
    Talkbox talkbox;

    // The module mix: the mix each module had at the end of the previous sub-block, and the
    // dry copy it blends against; the copy a send strip works against, lent to each in turn.
    // Both hold a sub-block, which never crosses a frame end.
    std::array<float, kMixModules.size()> prevMix {};
    std::array<int, kMixModules.size()> mixUnchanged {}; // of a module fading out at its mix
    std::vector<float> dryCopy[2];
    int mixSettle = 12000; // a quarter of a second: how long a module gone off must leave the track unchanged
    std::vector<float> stripDry[2];

    // Mono work buffers: the side chain's key (a whole host block) and the bloom stage's copy of
    // the ridden track (a sub-block).
    std::vector<float> keyBuffer, bloomCopy;

    // What the per-block settling keeps until its inputs change: the one-knob modules of the
    // effective set, and the place of the tone group in the order.
    static_assert (kNumOneKnobKeys <= 256, "a one-knob index must fit a byte");
    struct EffectiveKnobs
    {
        RideMask of;
        std::array<uint8_t, kNumOneKnobKeys> index {};
        int count = 0;
        bool known = false;
    } effectiveKnobs;

    struct ToneGroupPlace
    {
        StageOrder order;
        int first = -1, last = -1;
        bool known = false;
    } toneGroupPlace;

    // Across blocks.
    int lastConfidentKey = -1;
    bool pitchInSet = false;
    RideMask previousEffective;
    uint64_t sampleClock = 0;                   // samples processed since construction
    std::array<uint64_t, kNumStages> stageStamps {}; // sampleClock at each stage's last run

    MixScratch mixScratch() noexcept
    {
        return { { dryCopy[0].data(), dryCopy[1].data() },
                 (int) std::min (dryCopy[0].size(), dryCopy[1].size()),
                 mixSettle };
    }

    MixScratch stripScratch() noexcept
    {
        return { { stripDry[0].data(), stripDry[1].data() }, (int) std::min (stripDry[0].size(), stripDry[1].size()) };
    }
};
} // namespace vt
