#pragma once

#include "modules/pitch/PitchShifter.h"
#include "modules/DelayLine.h"

namespace vt
{
/** The analysis block every stretcher of the pitch and voice engines is configured with:
    int(0.072 x rate) samples, with a quarter of it as the interval. */
inline int stretchBlockFor (double sampleRate) noexcept { return (int) (0.072 * sampleRate); }

/** The pitch wheel of the pitch stage, over its own two-channel stretcher. All the pitch and
    voice engines share the stretcher's configuration and so its latency; this engine holds the
    track aligned with it: while any pitch ride is in the set it delays the sound by exactly the
    stretcher's latency, at rest as much as while bending, and bending fades between that
    delayed sound and the stretched one. */
class BendEngine
{
public:
    /** Configures the stretcher for the rate (2 channels). Slow: it is done again only when the
        rate changed. Message or preparation thread. */
    void configure (double sampleRate);

    /** configure(), then sizes the delay to the stretcher's latency and resets. maxBlock: the
        engine's largest block. */
    void prepare (double sampleRate, int maxBlock);

    /** Forgets all audio: the stretcher and the delay start afresh. Render thread safe. */
    void reset() noexcept;

    /** The stretcher's latency in samples, which prepare() makes the delay the engine puts on the
        track; 0 before configure(). */
    int latency() const noexcept { return stretcher.latency(); }

    /** In place on numCh (at most 2) channels of n samples: the track delayed by latency().
        amount: the bend target in semitones the wheel moves to (0: at rest, while the "bend"
        ride is off). */
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    static constexpr int kChannels = 2;

    PitchShifter stretcher;
    double configuredRate = 0.0;
    DelayLine delay;
};
} // namespace vt
