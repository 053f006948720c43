#include "modules/spaces/Spring.h"

#include "modules/spaces/Scratch.h"

#include <algorithm>
#include <cmath>

namespace vt
{
void Spring::prepare (double rate, int)
{
    sampleRate = rate;
    smoother.prepare (rate);
    inUse = false;
    lineA.delay = (int) (0.033 * rate);
    lineB.delay = (int) (0.041 * rate);
    lineA.ring.prepare (std::max (lineA.delay, -4) + 8);
    lineB.ring.prepare (std::max (lineB.delay, -4) + 8);
    lineA.clear();
    lineB.clear();
    highPass.k = rbj::highPass (250.0, 0.707, rate);
    highPass.clear();
    lowCoef = 1.0 - lowPassCoef (4200.0, rate);
    // The dispersion's allpass stages are 0.62 at 48 kHz, where the spring was voiced; at other
    // rates they take the coefficient with the same phase in hertz (the same break frequency,
    // 3.52 kHz), so the boing, the loop's length and with it the tail's level stay the same.
    allpassGain = rate == 48000.0 ? 0.62 : allpassFor (rate);
    tail = kLongSilent;
}

double Spring::allpassFor (double rate) noexcept
{
    const double t = std::tan (std::atan ((1.0 - 0.62) / (1.0 + 0.62)) * 48000.0 / rate);
    return (1.0 - t) / (1.0 + t);
}

double Spring::Line::process (double input, double coef, double g) noexcept
{
    double y = input;
    for (int k = 0; k < kStages; ++k)
    {
        const double out = -g * y + prevIn[(size_t) k] + g * prevOut[(size_t) k];
        prevIn[(size_t) k] = y;
        prevOut[(size_t) k] = out;
        y = out;
    }
    lowState += (y - lowState) * coef;
    ring.write ((float) lowState);
    return lowState;
}

void Spring::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    const NoDenormals noDenormals;
    if (n <= 0)
        return;
    if (isIdle (amount, smoother.s) && tail > (int) (4.0 * sampleRate))
    {
        // Silent for four seconds: start again from cleared lines when next switched on.
        if (inUse)
        {
            inUse = false;
            lineA.clear();
            lineB.clear();
            highPass.clear();
        }
        return;
    }
    if (numCh <= 0)
        return runSmootherOnly (smoother, amount, n);

    const double gate = amount > 0.0 ? 1.0 : 0.0;
    const bool stereo = numCh >= 2;
    float* l = ch[0];
    float* r = stereo ? ch[1] : nullptr;

    for (int i = 0; i < n; ++i)
    {
        const double s = smoother.next (amount);
        const float x = stereo ? (l[i] + r[i]) * 0.5f : l[i];
        const double e = highPass.process ((double) x);
        const double feedA = 0.78 * (double) lineA.ring.ago (lineA.delay + 1);
        const double outA = lineA.process (0.6 * gate * e + feedA, lowCoef, allpassGain);
        const double feedB = 0.78 * (double) lineB.ring.ago (lineB.delay + 1);
        const double outB = lineB.process (0.6 * gate * e + feedB, lowCoef, allpassGain);

        addOutputs (l, r, i, s * 1.1, outA, outB);

        if (std::fabs (outA) + std::fabs (outB) > 0.00001)
            tail = 0;
        else
            countQuiet (tail);
    }
    inUse = true;
}
} // namespace vt
