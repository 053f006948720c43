/*
 * Adds one short filtered echo per channel, fed back through a saturating loop. process reads each
 * ring at a gliding, wobbling delay, mixes a little of that read with the gated input, filters and
 * saturates the sum, and stores it at the shared write index. The read also goes to the output,
 * scaled by the smoothed amount, so output level stays outside the loop. Once the amount is idle,
 * the rings and filters are cleared a single time and only the clock runs.
 */
#include "modules/delays/Slapper.h"

#include "modules/FillRing.h"

#include <algorithm>
#include <cmath>

namespace vt
{
void Slapper::Storage::prepare (double rate, int)
{
    // The longest read is 140 + 3 + 0.6 = 143.6 ms back, which leaves spare room in 200 ms.
    const auto length = (size_t) ((int) (0.2 * rate) + 8);
    if (ringL.size() != length)
        ringL.assign (length, 0.0f);
    if (ringR.size() != length)
        ringR.assign (length, 0.0f);
}

void Slapper::prepare (double rate, int maxBlock)
{
    sampleRate = rate;
    smoother.prepare (rate);
    gate.prepare (rate);
    inUse = false;
    rings.prepare (rate, maxBlock);
    time = {};
    hpK = rbj::highPass (180.0, 0.707, rate);
    lpK = rbj::lowPass (3800.0, 0.6, rate);
    // Comes after rings.prepare, since rings that already have the right length keep their old
    // samples there.
    clearOwnState();
}

void Slapper::clearOwnState() noexcept
{
    gate.s = 0.0;
    if (rings)
    {
        std::fill (rings->ringL.begin(), rings->ringL.end(), 0.0f);
        std::fill (rings->ringR.begin(), rings->ringR.end(), 0.0f);
    }
    write = 0;
    // A negative delay means not set yet: the next active block starts right at its target instead
    // of gliding to it.
    delay = -1.0;
    hpL.clear();
    hpR.clear();
    lpL.clear();
    lpR.clear();
}

void Slapper::process (float* const* ch, int numCh, int n, double amount, int timeIndex) noexcept
{
    const NoDenormals noDenormals;
    if (! rings || isIdle (amount, smoother.s))
    {
        time.advance (n);
        // The rings keep what was written while the slap faded out; without this clear the next
        // switch-on would replay it at near full level.
        if (inUse)
        {
            inUse = false;
            clearOwnState();
        }
        return;
    }
    if (n <= 0)
        return;

    const double target = kTime[std::clamp (timeIndex, 0, 2)] * sampleRate;
    if (delay < 0.0)
        delay = target;
    auto& ringL = rings->ringL;
    auto& ringR = rings->ringR;
    const int length = (int) ringL.size();

    if (numCh <= 0)
    {
        for (int i = 0; i < n; ++i)
        {
            smoother.next (amount);
            gate.next (amount > 0.0);
            // Keeps the delay gliding and the write index moving, although nothing is stored.
            delay += (target - delay) * 0.0004;
            write = (write + 1) % length;
        }
        time.advance (n);
        return;
    }

    // Taken off the left delay and added to the right, so 3 ms each way makes the 6 ms between
    // them.
    const double spread = 0.003 * sampleRate;
    const double wobbleDepth = 0.0006 * sampleRate;
    auto readAt = [length, this] (const std::vector<float>& ring, double d) noexcept {
        // Adding length keeps pos positive, so the cast rounds down. With write 100, d 3840.25 and
        // length 9608, pos is 5867.75: a quarter of slot 5867 and three quarters of slot 5868.
        const double pos = (double) write - d + (double) length;
        const int k = (int) pos;
        const double f = pos - (double) k;
        return (double) ring[(size_t) ((k + 1) % length)] * f + (double) ring[(size_t) (k % length)] * (1.0 - f);
    };

    float* l = ch[0];
    float* r = numCh >= 2 ? ch[1] : nullptr;
    for (int i = 0; i < n; ++i)
    {
        const double s = smoother.next (amount);
        const double in = gate.next (amount > 0.0);
        // Each sample closes 0.0004 of the gap, about 52 ms as a time constant at 48 kHz, so a new
        // time choice bends the pitch instead of jumping.
        delay += (target - delay) * 0.0004;
        const double m = wobbleDepth * std::sin (kTwoPi * 0.7 * time.at (i, sampleRate));

        const double readL = readAt (ringL, delay + m - spread);
        const double inL = r != nullptr ? ((double) l[i] + (double) r[i]) * 0.5 : (double) l[i];
        // The gate scales the input alone, so repeats already in the loop carry on while it
        // closes. Both filters sit inside the loop, so each repeat is filtered again.
        const double yl = lpL.process (lpK, hpL.process (hpK, 0.18 * readL + inL * in));
        // The tanh bounds what is stored to 0.72 in size, whatever the input level.
        ringL[(size_t) write] = (float) std::tanh (1.4 * yl) * 0.72f;
        l[i] = (float) (readL * s * 0.9 + (double) l[i]);

        if (r != nullptr)
        {
            const double readR = readAt (ringR, delay + m + spread);
            const double inR = ((double) l[i] + (double) r[i]) * 0.5;
            const double yr = lpR.process (lpK, hpR.process (hpK, 0.18 * readR + inR * in));
            ringR[(size_t) write] = (float) std::tanh (1.4 * yr) * 0.72f;
            r[i] = (float) ((double) r[i] + s * readR * 0.9);
        }
        write = (write + 1) % length;
    }
    inUse = true;
    time.advance (n);
}
} // namespace vt
