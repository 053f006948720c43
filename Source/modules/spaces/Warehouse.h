#pragma once

// "warehouse": two short feedback combs for a flutter, a plate and a boosted low shelf.

#include "modules/Blocks.h"
#include "modules/Storage.h"
#include "modules/spaces/PlateReverb.h"

#include <vector>

namespace vt
{
class Warehouse
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    static double decayFor (double amount) noexcept { return plateDecay (amount, 0.2f, 0.6f); }

    /** Its plate, its two comb rings (0.1 s) and block scratch. */
    struct Storage
    {
        PlateReverb plate;
        std::vector<float> combRingL, combRingR;
        std::vector<float> plateL, plateR, combL, combR;
        static size_t ringLength (double sampleRate) noexcept;
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return room; }

    /** Faded out and its plate silent for six seconds. */
    bool resting() const noexcept { return isIdle (0.0, smoother.s) && (! room || room->plate.tailDone()); }

private:
    void runChunk (float* l, float* r, int numCh, int len, double amount) noexcept;
    void clearOwnState() noexcept;

    AmountSmoother smoother;
    bool inUse = false;
    Held<Storage> room;
    BiquadCoefs shelf;
    BiquadState shelfL, shelfR;
    double sampleRate = 48000.0;
    double damping = 0.0;
    double prevL = 0.0, prevR = 0.0, highL = 0.0, highR = 0.0;
    AmountGlide combIn; // what of the track the combs take: 0 to 1 as the ride comes on
    int mask = 0;
    int write = 0;
    int tapL = 0, tapR = 0;
};
} // namespace vt
