/*
 * Feeds the mono sum of the track into two combs of unequal length, sends their outputs as left
 * and right into the plate, and adds combs and plate through a low shelf to the channels. The
 * shared plate frame decides whether a call runs at all and cuts it into chunks no longer than the
 * scratch buffers. Within a chunk the combs are filled first, then the plate runs, then the output
 * is added, so the input is read before the channels change.
 */
#include "modules/spaces/Warehouse.h"

#include "modules/spaces/Scratch.h"

#include <algorithm>

namespace vt
{
// A power of two, so that a position wraps with a single mask: at 48 kHz 0.1 s is 4800 samples,
// which gives 8192 slots and a mask of 8191. Both taps, 37 and 43 ms, fit well inside.
size_t Warehouse::Storage::ringLength (double rate) noexcept
{
    return (size_t) nextPowerOfTwo ((int) (0.1 * rate));
}

void Warehouse::Storage::prepare (double rate, int maxBlock)
{
    plate.prepare (rate);
    sizeZeroed (combRingL, ringLength (rate));
    sizeZeroed (combRingR, ringLength (rate));
    for (auto* v : { &plateL, &plateR, &combL, &combR })
        sizeScratch (*v, maxBlock);
}

void Warehouse::prepare (double rate, int maxBlock)
{
    sampleRate = rate;
    smoother.prepare (rate);
    combIn.prepare (rate);
    inUse = false;
    room.prepare (rate, maxBlock);
    mask = (int) Storage::ringLength (rate) - 1;
    shelf = rbj::lowShelf (90.0, 0.7, 1.333521432163324, rate);
    damping = lowPassCoef (250.0, rate);
    tapL = (int) (0.037 * rate);
    tapR = (int) (0.043 * rate);
    clearOwnState();
}

// Runs at preparation and as the frame's forget step; the plate is not touched here because both
// callers clear it themselves. Zeroing combIn makes the next start fade in again.
void Warehouse::clearOwnState() noexcept
{
    if (room)
    {
        std::fill (room->combRingL.begin(), room->combRingL.end(), 0.0f);
        std::fill (room->combRingR.begin(), room->combRingR.end(), 0.0f);
    }
    shelfL.clear();
    shelfR.clear();
    prevL = prevR = highL = highR = 0.0;
    combIn.s = 0.0;
    write = 0;
}

void Warehouse::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    const NoDenormals noDenormals;
    if (! room)
        return; // at rest, as with its ride off
    // Once idle the combs still hold the track from before the tail ran out: it is forgotten.
    runPlateSpace (
        room->plate, smoother, inUse, ch, numCh, n, amount, (int) room->plateL.size(), [this] { clearOwnState(); },
        [&] (float* l, float* r, int len) { runChunk (l, r, numCh, len, amount); });
}

void Warehouse::runChunk (float* l, float* r, int numCh, int len, double amount) noexcept
{
    const bool stereo = numCh >= 2;
    auto& plate = room->plate;
    auto& combRingL = room->combRingL;
    auto& combRingR = room->combRingR;
    auto& plateL = room->plateL;
    auto& plateR = room->plateR;
    auto& combL = room->combL;
    auto& combR = room->combR;
    for (int i = 0; i < len; ++i)
    {
        const float x = stereo ? (l[i] + r[i]) * 0.5f : l[i];
        // The combs start empty: their input fades in with the ride, so their first echo, 37 and
        // 43 ms later, rises from silence instead of starting on the track's edge.
        const double in = combIn.next (amount > 0.0 ? 1.0 : 0.0) * (double) x;
        auto comb = [&] (std::vector<float>& ring, int tap, double& prev, double& high) noexcept {
            const double e = ring[(size_t) ((write - tap) & mask)];
            // A first-order high-pass inside the loop: only the change e - prev feeds it, so a
            // constant level dies away instead of circulating, and each further echo is scaled by
            // 0.72.
            high = (high + e - prev) * damping;
            ring[(size_t) write] = (float) (0.72 * high + in);
            prev = e;
            return high;
        };
        const double cl = comb (combRingL, tapL, prevL, highL);
        const double cr = comb (combRingR, tapR, prevR, highR);
        // Both rings share this index, so it moves only after the two combs have read and written
        // their slot.
        write = (write + 1) & mask;
        combL[(size_t) i] = (float) (0.6 * cl + 0.7 * (double) x);
        combR[(size_t) i] = (float) (0.6 * cr + 0.7 * (double) x);
    }

    std::fill_n (plateL.data(), len, 0.0f);
    std::fill_n (plateR.data(), len, 0.0f);
    plate.gateTarget = amount > 0.0 ? 1.0f : 0.0f;
    plate.decay = decayFor (amount);
    plate.process (combL.data(), combR.data(), plateL.data(), plateR.data(), len);

    for (int i = 0; i < len; ++i)
    {
        // The combs are heard directly at 0.35 as well as through the plate. Since combL already
        // holds 0.7 of the track, some undelayed track is added too: 0.35 * 0.7 = 0.245 before the
        // shelf and the gain.
        const double s = smoother.next (amount);
        const double yl = shelfL.process (shelf, 0.35 * (double) combL[(size_t) i] + (double) plateL[(size_t) i]);
        const double yr = shelfR.process (shelf, 0.35 * (double) combR[(size_t) i] + (double) plateR[(size_t) i]);
        addOutputs (l, r, i, s * 0.75, yl, yr);
    }
    inUse = true;
}
} // namespace vt
