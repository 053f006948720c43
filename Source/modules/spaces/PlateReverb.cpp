#include "modules/spaces/PlateReverb.h"

#include "modules/Blocks.h"

#include <cmath>

namespace vt
{
namespace
{
// The output taps, at the reference rate: which ring each reads, its sign and its position. The
// left output sums the first seven rows, the right output the other seven, in this order.
enum TapRing
{
    kLeftA,
    kLeftB,
    kRightA,
    kRightB,
    kLeftDiffuser,
    kRightDiffuser
};

struct Tap
{
    TapRing ring;
    float sign;
    int position;
};

constexpr std::array<Tap, 14> kTaps { {
    { kRightA, 1.0f, 266 },
    { kRightA, 1.0f, 2974 },
    { kRightDiffuser, -1.0f, 1913 },
    { kRightB, 1.0f, 1996 },
    { kLeftA, -1.0f, 1990 },
    { kLeftDiffuser, -1.0f, 187 },
    { kLeftB, -1.0f, 1066 },
    { kLeftA, 1.0f, 353 },
    { kLeftA, 1.0f, 3627 },
    { kLeftDiffuser, -1.0f, 1228 },
    { kLeftB, 1.0f, 2673 },
    { kRightA, -1.0f, 2111 },
    { kRightDiffuser, -1.0f, 335 },
    { kRightB, -1.0f, 121 },
} };

int slots (double lengthAtRate, int minimum) { return std::max ((int) lengthAtRate, minimum); }
} // namespace

void PlateReverb::prepare (double rate)
{
    sampleRate = rate;
    const double r = rate / kReferenceRate;

    preDelay.prepare (slots (0.025 * rate, 0) + 4);
    preDelayRead = (int) (0.012 * rate) + 1;

    constexpr double kInputLengths[4] { 142.0, 107.0, 379.0, 277.0 };
    constexpr float kInputGains[4] { 0.75f, 0.75f, 0.625f, 0.625f };
    for (size_t k = 0; k < 4; ++k)
        inputDiffusers[k].prepare (slots (kInputLengths[k] * r, 0) + 4, kInputLengths[k] * r, kInputGains[k]);

    modLeft.prepare (std::max ((int) (16.0 * r) + (int) (672.0 * r) + 2, 0) + 4, 672.0 * r, 0.7f);
    modRight.prepare (std::max ((int) (16.0 * r) + (int) (908.0 * r) + 2, 0) + 4, 908.0 * r, 0.7f);
    decayLeft.prepare (slots (1800.0 * r, 0) + 4, 1800.0 * r, 0.5f);
    decayRight.prepare (slots (2656.0 * r, 0) + 4, 2656.0 * r, 0.5f);

    leftA.prepare (slots (4453.0 * r, 2) + 2);
    leftB.prepare (slots (3720.0 * r, 2) + 2);
    rightA.prepare (slots (4217.0 * r, 2) + 2);
    rightB.prepare (slots (3163.0 * r, 2) + 2);

    for (size_t k = 0; k < kTaps.size(); ++k)
        taps[k] = (int) (kTaps[k].position * r);

    excursion = 16.0 * r;
    cLow = lowPassCoef (7500.0, rate);
    cDamp = lowPassCoef (5200.0, rate);
    cHigh = lowPassCoef (220.0, rate);
    phaseStep = kTwoPi * 0.7 / rate;
    gateCoef = timeCoef (0.015, rate);
    clear();
}

void PlateReverb::clear() noexcept
{
    preDelay.reset();
    for (auto& d : inputDiffusers)
        d.ring.reset();
    for (auto* a : { &modLeft, &modRight, &decayLeft, &decayRight })
        a->ring.reset();
    for (auto* l : { &leftA, &leftB, &rightA, &rightB })
        l->reset();
    lowState = highState = dampLeft = dampRight = 0.0;
    phase = 0.0;
    gate = 0.0;
    tail = kLongSilent;
}

void PlateReverb::process (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    if (n <= 0)
        return;
    if (gateTarget <= 0.0f && gate < 0.000001 && tail > (int) (6.0 * sampleRate))
        return;

    const FillRing* rings[6] { &leftA, &leftB, &rightA, &rightB, &decayLeft.ring, &decayRight.ring };
    const int leftATail = leftA.size() - 2, leftBTail = leftB.size() - 2;
    const int rightATail = rightA.size() - 2, rightBTail = rightB.size() - 2;

    for (int i = 0; i < n; ++i)
    {
        gate += ((double) gateTarget - gate) * (1.0 - gateCoef);
        const float sum = inL[i] + (inR != nullptr ? inR[i] : inL[i]);
        const double x = (double) sum * 0.5 * gate;

        highState += (x - highState) * (1.0 - cHigh);
        const double y = x - highState;
        preDelay.write ((float) y);
        const double p = preDelay.ago (preDelayRead);

        lowState += (p - lowState) * (1.0 - cLow);
        float h = (float) lowState;
        for (auto& d : inputDiffusers)
            h = d.process (h, 0.0);

        phase += phaseStep;
        if (phase > kTwoPi)
            phase -= kTwoPi;
        const double modL = excursion * std::sin (phase);
        const double modR = excursion * std::cos (phase);

        const float tailR = rightB.ago (rightBTail);
        const float tailL = leftB.ago (leftBTail);

        const float a1 = modLeft.process (h + (float) (decay * tailR), modL);
        leftA.write (a1);
        dampLeft += ((double) leftA.ago (leftATail) - dampLeft) * (1.0 - cDamp);
        leftB.write (decayLeft.process ((float) (dampLeft * decay), 0.0));

        const float b1 = modRight.process (h + (float) (decay * tailL), modR);
        rightA.write (b1);
        dampRight += ((double) rightA.ago (rightATail) - dampRight) * (1.0 - cDamp);
        rightB.write (decayRight.process ((float) (dampRight * decay), 0.0));

        float left = 0.0f, right = 0.0f;
        for (size_t k = 0; k < 7; ++k)
            left += kTaps[k].sign * rings[kTaps[k].ring]->ago (taps[k] + 1);
        for (size_t k = 7; k < 14; ++k)
            right += kTaps[k].sign * rings[kTaps[k].ring]->ago (taps[k] + 1);
        left *= 0.6f;
        right *= 0.6f;

        if (outR != nullptr)
        {
            outL[i] += left;
            outR[i] += right;
        }
        else
        {
            outL[i] += (right + left) * 0.5f;
        }

        if (std::fabs (left) + std::fabs (right) > 0.00001f || std::fabs (y) > 0.000001)
            tail = 0;
        else
            countQuiet (tail);
    }
}
} // namespace vt
