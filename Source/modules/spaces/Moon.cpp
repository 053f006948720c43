/*
 * Smears a mono mix of the track through a pre-delay and four allpasses, feeds that to a plate,
 * and reads the plate's two outputs back through short delays of drifting length before a low-pass
 * and the wet gain. The rings live in the held storage but their positions, the filter states and
 * the clock live in Moon, so clearOwnState() resets them together. runChunk() makes separate
 * passes over a chunk because the plate takes a whole block at a time.
 */
#include "modules/spaces/Moon.h"

#include "modules/spaces/Scratch.h"

#include <algorithm>
#include <cmath>

namespace vt
{
void Moon::Storage::prepare (double rate, int maxBlock)
{
    plate.prepare (rate);
    // Each slot is read just before it is overwritten, so the delay is the ring's whole length:
    // 3842 samples at 48 kHz. The diffusers work the same way.
    sizeZeroed (preDelay, (size_t) ((int) (0.08 * rate) + 2));
    for (auto* v : { &diffused, &plateL, &plateR })
        sizeScratch (*v, maxBlock);
    constexpr double kLengths[4] { 0.037, 0.053, 0.071, 0.097 };
    for (size_t k = 0; k < 4; ++k)
        sizeZeroed (diffusers[k], (size_t) std::max ((int) (kLengths[k] * rate), 1));
    // The drifting reads reach back at most 19 ms, so 30 ms holds them with room to spare.
    sizeZeroed (outRingL, (size_t) ((int) (0.03 * rate) + 4));
    sizeZeroed (outRingR, (size_t) ((int) (0.03 * rate) + 4));
}

void Moon::prepare (double rate, int maxBlock)
{
    sampleRate = rate;
    smoother.prepare (rate);
    inUse = false;
    tank.prepare (rate, maxBlock);
    outCoef = 1.0 - lowPassCoef (2800.0, rate);
    clearOwnState();
}

// Without storage it still resets the positions, filters and clock. The positions must return to 0
// when the lengths change: the wraps in runChunk() test for equality, which a position beyond a
// shorter ring would never meet.
void Moon::clearOwnState() noexcept
{
    if (auto* t = tank.get())
        for (auto* v : { &t->preDelay, &t->diffusers[0], &t->diffusers[1], &t->diffusers[2], &t->diffusers[3],
                         &t->outRingL, &t->outRingR })
            std::fill (v->begin(), v->end(), 0.0f);
    preDelayPos = outPos = 0;
    diffuserPos.fill (0);
    outStateL = outStateR = 0.0;
    time = {};
}

void Moon::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    const NoDenormals noDenormals;
    if (! tank)
        return; // at rest, as with its ride off
    // Once idle the pre-delay and the diffusers still hold the track: it is forgotten.
    runPlateSpace (
        tank->plate, smoother, inUse, ch, numCh, n, amount, (int) tank->plateL.size(), [this] { clearOwnState(); },
        [&] (float* l, float* r, int len) { runChunk (l, r, numCh, len, amount); });
}

void Moon::runChunk (float* l, float* r, int numCh, int len, double amount) noexcept
{
    const bool stereo = numCh >= 2;
    auto& plate = tank->plate;
    auto& preDelay = tank->preDelay;
    auto& diffusers = tank->diffusers;
    auto& diffused = tank->diffused;
    auto& plateL = tank->plateL;
    auto& plateR = tank->plateR;
    auto& outRingL = tank->outRingL;
    auto& outRingR = tank->outRingR;
    const int preLength = (int) preDelay.size();

    for (int i = 0; i < len; ++i)
    {
        const float x = stereo ? (l[i] + r[i]) * 0.5f : l[i];
        double u = preDelay[(size_t) preDelayPos];
        preDelay[(size_t) preDelayPos] = x;
        if (++preDelayPos == preLength)
            preDelayPos = 0;

        // Allpass stages in series; both uses of 0.62 must match. An input of 1 into an empty ring
        // gives -0.62 at once, then 1 - 0.62 * 0.62 = 0.6156 one ring length later, then ever
        // smaller repeats.
        for (size_t k = 0; k < 4; ++k)
        {
            auto& ring = diffusers[k];
            int& pos = diffuserPos[k];
            const double d = ring[(size_t) pos];
            const double v = u + 0.62 * d;
            ring[(size_t) pos] = (float) v;
            u = d - 0.62 * v;
            if (++pos == (int) ring.size())
                pos = 0;
        }
        diffused[(size_t) i] = (float) u;
    }

    std::fill_n (plateL.data(), len, 0.0f);
    std::fill_n (plateR.data(), len, 0.0f);
    plate.gateTarget = amount > 0.0 ? 1.0f : 0.0f;
    plate.decay = kDecay;
    // Given no right input, the plate takes the left one twice and halves the sum, so the mono
    // signal keeps its level.
    plate.process (diffused.data(), nullptr, plateL.data(), plateR.data(), len);

    const int ringLength = (int) outRingL.size();
    // Linear read between two slots, wrapping below 0 and past the end. With 1444 slots, position
    // -720.25 becomes 723.75: a quarter of slot 723 plus three quarters of slot 724.
    auto readAt = [ringLength] (const std::vector<float>& ring, double pos) noexcept {
        while (pos < 0.0)
            pos += ringLength;
        const double k = std::floor (pos);
        const double f = pos - k;
        const int a = (int) k % ringLength, b = ((int) k + 1) % ringLength;
        return (double) ring[(size_t) a] * (1.0 - f) + (double) ring[(size_t) b] * f;
    };

    for (int i = 0; i < len; ++i)
    {
        const double s = smoother.next (amount);
        const double t = time.at (i, sampleRate);
        // One cycle takes about 9.1 s on the left and 11.5 s on the right, so the two delays
        // wander between 11 and 19 ms without staying in step.
        const double mL = std::sin (kTwoPi * 0.11 * t);
        const double mR = std::sin (kTwoPi * 0.087 * t + 1.9);
        outRingL[(size_t) outPos] = plateL[(size_t) i];
        outRingR[(size_t) outPos] = plateR[(size_t) i];
        const double readL = readAt (outRingL, (double) outPos - (0.015 + 0.004 * mL) * sampleRate);
        const double readR = readAt (outRingR, (double) outPos - (0.015 + 0.004 * mR) * sampleRate);
        outStateL += (readL - outStateL) * outCoef;
        outStateR += (readR - outStateR) * outCoef;
        addOutputs (l, r, i, s * 1.1, outStateL, outStateR);
        if (++outPos == ringLength)
            outPos = 0;
    }
    inUse = true;
    // Moved on only after the loop, which adds i to the chunk's start itself; the next chunk then
    // continues the sweep without a jump.
    time.advance (len);
}
} // namespace vt
