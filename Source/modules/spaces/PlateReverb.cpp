#include "modules/spaces/PlateReverb.h"

#include "modules/Blocks.h"
#include "modules/spaces/Scratch.h"

#include <cmath>

namespace vt
{
namespace
{
// The output taps, at the reference rate: which ring each reads, its sign and its position. The
// left output sums the first seven rows, the right output the other seven, in this order.
struct Tap
{
    int line;
    float sign;
    int position;
};

// Line numbers as in PlateReverb::LineIndex.
constexpr int kLA = 9, kLB = 10, kRA = 11, kRB = 12, kLD = 7, kRD = 8;

constexpr std::array<Tap, 14> kTaps { {
    { kRA, 1.0f, 266 },
    { kRA, 1.0f, 2974 },
    { kRD, -1.0f, 1913 },
    { kRB, 1.0f, 1996 },
    { kLA, -1.0f, 1990 },
    { kLD, -1.0f, 187 },
    { kLB, -1.0f, 1066 },
    { kLA, 1.0f, 353 },
    { kLA, 1.0f, 3627 },
    { kLD, -1.0f, 1228 },
    { kLB, 1.0f, 2673 },
    { kRA, -1.0f, 2111 },
    { kRD, -1.0f, 335 },
    { kRB, -1.0f, 121 },
} };

int atLeast (double lengthAtRate, int minimum)
{
    return std::max ((int) lengthAtRate, minimum);
}

/** A fixed allpass delay split as the allpass step reads it: e whole samples and a fraction. */
void split (double delay, int& e, float& f)
{
    const double d = std::max (delay, 1.0);
    e = (int) (d - 1.0);
    f = (float) ((d - 1.0) - (double) e);
}
} // namespace

void PlateReverb::prepare (double rate)
{
    static_assert (kLA == kLeftA && kLB == kLeftB && kRA == kRightA && kRB == kRightB && kLD == kDecayLeft
                   && kRD == kDecayRight);
    sampleRate = rate;
    const double r = rate / kReferenceRate;

    constexpr double kInputLengths[4] { 142.0, 107.0, 379.0, 277.0 };
    std::array<int, kNumLines> slots {};
    slots[kPreDelay] = atLeast (0.025 * rate, 0) + 4;
    for (int k = 0; k < 4; ++k)
    {
        slots[(size_t) (kInput0 + k)] = atLeast (kInputLengths[k] * r, 0) + 4;
        split (kInputLengths[k] * r, inputE[(size_t) k], inputF[(size_t) k]);
    }
    slots[kModLeft] = std::max ((int) (16.0 * r) + (int) (672.0 * r) + 2, 0) + 4;
    slots[kModRight] = std::max ((int) (16.0 * r) + (int) (908.0 * r) + 2, 0) + 4;
    modDelayLeft = 672.0 * r;
    modDelayRight = 908.0 * r;
    slots[kDecayLeft] = atLeast (1800.0 * r, 0) + 4;
    slots[kDecayRight] = atLeast (2656.0 * r, 0) + 4;
    split (1800.0 * r, decayE[0], decayF[0]);
    split (2656.0 * r, decayE[1], decayF[1]);
    slots[kLeftA] = atLeast (4453.0 * r, 2) + 2;
    slots[kLeftB] = atLeast (3720.0 * r, 2) + 2;
    slots[kRightA] = atLeast (4217.0 * r, 2) + 2;
    slots[kRightB] = atLeast (3163.0 * r, 2) + 2;

    uint32_t offset = 0;
    int longest = 0;
    for (size_t k = 0; k < lines.size(); ++k)
    {
        const auto size = (uint32_t) nextPowerOfTwo (slots[k]);
        lines[k] = { offset, size - 1u, slots[k] };
        offset += size;
        longest = std::max (longest, slots[k]);
    }
    if (storage.size() != offset)
        storage.assign (offset, 0.0f);
    fullAfter = (uint32_t) longest + 2u;

    preDelayRead = (int) (0.012 * rate) + 1;
    for (size_t k = 0; k < kTaps.size(); ++k)
        taps[k] = (int) (kTaps[k].position * r);

    // How far the input stage and the taps may run ahead of the tank: no read of theirs may see a
    // value of the stretch that is not written yet (the input diffusers read e + 1 back) or one
    // the stretch has already overwritten (the pre-delay and the taps).
    excursion = 16.0 * r;
    stretch = kMaxStretch;
    for (int e : inputE)
        stretch = std::min (stretch, e + 1);
    stretch = std::min (stretch, preDelayRead - 1);
    for (size_t k = 0; k < kTaps.size(); ++k)
        stretch = std::min (stretch, (int) lines[(size_t) kTaps[k].line].mask + 1 - taps[k]);
    // The tank's reads: the tails of its four delays and its allpasses.
    for (auto k : { kLeftA, kLeftB, kRightA, kRightB })
        stretch = std::min (stretch, lines[(size_t) k].slots - 3);
    stretch = std::min ({ stretch, decayE[0] + 1, decayE[1] + 1, (int) (modDelayLeft - excursion) - 1,
                          (int) (modDelayRight - excursion) - 1 });
    stretch = std::max (stretch, 1);

    cLow = lowPassCoef (7500.0, rate);
    cDamp = lowPassCoef (5200.0, rate);
    cHigh = lowPassCoef (220.0, rate);
    phaseStep = kTwoPi * 0.7 / rate;
    stepSin = std::sin (phaseStep);
    stepCos = std::cos (phaseStep);
    gateCoef = timeCoef (0.015, rate);
    decayGlideCoef = std::exp (-16.0 / (0.02 * rate));
    clear();
}

void PlateReverb::clear() noexcept
{
    clock = 0;
    full = false;
    lowState = highState = dampLeft = dampRight = 0.0;
    phase = 0.0;
    resync = 0;
    gate = 0.0;
    tail = kLongSilent;
}

void PlateReverb::process (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    if (n <= 0 || storage.empty())
        return;
    if (gateTarget <= 0.0f && gate < 0.000001 && tail > (int) (6.0 * sampleRate))
        return;

    // The decay the tank runs at glides to the owner's over about 20 ms, in steps on every 16th
    // sample of the plate's clock (so calls of any length give the same sound): a switch-off or a
    // move of the amount changes the tail's feedback under the fade, not at once. A plate that is
    // near silent takes the owner's decay at once, as there is nothing in it to jump.
    int i = 0;
    while (heard != decay && i < n)
    {
        const auto len = (int) std::min<uint32_t> ((uint32_t) (n - i), 16u - (clock & 15u));
        if ((clock & 15u) == 0)
        {
            heard = tail >= 16 ? decay : heard + (decay - heard) * (1.0 - decayGlideCoef);
            if (std::fabs (decay - heard) < 1e-7)
                heard = decay;
        }
        runRange (inL, inR, outL, outR, i, i + len);
        i += len;
    }
    if (i < n)
        runRange (inL, inR, outL, outR, i, n);
}

void PlateReverb::runRange (const float* inL, const float* inR, float* outL, float* outR, int i, int n) noexcept
{
    if (! full)
    {
        // Until every ring has been written through, reads may reach past what was written.
        const auto remaining = fullAfter > clock ? (int) std::min<uint32_t> (fullAfter - clock, (uint32_t) (n - i)) : 0;
        runSamples (inL, inR, outL, outR, i, i + remaining);
        i += remaining;
        full = clock >= fullAfter;
    }
    if (i < n)
        runStretches (inL, inR, outL, outR, i, n);
}

void PlateReverb::advanceModulation() noexcept
{
    phase += phaseStep;
    if (phase > kTwoPi)
        phase -= kTwoPi;
    if (--resync <= 0)
    {
        modSin = std::sin (phase);
        modCos = std::cos (phase);
        resync = kResync;
    }
    else
    {
        const double sn = modSin * stepCos + modCos * stepSin;
        modCos = modCos * stepCos - modSin * stepSin;
        modSin = sn;
    }
}

void PlateReverb::tankStep (uint32_t t, float h) noexcept
{
    float* const buf = storage.data();
    auto before = [buf, t] (const Line& l, int j) noexcept {
        if ((uint32_t) j > t)
            return 0.0f;
        return buf[l.offset + ((t - (uint32_t) j) & l.mask)];
    };
    auto after = [buf, t] (const Line& l, int j) noexcept {
        if ((uint32_t) j > t + 1u)
            return 0.0f;
        return buf[l.offset + ((t + 1u - (uint32_t) j) & l.mask)];
    };
    auto write = [buf, t] (const Line& l, float v) noexcept { buf[l.offset + (t & l.mask)] = v; };
    auto allpass = [&] (const Line& l, float x, int e, float f, float g) noexcept {
        const float a = before (l, e + 1), b = before (l, e + 2);
        const float r = a + f * (b - a);
        const float v = x + g * r;
        write (l, v);
        return r - g * v;
    };
    auto modulated = [&] (const Line& l, float x, double delay) noexcept {
        const double d = std::max (delay, 1.0);
        const int e = (int) (d - 1.0);
        return allpass (l, x, e, (float) ((d - 1.0) - (double) e), 0.7f);
    };

    advanceModulation();

    const Line& la = lines[kLeftA];
    const Line& lb = lines[kLeftB];
    const Line& ra = lines[kRightA];
    const Line& rb = lines[kRightB];
    const float tailR = before (rb, rb.slots - 2);
    const float tailL = before (lb, lb.slots - 2);

    write (la, modulated (lines[kModLeft], h + (float) (heard * tailR), modDelayLeft + excursion * modSin));
    dampLeft += ((double) after (la, la.slots - 2) - dampLeft) * (1.0 - cDamp);
    write (lb, allpass (lines[kDecayLeft], (float) (dampLeft * heard), decayE[0], decayF[0], 0.5f));

    write (ra, modulated (lines[kModRight], h + (float) (heard * tailL), modDelayRight + excursion * modCos));
    dampRight += ((double) after (ra, ra.slots - 2) - dampRight) * (1.0 - cDamp);
    write (rb, allpass (lines[kDecayRight], (float) (dampRight * heard), decayE[1], decayF[1], 0.5f));
}

void PlateReverb::runSamples (const float* inL, const float* inR, float* outL, float* outR, int from, int to) noexcept
{
    // One sample at a time, in the order the plate is drawn, with every read checked against
    // what has been written; runStretches() is the same arithmetic reordered for speed once every
    // ring is full.
    float* const buf = storage.data();
    auto after = [buf] (const Line& l, uint32_t t, int j) noexcept {
        if ((uint32_t) j > t + 1u)
            return 0.0f;
        return buf[l.offset + ((t + 1u - (uint32_t) j) & l.mask)];
    };
    auto before = [buf] (const Line& l, uint32_t t, int j) noexcept {
        if ((uint32_t) j > t)
            return 0.0f;
        return buf[l.offset + ((t - (uint32_t) j) & l.mask)];
    };
    const Line& pre = lines[kPreDelay];

    for (int i = from; i < to; ++i)
    {
        const uint32_t t = clock;
        gate += ((double) gateTarget - gate) * (1.0 - gateCoef);
        const float sum = inL[i] + (inR != nullptr ? inR[i] : inL[i]);
        const double x = (double) sum * 0.5 * gate;

        highState += (x - highState) * (1.0 - cHigh);
        const double y = x - highState;
        buf[pre.offset + (t & pre.mask)] = (float) y;
        const double p = after (pre, t, preDelayRead);

        lowState += (p - lowState) * (1.0 - cLow);
        float h = (float) lowState;
        for (int d = 0; d < 4; ++d)
        {
            const Line& l = lines[(size_t) (kInput0 + d)];
            const int e = inputE[(size_t) d];
            const float a = before (l, t, e + 1), b = before (l, t, e + 2);
            const float r = a + inputF[(size_t) d] * (b - a);
            const float v = h + kInputGains[d] * r;
            buf[l.offset + (t & l.mask)] = v;
            h = r - kInputGains[d] * v;
        }

        tankStep (t, h);

        float left = 0.0f, right = 0.0f;
        for (size_t q = 0; q < 7; ++q)
            left += kTaps[q].sign * after (lines[(size_t) kTaps[q].line], t, taps[q] + 1);
        for (size_t q = 7; q < 14; ++q)
            right += kTaps[q].sign * after (lines[(size_t) kTaps[q].line], t, taps[q] + 1);
        mix (outL, outR, i, left * 0.6f, right * 0.6f, std::fabs (y) > 0.000001);
        clock = t + 1u;
    }
}

namespace
{
/** len values of a ring from slot `first` on (wrapping at mask + 1): in place when they lie in
    one piece, else gathered into scratch. */
inline const float* view (const float* ring, uint32_t mask, uint32_t first, int len, float* scratch) noexcept
{
    first &= mask;
    if (first + (uint32_t) len <= mask + 1u)
        return ring + first;
    for (int k = 0; k < len; ++k)
        scratch[k] = ring[(first + (uint32_t) k) & mask];
    return scratch;
}

inline void store (float* ring, uint32_t mask, uint32_t first, int len, const float* src) noexcept
{
    first &= mask;
    if (first + (uint32_t) len <= mask + 1u)
        std::copy (src, src + len, ring + first);
    else
        for (int k = 0; k < len; ++k)
            ring[(first + (uint32_t) k) & mask] = src[k];
}
} // namespace

void PlateReverb::runStretches (const float* inL, const float* inR, float* outL, float* outR, int from, int to) noexcept
{
    // The input stage and the output taps see the tank only through values written long enough
    // ago (the input diffusers read at least `stretch` samples back, the taps see nothing written
    // within the stretch overwritten), so each runs as its own loop over a stretch of samples,
    // with the arithmetic of every sample in the same order as run() does it.
    float* const buf = storage.data();
    const Line& pre = lines[kPreDelay];
    float ys[kMaxStretch], hs[kMaxStretch], a[kMaxStretch], b[kMaxStretch], v[kMaxStretch];
    float lefts[kMaxStretch], rights[kMaxStretch];
    bool loud[kMaxStretch];

    for (int start = from; start < to; start += stretch)
    {
        const int len = std::min (stretch, to - start);
        const uint32_t t0 = clock;

        // Gate, high-pass, the pre-delay (whose reads all predate the stretch) and the band limit.
        const float* delayed = view (buf + pre.offset, pre.mask, t0 + 1u - (uint32_t) preDelayRead, len, a);
        for (int k = 0; k < len; ++k)
        {
            const int i = start + k;
            gate += ((double) gateTarget - gate) * (1.0 - gateCoef);
            const float sum = inL[i] + (inR != nullptr ? inR[i] : inL[i]);
            const double x = (double) sum * 0.5 * gate;
            highState += (x - highState) * (1.0 - cHigh);
            const double y = x - highState;
            ys[k] = (float) y;
            loud[k] = std::fabs (y) > 0.000001;
            lowState += ((double) delayed[k] - lowState) * (1.0 - cLow);
            hs[k] = (float) lowState;
        }
        store (buf + pre.offset, pre.mask, t0, len, ys);

        // The four input diffusers, each over the whole stretch.
        for (int d = 0; d < 4; ++d)
        {
            const Line& l = lines[(size_t) (kInput0 + d)];
            const int e = inputE[(size_t) d];
            const float f = inputF[(size_t) d], g = kInputGains[d];
            const float* ra = view (buf + l.offset, l.mask, t0 - (uint32_t) (e + 1), len, a);
            const float* rb = view (buf + l.offset, l.mask, t0 - (uint32_t) (e + 2), len, b);
            for (int k = 0; k < len; ++k)
            {
                const float r = ra[k] + f * (rb[k] - ra[k]);
                v[k] = hs[k] + g * r;
                hs[k] = r - g * v[k];
            }
            store (buf + l.offset, l.mask, t0, len, v);
        }

        runTank (t0, len, hs);
        clock = t0 + (uint32_t) len;

        // The taps, each over the whole stretch, summed per sample in the table's order.
        std::fill_n (lefts, len, 0.0f);
        std::fill_n (rights, len, 0.0f);
        for (size_t q = 0; q < kTaps.size(); ++q)
        {
            const Line& l = lines[(size_t) kTaps[q].line];
            const float* tap = view (buf + l.offset, l.mask, t0 - (uint32_t) taps[q], len, a);
            float* acc = q < 7 ? lefts : rights;
            if (kTaps[q].sign > 0.0f)
                for (int k = 0; k < len; ++k)
                    acc[k] += tap[k];
            else
                for (int k = 0; k < len; ++k)
                    acc[k] -= tap[k];
        }

        for (int k = 0; k < len; ++k)
            mix (outL, outR, start + k, lefts[k] * 0.6f, rights[k] * 0.6f, loud[k]);
    }
}

void PlateReverb::runTank (uint32_t t0, int len, const float* hs) noexcept
{
    // Every read of the tank within a stretch reaches back further than the stretch is long, so
    // the tails are all read before the stretch writes anything and each stage runs as a loop;
    // only the damping and the modulation are carried from sample to sample.
    float* const buf = storage.data();
    double sines[kMaxStretch], cosines[kMaxStretch];
    for (int k = 0; k < len; ++k)
    {
        advanceModulation();
        sines[k] = modSin;
        cosines[k] = modCos;
    }

    auto copyBack = [&] (const Line& l, uint32_t first, float* dst) {
        const float* src = view (buf + l.offset, l.mask, first, len, dst);
        if (src != dst)
            std::copy (src, src + len, dst);
    };

    struct Half
    {
        int modLine, decayLine, lineA, lineB, otherB;
        double modDelay;
        const double* modulation;
        int decayE;
        float decayF;
    };
    const Half halves[2] {
        { kModLeft, kDecayLeft, kLeftA, kLeftB, kRightB, modDelayLeft, sines, decayE[0], decayF[0] },
        { kModRight, kDecayRight, kRightA, kRightB, kLeftB, modDelayRight, cosines, decayE[1], decayF[1] },
    };

    // Each half is fed by the other's B delay as it stood before the sample.
    float feed[2][kMaxStretch];
    for (int side = 0; side < 2; ++side)
    {
        const Line& other = lines[(size_t) halves[side].otherB];
        copyBack (other, t0 - (uint32_t) (other.slots - 2), feed[side]);
    }

    float x[kMaxStretch], v[kMaxStretch], out[kMaxStretch], scratch[kMaxStretch];
    float aTail[2][kMaxStretch];
    for (int side = 0; side < 2; ++side)
    {
        const Half& hf = halves[side];
        const Line& mod = lines[(size_t) hf.modLine];
        const Line& lineA = lines[(size_t) hf.lineA];

        // The modulated allpass, then into delay A, whose tail after the write is the value
        // written slots - 2 ago.
        for (int k = 0; k < len; ++k)
            x[k] = hs[k] + (float) (heard * (double) feed[side][k]);
        float* const modRing = buf + mod.offset;
        for (int k = 0; k < len; ++k)
        {
            const uint32_t t = t0 + (uint32_t) k;
            const double d = std::max (hf.modDelay + excursion * hf.modulation[k], 1.0);
            const int e = (int) (d - 1.0);
            const float f = (float) ((d - 1.0) - (double) e);
            const float a = modRing[(t - (uint32_t) (e + 1)) & mod.mask];
            const float b = modRing[(t - (uint32_t) (e + 2)) & mod.mask];
            const float r = a + f * (b - a);
            v[k] = x[k] + 0.7f * r;
            modRing[t & mod.mask] = v[k];
            out[k] = r - 0.7f * v[k];
        }
        copyBack (lineA, t0 + 1u - (uint32_t) (lineA.slots - 2), aTail[side]);
        store (buf + lineA.offset, lineA.mask, t0, len, out);
    }

    // Both dampings in one loop, so their sample-to-sample chains overlap.
    float damped[2][kMaxStretch];
    for (int k = 0; k < len; ++k)
    {
        dampLeft += ((double) aTail[0][k] - dampLeft) * (1.0 - cDamp);
        dampRight += ((double) aTail[1][k] - dampRight) * (1.0 - cDamp);
        damped[0][k] = (float) (dampLeft * heard);
        damped[1][k] = (float) (dampRight * heard);
    }

    // The decay diffusers, then into delay B.
    for (int side = 0; side < 2; ++side)
    {
        const Half& hf = halves[side];
        const Line& dec = lines[(size_t) hf.decayLine];
        const Line& lineB = lines[(size_t) hf.lineB];
        const float* ra = view (buf + dec.offset, dec.mask, t0 - (uint32_t) (hf.decayE + 1), len, scratch);
        const float* rb = view (buf + dec.offset, dec.mask, t0 - (uint32_t) (hf.decayE + 2), len, x);
        for (int k = 0; k < len; ++k)
        {
            const float r = ra[k] + hf.decayF * (rb[k] - ra[k]);
            v[k] = damped[side][k] + 0.5f * r;
            out[k] = r - 0.5f * v[k];
        }
        store (buf + dec.offset, dec.mask, t0, len, v);
        store (buf + lineB.offset, lineB.mask, t0, len, out);
    }
}

void PlateReverb::mix (float* outL, float* outR, int i, float left, float right, bool inputHeard) noexcept
{
    if (outR != nullptr)
    {
        outL[i] += left;
        outR[i] += right;
    }
    else
    {
        outL[i] += (right + left) * 0.5f;
    }
    if (std::fabs (left) + std::fabs (right) > 0.00001f || inputHeard)
        tail = 0;
    else
        countQuiet (tail);
}
} // namespace vt
