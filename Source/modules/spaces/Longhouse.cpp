/*
 * Mixes the track to mono, picks six delayed copies of it out of a ring, three per side, and sends
 * them softened into the plate. Half of those reflections plus the plate's output then goes to
 * addOutputs() at a gain that falls as the track gets louder. prepare() has to come first, since
 * it sets the mask and the tap delays that runChunk() indexes the ring with.
 */
#include "modules/spaces/Longhouse.h"

#include "modules/spaces/Scratch.h"

#include <algorithm>
#include <cmath>

namespace vt
{
size_t Longhouse::Storage::ringLength (double rate) noexcept
{
    // A power of two, so that runChunk() can wrap with a mask: at 48 kHz, 0.2 s is 9600 samples,
    // which becomes 16384 slots. The longest tap, 0.173 s, stays inside that.
    return (size_t) nextPowerOfTwo (std::max ((int) (0.2 * rate), 1));
}

void Longhouse::Storage::prepare (double rate, int maxBlock)
{
    plate.prepare (rate);
    sizeZeroed (ring, ringLength (rate));
    for (auto* v : { &plateL, &plateR, &reflL, &reflR })
        sizeScratch (*v, maxBlock);
}

void Longhouse::prepare (double rate, int maxBlock)
{
    sampleRate = rate;
    smoother.prepare (rate);
    inUse = false;
    room.prepare (rate, maxBlock);
    // Comes from the function that also sizes the ring, so the two agree. Negative indices wrap as
    // well: slot 100 less 900 is -800, and -800 & 16383 gives 15584.
    mask = (int) Storage::ringLength (rate) - 1;
    write = 0;
    reflStateL = reflStateR = outStateL = outStateR = 0.0;
    reflCoef = 1.0 - lowPassCoef (4000.0, rate);
    outCoef = 1.0 - lowPassCoef (3200.0, rate);
    duck.setTimes (0.01, 0.3, rate);
    duck.env = 0.0;
    constexpr double kTaps[6] { 0.023, 0.041, 0.067, 0.097, 0.131, 0.173 };
    for (size_t k = 0; k < 6; ++k)
        tapDelays[k] = (int) (kTaps[k] * rate);
}

void Longhouse::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    const NoDenormals noDenormals;
    if (! room)
        return; // at rest, as with its ride off
    auto& plate = room->plate;
    // The follower moves only in runChunk(), so a level left over from the last run would duck the
    // start of the next one.
    if (isIdle (amount, smoother.s) && plate.tailDone())
        duck.env = 0.0;
    // Once idle the reflection ring still holds the track from before the tail ran out: it is
    // forgotten, so switching on again does not replay it.
    runPlateSpace (
        plate, smoother, inUse, ch, numCh, n, amount, (int) room->plateL.size(),
        [this] {
            std::fill (room->ring.begin(), room->ring.end(), 0.0f);
            write = 0;
            reflStateL = reflStateR = outStateL = outStateR = 0.0;
        },
        [&] (float* l, float* r, int len) { runChunk (l, r, numCh, len, amount); });
}

void Longhouse::runChunk (float* l, float* r, int numCh, int len, double amount) noexcept
{
    const bool stereo = numCh >= 2;
    const int d23 = tapDelays[0], d41 = tapDelays[1], d67 = tapDelays[2];
    const int d97 = tapDelays[3], d131 = tapDelays[4], d173 = tapDelays[5];
    auto& plate = room->plate;
    auto& ring = room->ring;
    auto& plateL = room->plateL;
    auto& plateR = room->plateR;
    auto& reflL = room->reflL;
    auto& reflR = room->reflR;
    // Called after the current sample is stored and before write moves on, so k is the exact age
    // in samples.
    auto d = [this, &ring] (int k) noexcept { return (double) ring[(size_t) ((write - k) & mask)]; };

    for (int i = 0; i < len; ++i)
    {
        const float x = stereo ? (l[i] + r[i]) * 0.5f : l[i];
        ring[(size_t) write] = x;
        const double targetL = 0.5 * d (d23) + 0.38 * d (d67) + 0.26 * d (d131);
        const double targetR = 0.44 * d (d41) + 0.32 * d (d97) + 0.2 * d (d173);
        reflStateL += (targetL - reflStateL) * reflCoef;
        reflStateR += (targetR - reflStateR) * reflCoef;
        reflL[(size_t) i] = (float) reflStateL;
        reflR[(size_t) i] = (float) reflStateR;
        write = (write + 1) & mask;
    }

    // The plate adds to its outputs, and leaves them untouched once it has gone silent, so old
    // scratch would be heard again.
    std::fill_n (plateL.data(), len, 0.0f);
    std::fill_n (plateR.data(), len, 0.0f);
    plate.gateTarget = amount > 0.0 ? 1.0f : 0.0f;
    plate.decay = decayFor (amount);
    plate.process (reflL.data(), reflR.data(), plateL.data(), plateR.data(), len);

    for (int i = 0; i < len; ++i)
    {
        // Taken before addOutputs() is given this sample, so the ducking follows the track and not
        // the reverb.
        const double level = stereo ? std::max (std::fabs ((double) l[i]), std::fabs ((double) r[i]))
                                    : std::fabs ((double) l[i]);
        const double s = smoother.next (amount);
        duck.next (level);
        outStateL += (0.5 * (double) reflL[(size_t) i] + (double) plateL[(size_t) i] - outStateL) * outCoef;
        outStateR += (0.5 * (double) reflR[(size_t) i] + (double) plateR[(size_t) i] - outStateR) * outCoef;
        // Follower levels from 0.25 up duck fully: 0.9 / 3.2, about 0.28, against 0.9 in silence.
        // A level of 0.1 gives 0.9 / 1.88, about 0.48.
        const double gain = s * 0.9 / (1.0 + 2.2 * std::min (4.0 * duck.env, 1.0));
        addOutputs (l, r, i, gain, outStateL, outStateR);
    }
    inUse = true;
}
} // namespace vt
