/*
 * Builds a feedback loop around the plate: the track plus the plate's earlier output is
 * high-passed into the shimmer ring, read back by a pair of grains, low-passed and sent into the
 * plate with some of the track. Each block first computes the whole plate input, then runs the
 * plate, then stores the new feedback and adds the output to the channels. The loop therefore
 * needs a delay of at least one block, which the feedback ring provides.
 */
#include "modules/spaces/Wonderland.h"

#include "modules/spaces/Scratch.h"

#include <algorithm>
#include <cmath>

namespace vt
{
// The 16 extra samples leave a margin beyond one grain before rounding up: at 48 kHz 2880 + 16
// gives 4096 slots.
size_t Wonderland::Storage::shimmerLength (double rate) noexcept
{
    return (size_t) nextPowerOfTwo ((int) (0.06 * rate) + 16);
}

void Wonderland::Storage::prepare (double rate, int)
{
    plate.prepare (rate);
    plate.gateTarget = 0.0f;
    plate.decay = kDecay;
    sizeZeroed (shimmer, shimmerLength (rate));
}

void Wonderland::prepare (double rate, int maxBlock)
{
    sampleRate = rate;
    smoother.prepare (rate);
    inUse = false;
    tank.prepare (rate, maxBlock);
    grain = 0.06 * rate;
    mask = (int) Storage::shimmerLength (rate) - 1;
    lowPass.k = rbj::lowPass (7000.0, 0.6, rate);
    highPass.k = rbj::highPass (300.0, 0.707, rate);
    clearOwnState();
}

void Wonderland::clearOwnState() noexcept
{
    if (tank)
        std::fill (tank->shimmer.begin(), tank->shimmer.end(), 0.0f);
    write = 0;
    phase = 0.0;
    plateIn.fill (0.0f);
    plateL.fill (0.0f);
    plateR.fill (0.0f);
    feedback.fill (0.0f);
    feedbackPos = 0;
    lowPass.clear();
    highPass.clear();
}

void Wonderland::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    const NoDenormals noDenormals;
    if (! tank)
        return; // at rest, as with its ride off
    auto& plate = tank->plate;
    plate.gateTarget = amount > 0.0 ? 1.0f : 0.0f;
    plate.decay = kDecay;
    const double step = 1.0 / grain;

    runPlateSpace (
        plate, smoother, inUse, ch, numCh, n, amount, kBlock, [this] { clearOwnState(); },
        [&] (float* l, float* r, int len) { runBlock (l, r, len, amount, step); });
}

void Wonderland::runBlock (float* l, float* r, int len, double amount, double step) noexcept
{
    const bool stereo = r != nullptr;
    auto& plate = tank->plate;
    auto& shimmer = tank->shimmer;
    for (int j = 0; j < len; ++j)
    {
        const float x = stereo ? (l[j] + r[j]) * 0.5f : l[j];
        // This slot is rewritten only in the last loop, so it still holds the plate's mean from
        // kBlock samples ago. The delay stays the same however the calls are cut, as long as len
        // does not exceed kBlock and kBlock is a power of two.
        const double h = 0.5 * (double) x + 0.42 * (double) feedback[(size_t) ((feedbackPos + j) & (kBlock - 1))];
        phase -= step;
        // Wraps the falling phase into 0 to 1: a step below zero, say -0.0003, has floor -1 and
        // becomes 0.9997. One turn lasts one grain.
        phase -= std::floor (phase);

        shimmer[(size_t) write] = (float) highPass.process (h);

        const auto value = (float) grainPair (shimmer.data(), mask, write, grain, phase);

        const double m = lowPass.process ((double) value);
        plateIn[(size_t) j] = (float) (0.45 * (double) x + 0.6 * m);
        write = (write + 1) & mask;
    }

    std::fill_n (plateL.data(), len, 0.0f);
    std::fill_n (plateR.data(), len, 0.0f);
    plate.process (plateIn.data(), nullptr, plateL.data(), plateR.data(), len);

    for (int j = 0; j < len; ++j)
    {
        const double s = smoother.next (amount);
        float& back = feedback[(size_t) ((feedbackPos + j) & (kBlock - 1))];
        // Stored before the smoothed amount is applied, so the fade shapes what is heard but not
        // the level circulating in the loop.
        back = (plateL[(size_t) j] + plateR[(size_t) j]) * 0.5f;
        if (stereo)
        {
            l[j] += (float) ((double) plateL[(size_t) j] * s * 0.9);
            r[j] += (float) ((double) plateR[(size_t) j] * s * 0.9);
        }
        else
        {
            l[j] += (float) ((double) back * s * 0.9);
        }
    }
    feedbackPos = (feedbackPos + len) & (kBlock - 1);
    inUse = true;
}
} // namespace vt
