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
    /** Configures the stretcher for the rate (2 channels). Slow: it is done again only when the
        rate changed. Message or preparation thread. */
    void configure (double sampleRate);

    /** configure(), then sizes the delay to the stretcher's latency and the scratches to maxBlock
        (the engine's largest block; at least 4096 samples and a frame), and resets. */
    void prepare (double sampleRate, int maxBlock);

    /** The host's largest call, for a stretcher that runs on a worker (0: it does not). Takes
        effect at the next configure or prepare. */
    void setHostBlock (int samples) noexcept { hostBlock = samples; }
    void attach (PitchWorker& worker) { worker.add (stretcher); }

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

private:
    static constexpr int kChannels = 2;

    void processChunk (float* const* ch, int numCh, int offset, int n) noexcept;

    PitchShifter stretcher;
    DelayLine delay;
    std::array<std::vector<float>, kChannels> inScratch, outScratch;
    double configuredRate = 0.0;
    int hostBlock = 0, configuredBlock = -1;
    bool waiting = true; // for the woken stretcher's output to carry the track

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
