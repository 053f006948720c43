#pragma once

// The engine as the processor sees it: prepared for a rate and a block size, then handed one
// host block at a time with what the processor gathered for it. Its state and its modules stay
// behind EngineState, so that no processor unit compiles a module header.

#include "core/Rides.h"
#include "engine/Rings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

namespace vt
{
struct EngineState;
struct ParamCache;
struct StatusReadings;

/** Requests from the message thread (page events) that the processor hands to the next block,
    taken by exchange, so one made during a block is seen by the next. */
struct EngineRequests
{
    std::atomic<bool> bassFind { false }; // the bass finder listens afresh
    std::atomic<bool> relearn { false };  // the rider learns the level afresh
};

/** The song section mark in force at the block's start, as the processor reads it from its
    section marks. */
struct SectionNow
{
    float amount = std::numeric_limits<float>::quiet_NaN(); // the word's amount; NaN: none
    bool build = false;
    bool openUp = false;
    double beat = 0.0;     // where it starts, in quarter notes
    double progress = 0.0; // for a build mark: how far the block's start is into it (0..1)
};

/** What the processor hands over with each block. */
struct BlockInputs
{
    const ParamCache* params = nullptr; // required
    RideMask rides;                     // as stored
    RideMask solo;
    const StageOrder* order = nullptr;  // null: no stage runs
    const juce::AudioPlayHead::PositionInfo* position = nullptr; // the host's transport, null without
    int numInputs = 0;                  // main bus input channels in the buffer
    int numOutputs = 0;                 // main bus output channels in the buffer
    int sideFirst = 0;                  // the side chain's first channel in the buffer
    int sideChannels = 0;               // 0: no side chain this block
    bool midiBuild = false;             // a silent main input takes the side chain instead
    bool bassFind = false;              // the page asked the bass finder to listen again
    bool relearn = false;               // the page asked the rider to learn afresh
    bool phoneCheck = false;
    bool bypassed = false;              // the host bypasses the plug-in: the dry track, as late
    bool offline = false;               // the host renders offline: a block may wait for the pitch worker
    SectionNow section;                 // the section mark in force
};

/** What one block publishes. */
struct EngineOutputs
{
    StatusReadings& readings;  // the status object's readings
    float lowestGuard = 1.0f;  // the output guard's lowest gain in this block (linear)

    /** The bass finder's result when it finished in this block. */
    struct BassFinding
    {
        bool ready = false;
        float value = 0.0f; // the "basslock" amount that lines the two tracks up
        bool flip = false;
    } bassFound;

    /** This instance's slot in the shared instance table. */
    struct Slot
    {
        float all = -100.0f, lo = -100.0f, mid = -100.0f, hi = -100.0f; // input band levels, dB
        float handDb = 0.0f;
        bool volume = false; // the volume ride is in effect
    } slot;
};

class Engine
{
public:
    Engine();
    ~Engine();

    /** Sizes everything for the rate and the host's largest block and starts afresh (allocates;
        not the render thread). ridesNow: the ride set as stored, whose modules get their storage
        here and which the pitch group's reset edge starts from. */
    void prepare (double sampleRate, int maxBlock, RideMask ridesNow = {});

    /** Makes the storage of every module that a ride of `rides` needs and lacks, for the next
        block to take, and lets the render thread give back what the modules of rides out of the
        set hold once they rest (engine/RackStorage.h). Call it before the ride set changes, so
        that the block which first plays a ride finds its storage; any thread but the render
        thread (it allocates, and waits for a preparation or another caller). Before the first
        preparation it does nothing: preparing makes what the rides need. */
    void holdStorageFor (RideMask rides);

    /** Frees the storage the render thread has given back; any thread but the render thread. */
    void freeReleasedStorage();

    /** One host block, in place. */
    void process (juce::AudioBuffer<float>&, const BlockInputs&, EngineOutputs&) noexcept;

    /** The rate prepare() settled on (hosts' odd rates are kept within audio rates). */
    double sampleRate() const noexcept;

    /** The pitch group's latency at a rate, from the stretchers' set-up alone (no stretcher is
        made); at the prepared rate the one preparation kept. Not the render thread. */
    int pitchLatencyAt (double sampleRate);

    /** The make-room look-ahead at a rate. */
    static int makeRoomLatencyAt (double sampleRate) noexcept;

    const TraceRing& traceRing() const noexcept;
    const ScopeRing& scopeRing() const noexcept;

    /** Everything the engine keeps (engine/EngineState.h), for the engine's own units and tests. */
    EngineState& state() noexcept { return *s; }
    const EngineState& state() const noexcept { return *s; }

private:
    std::unique_ptr<EngineState> s;

    // Serialises whatever makes or frees storage (preparation, holdStorageFor, freeing); the
    // render thread never takes it.
    std::mutex storageLock;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE (Engine)
};
} // namespace vt
