#pragma once

#include "modules/DelayLine.h"
#include "modules/pitch/PitchShifter.h"
#include "modules/pitch/StretchVoice.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vt
{
/** The pitch wheel of the pitch stage, over its own two-channel stretcher. All the pitch and
    voice engines share the stretcher's configuration and so its latency; this engine holds the
    track aligned with it: while any pitch ride is in the set it delays the sound by exactly the
    stretcher's latency, at rest as much as while bending, and bending fades between that
    delayed sound and the stretched one.

    The wheel acts on the track as it comes in, like every shift of the stretchers: a move is
    heard a latency later, with the part of the track it moved, and the fades between the dry and
    the bent sound follow the wheel on the same time line.

    At rest it is that delay and nothing more: the stretcher only keeps the newest input. When
    the wheel leaves rest the stretcher starts again from what it kept, so it is warmed up by the
    time the bent part of the track comes out; back at rest and faded out, it rests again. */
class BendEngine
{
public:
    /** Sizes the delay to the stretchers' latency (its stretcher's core and scratches, for
        calls of maxBlock samples, are its storage, below) and resets. */
    void prepare (double sampleRate, int maxBlock);

    /** The host's largest call, for a stretcher that runs on a worker (0: it does not). Takes
        effect at the next prepare. */
    void setHostBlock (int samples) noexcept { hostBlock = samples; }
    void attach (PitchWorker& w)
    {
        worker = &w;
        w.add (stretcher);
    }

    /** What it holds only while the "bend" ride is in the set (modules/Storage.h): its
        stretcher's core, its input and output scratches. Without it the engine is the delay
        alone, as while the wheel rests: what the other pitch rides need of it. */
    using Storage = StretcherStorage<1, 4>;
    Held<Storage>& storage() noexcept { return held; }
    bool resting() const noexcept;
    void completeStorage (Storage& s) const { s.makeCores ({ setup() }); }
    void returnStorage() noexcept { held->takeBack ({ &stretcher }, worker); }

    /** Forgets all audio: the stretcher and the delay start afresh, the wet fade and the bend go
        to 0. The target is kept. Render thread safe. */
    void reset() noexcept;

    /** The stretcher's latency in samples, which prepare() makes the delay the engine puts on the
        track; 0 before configure(). */
    int latency() const noexcept { return stretcher.latency(); }

    /** In place on numCh (at most 2) channels of n samples: the track delayed by latency(),
        faded into the stretched track while the bend is off centre. amount: the bend target in
        semitones the wheel glides to (0: at rest, as while the "bend" ride is off). */
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    float currentBend() const noexcept { return current; }
    double wetLevel() const noexcept { return mix; }
    bool isStretching() const noexcept { return ! stretcher.isResting(); }
    const PitchShifter& shifter() const noexcept { return stretcher; }

private:
    static constexpr int kChannels = 2;

    void processChunk (float* const* ch, int numCh, int offset, int n) noexcept;
    bool ready() noexcept;
    PitchShifter::Setup setup() const noexcept { return stretcherSetup (kChannels, sampleRate, hostBlock); }

    PitchShifter stretcher;
    DelayLine delay;
    Held<Storage> held;
    PitchWorker* worker = nullptr;
    double sampleRate = 48000.0;
    int hostBlock = 0;
    bool waiting = true; // for the woken stretcher's output to carry the track
    // After a core is put in place the stretcher runs this long before it may rest, so that what
    // it keeps for a wake is the track, not the silence from before it.
    std::int64_t freshLeft = 0;
    mutable bool called = false; // since the hand-over last asked whether it rests

    // The wheel's moves off and back to rest, by input position, until they are heard.
    struct Edge
    {
        std::int64_t at;
        bool active;
    };
    static constexpr int kEdges = 64;
    std::array<Edge, kEdges> edges {};
    int edgeFirst = 0, edgeCount = 0;
    std::int64_t position = 0; // input samples since the reset
    bool lastActive = false;   // the wheel off rest, as it comes in
    bool heard = false;        // as it comes out
    double mix = 0.0;
    double glideCoef = 0.0;
    double fadeStep = 0.0;
    double fading = 0.0; // the first of the fade's two steps
    float target = 0.0f;
    float current = 0.0f;
};
} // namespace vt
