#include "engine/stages/CharacterStages.h"

#include <algorithm>

namespace vt
{
//==============================================================================
void Candy::prepare (double sr, int)
{
    frame.prepare (sr);
    grain = std::max (2, (int) (0.06 * sr));
    phase = 0;
    zCoef = lowPassCoef (6000.0, sr);
    z[0] = z[1] = 0.0;
    shelfK = BiquadCoefs {};
    for (int c = 0; c < 2; ++c)
    {
        shelf[c].clear();
        rings[c].prepare (2 * grain + 8);
    }
}

void Candy::process (float* const* ch, int numCh, int n, double a) noexcept
{
    if (frame.bypassed (a))
    {
        // Its rings and filters start afresh with the grain phase, so it never plays back what
        // it heard before it was last switched off; its shelf starts again from 0 dB.
        phase = 0;
        frame.glide.s = 0.0;
        frame.glideKey.count = 0;
        if (frame.dirty)
        {
            frame.dirty = false;
            for (int c = 0; c < 2; ++c)
            {
                rings[c].reset();
                shelf[c].clear();
                z[c] = 0.0;
            }
        }
        return;
    }
    const double length = (double) grain;
    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        // It comes in once its rings hold a whole grain, so neither head plays the edge of the
        // silence they started from. Its sheen shelf follows the amount as it glides from 0 (the
        // output is the shelved track from its first sound on, so a shelf at the full amount at
        // once, or gone at once, jumps), remade every 16 samples while it moves.
        const double on = rings[0].c > grain ? a : 0.0;
        const double sa = frame.glide.next (on);
        if (frame.soundCoefsDue())
            shelfK = rbj::highShelf (10000.0, 0.7, rbj::gainToA (4.0 * sa), frame.sampleRate);
        const double s = frame.next (on);
        phase = phase + 1 >= grain ? phase + 1 - grain : phase + 1;
        const double d1 = length - (double) phase;
        const double d2 = std::fmod (d1 + length / 2.0, length);
        const double w1 = std::pow (std::sin (kPi * d1 / length), 2.0);
        const double w2 = std::pow (std::sin (kPi * d2 / length), 2.0);
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            auto& ring = rings[c];
            ring.write (ch[c][i]);
            const double g = ring.readBack (std::fmax (d1, 1.0)) * w1 + ring.readBack (std::fmax (d2, 1.0)) * w2;
            z[c] = g + (z[c] - g) * zCoef;
            const double y = shelf[c].process (shelfK, x + 0.32 * z[c] * s);
            ch[c][i] = toSample (s > 0.0 ? y : x);
        }
    }
    frame.dirty = true;
}

//==============================================================================
void Closer::prepare (double sr, int)
{
    frame.prepare (sr);
    hpK = rbj::highPass (650.0, 0.7, sr);
    lpK = rbj::lowPass (3500.0, 0.7, sr);
    midHp.clear();
    midLp.clear();
    sideHp.clear();
    sideLp.clear();
    ring.prepare (64);
    delay = 0.00004 * sr;
}

void Closer::process (float* const* ch, int numCh, int n, double a) noexcept
{
    if (frame.bypassed (a))
    {
        if (frame.dirty)
        {
            frame.dirty = false;
            midHp.clear();
            midLp.clear();
            sideHp.clear();
            sideLp.clear();
            ring.reset();
        }
        return;
    }
    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        const double s = frame.next (a);
        if (nc == 0)
            continue;
        const double x0 = ch[0][i], x1 = nc > 1 ? (double) ch[1][i] : x0;
        const double m = 0.5 * (x0 + x1), side = 0.5 * (x0 - x1);
        const double yM = midLp.process (lpK, midHp.process (hpK, m));
        const double yS = nc > 1 ? sideLp.process (lpK, sideHp.process (hpK, side)) : 0.0;
        ring.write ((float) yM);
        const double mw = 0.5 * (yM + ring.readBack (delay));
        const double g = 1.0 / (1.0 + 0.2 * s);
        const double m2 = (m + s * 0.75 * mw) * g;
        const double s2 = (side - s * 0.4 * yS) * g;
        ch[0][i] = toSample (m2 + s2);
        if (nc > 1)
            ch[1][i] = toSample (m2 - s2);
    }
    frame.dirty = true;
}

//==============================================================================
double Comb::loopHz (int note, int channel) noexcept
{
    const double f = 261.63 * std::pow (2.0, (double) std::clamp (note, 0, 11) / 12.0);
    return channel == 0 ? f : 1.003 * f;
}

void Comb::prepare (double sr, int)
{
    frame.prepare (sr);
    dampCoef = 1.0 - lowPassCoef (6500.0, sr);
    lp[0] = lp[1] = 0.0;
    for (int c = 0; c < 2; ++c)
        rings[c].prepare ((int) (sr / 60.0) + 8);
}

void Comb::process (float* const* ch, int numCh, int n, double a, int note) noexcept
{
    if (frame.bypassed (a))
    {
        if (frame.dirty)
        {
            frame.dirty = false;
            for (int c = 0; c < 2; ++c)
            {
                rings[c].reset();
                lp[c] = 0.0;
            }
        }
        return;
    }
    const double sr = frame.sampleRate;
    // Read before this sample's write, a loop of L samples lies L - 1 behind the latest write.
    const double back[2] { sr / loopHz (note, 0) - 1.0, sr / loopHz (note, 1) - 1.0 };
    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        const double s = frame.next (a);
        const double fb = 0.4 + 0.52 * s;
        const double wet = std::fmin (3.0 * s, 1.0) * 0.65;
        const double norm = std::sqrt (1.0 - fb * fb);
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            auto& ring = rings[c];
            const double v = ring.readBack (back[c]);
            lp[c] += (v - lp[c]) * dampCoef;
            const double y = x + fb * lp[c];
            ring.write ((float) y);
            ch[c][i] = toSample (x + (1.15 * norm * y - x) * wet);
        }
    }
    frame.dirty = true;
}
} // namespace vt
