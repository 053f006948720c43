/*
 * Sends the mono sum of the track through four slowly modulated allpasses and a low-pass into the
 * plate, then mixes the plate's swaying return with a shelved copy of the track, in place. Each
 * block takes three passes in a fixed order: fill plateIn, run the plate, write the channels. The
 * first pass has to read the track before the last one overwrites it. The sample clock drives the
 * sweeps and the sway, and it moves on by n even while the space rests.
 */
#include "modules/spaces/Smoke.h"

#include "modules/spaces/Scratch.h"

#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr double kDiffuserSeconds[4] { 0.0071, 0.0113, 0.0179, 0.0237 };
}

void Smoke::Storage::prepare (double rate, int)
{
    plate.prepare (rate);
    // The plate's own preparation leaves gate and decay as they were, so both get their starting
    // values here.
    plate.gateTarget = 0.0f;
    plate.decay = kStartDecay;
    for (size_t k = 0; k < 4; ++k)
    {
        const double delay = kDiffuserSeconds[k] * rate;
        // The ring has to hold the longest modulated read. At 48 kHz the first delay is 340.8
        // samples and the sweep adds up to 72, so the allpass reads 412 and 413 writes ago, within
        // 540 slots.
        diffusers[k].prepare (std::max ((int) (0.004 * rate) + (int) delay + 4, 0) + 4, delay, 0.6f);
    }
}

void Smoke::prepare (double rate, int maxBlock)
{
    sampleRate = rate;
    smoother.prepare (rate);
    inUse = false;
    tank.prepare (rate, maxBlock);
    lowPass.k = rbj::lowPass (2200.0, 0.6, rate);
    lowPass.clear();
    shelfL.clear();
    shelfR.clear();
    shelfAmount.reset();
    shelfGlide.prepare (rate);
    shelfKey.reset();
    time = {};
    plateIn.fill (0.0f);
    plateL.fill (0.0f);
    plateR.fill (0.0f);
}

void Smoke::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    const NoDenormals noDenormals;
    if (! tank || (isIdle (amount, smoother.s) && tank->plate.tailDone()))
    {
        shelfL.clear();
        shelfR.clear();
        shelfAmount.reset();
        shelfGlide.s = 0.0;
        shelfKey.reset();
        time.advance (n);
        // The diffusers still hold the track from before the tail ran out: forget it.
        if (inUse && tank)
        {
            inUse = false;
            for (auto& d : tank->diffusers)
                d.ring.reset();
            lowPass.clear();
            tank->plate.clear();
        }
        return;
    }
    if (n <= 0)
        return;
    if (numCh <= 0)
    {
        runSmootherOnly (smoother, amount, n);
        time.advance (n);
        return;
    }

    // The shelf follows the amount as it glides (moves of 0.001 or less leave it), remade every
    // 16 samples of its run while it moves: a switch-off eases the cut away under the fade
    // instead of changing the filter under the track at once.
    shelfAmount.changed (amount);

    auto& plate = tank->plate;
    auto& diffusers = tank->diffusers;

    plate.gateTarget = amount > 0.0 ? 0.9f : 0.0f;
    plate.decay = decayFor (amount);
    const bool stereo = numCh >= 2;
    const double modDepth = 0.0015 * sampleRate;

    for (int start = 0; start < n; start += kBlock)
    {
        const int len = std::min (kBlock, n - start);
        float* l = ch[0] + start;
        float* r = stereo ? ch[1] + start : nullptr;

        for (int j = 0; j < len; ++j)
        {
            // The clock advances once, after the last block, so start + j supplies the position
            // within this call.
            const double t = time.at (start + j, sampleRate);
            float u = stereo ? (l[j] + r[j]) * 0.5f : l[j];
            for (size_t k = 0; k < 4; ++k)
                u = diffusers[k].process (u, modDepth * std::sin (kTwoPi * (0.07 + 0.03 * (double) k) * t + (double) k));
            plateIn[(size_t) j] = (float) lowPass.process ((double) u);
        }

        std::fill_n (plateL.data(), len, 0.0f);
        std::fill_n (plateR.data(), len, 0.0f);
        plate.process (plateIn.data(), nullptr, plateL.data(), plateR.data(), len);

        for (int j = 0; j < len; ++j)
        {
            const double s = smoother.next (amount);
            const double a = shelfGlide.next (shelfAmount.last);
            // Coefficients are remade when the key says so, not per sample; the third argument
            // falls from 1 at a = 0 to about 0.75 at a = 1.
            if (shelfKey.due (a))
                shelf = rbj::highShelf (5000.0, 0.7, std::pow (10.0, -5.0 * a / 40.0), sampleRate);
            const double pan = 0.35 * std::sin (kTwoPi * 0.13 * time.at (start + j, sampleRate));
            const double wetL = (1.0 - pan) * (double) plateL[(size_t) j];
            const double wetR = (1.0 + pan) * (double) plateR[(size_t) j];
            const double f = s * 0.55;
            // The shelf comes in faster than the reverb: at s = 0.05 e is already 0.4, and from s
            // = 0.125 the shelved copy has fully replaced the track. At s = 0 both terms vanish
            // and the track passes unchanged.
            const double e = std::min (8.0 * s, 1.0);
            const double xl = l[j];
            const double yl = shelfL.process (shelf, xl);
            if (stereo)
            {
                const double xr = r[j];
                const double yr = shelfR.process (shelf, xr);
                l[j] = (float) (xl + e * (yl - xl) + f * wetL);
                r[j] = (float) (xr + e * (yr - xr) + f * wetR);
            }
            else
            {
                l[j] = (float) (xl + e * (yl - xl) + f * (wetL + wetR) * 0.5);
            }
        }
        inUse = true;
    }
    time.advance (n);
}
} // namespace vt
