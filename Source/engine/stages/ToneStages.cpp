/*
 * Shapes up to two channels in place with filters, plus saturation or a short delay in some
 * stages, and blends the result with the untouched input. Each call first asks its StageFrame
 * whether the stage rests; if so, stored sound is cleared and the samples stay as they are.
 * Otherwise two values run through the sample loop: sa, the gliding amount, shapes the sound, and
 * s sets how much of it replaces the input. Filters that follow sa are remade when the frame says
 * they are due. prepare must run before process, as it sets the rate, the fixed filters and the
 * rings.
 */
#include "engine/stages/ToneStages.h"

#include <algorithm>

namespace vt
{
namespace
{
void clearStates (BiquadState* states, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        states[i].clear();
}

/** A frequency kept below the Nyquist frequency (at most 0.45 of the rate): a 12 kHz shelf at
    22.05 kHz would be no filter at all, and its output not a number. */
double belowNyquist (double hz, double sampleRate) noexcept
{
    return std::fmin (hz, 0.45 * sampleRate);
}
} // namespace

//==============================================================================
void Bright::prepare (double sr, int)
{
    frame.prepare (sr);
    shelfK = peakK = BiquadCoefs {};
    clearStates (shelf, 2);
    clearStates (peak, 2);
}

void Bright::process (float* const* ch, int numCh, int n, double a) noexcept
{
    if (frame.bypassed (a))
    {
        clearStates (shelf, 2);
        clearStates (peak, 2);
        return;
    }
    frame.soundAmount (a);
    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        const double sa = frame.glideSound();
        if (frame.soundCoefsDue())
        {
            // Both gains are in dB and proportional to sa: at sa = 0.5 the shelf lifts by 4.5 dB
            // and the peak by 2 dB, and at 0 both filters are flat.
            shelfK = rbj::highShelf (9000.0, 0.6, rbj::gainToA (9.0 * sa), frame.sampleRate);
            peakK = rbj::peaking (3200.0, 0.8, rbj::gainToA (4.0 * sa), frame.sampleRate);
        }
        const double s = frame.nextSwitched (a);
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            const double y = peak[c].process (peakK, shelf[c].process (shelfK, x));
            ch[c][i] = toSample (x + (y - x) * s);
        }
    }
}

//==============================================================================
void Fat::prepare (double sr, int)
{
    frame.prepare (sr);
    shelfK = BiquadCoefs {};
    // This low-pass depends on the rate alone, so it is made once here; the shelf is the one
    // remade while the stage plays.
    lowK = rbj::lowPass (180.0, 0.707, sr);
    clearStates (shelf, 2);
    clearStates (low, 2);
}

void Fat::process (float* const* ch, int numCh, int n, double a) noexcept
{
    if (frame.bypassed (a))
    {
        clearStates (shelf, 2);
        clearStates (low, 2);
        return;
    }
    frame.soundAmount (a);
    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        const double sa = frame.glideSound();
        if (frame.soundCoefsDue())
            shelfK = rbj::lowShelf (110.0, 0.7, rbj::gainToA (7.0 * sa), frame.sampleRate);
        const double d = 1.0 + 3.0 * sa;
        const double s = frame.nextSwitched (a);
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            const double y1 = shelf[c].process (shelfK, x);
            const double y2 = low[c].process (lowK, y1);
            // Adds only what the saturation changes in the lows. tanh (d * y2) / d has slope 1 at
            // zero, so quiet lows cancel against y2, while loud ones are held back: at sa = 1 and
            // y2 = 0.5, d is 4 and the bracket is 0.241 - 0.5 = -0.259, which adds about -0.207.
            const double y = y1 + 0.8 * sa * (std::tanh (d * y2) / d - y2);
            ch[c][i] = toSample (x + (y - x) * s);
        }
    }
}

//==============================================================================
void Sexy::prepare (double sr, int)
{
    frame.prepare (sr);
    env = 0.0;
    envRelease = timeCoef (0.02, sr);
    split5k = rbj::lowPass (5000.0, 0.707, sr);
    smooth6k = rbj::lowPass (6000.0, 0.707, sr);
    shelfK = BiquadCoefs {};
    clearStates (split, 2);
    clearStates (smooth, 2);
    clearStates (shelf, 2);
}

// Goes over the channels twice for each sample, because the weights need the louder of both high
// bands before either channel can be worked out. With one envelope for both, a loud hit on one
// side eases the effect on the other by the same measure.
void Sexy::process (float* const* ch, int numCh, int n, double a) noexcept
{
    if (frame.bypassed (a))
    {
        // Like the other switched stages it starts afresh when it is switched on again.
        env = 0.0;
        clearStates (split, 2);
        clearStates (smooth, 2);
        clearStates (shelf, 2);
        return;
    }
    frame.soundAmount (a);
    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        const double sa = frame.glideSound();
        if (frame.soundCoefsDue())
            shelfK = rbj::highShelf (belowNyquist (12000.0, frame.sampleRate), 0.7, rbj::gainToA (3.5 * sa),
                                     frame.sampleRate);
        const double s = frame.nextSwitched (a);
        double h[2] {};
        double e = 0.0;
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            // The high band is what the low-pass takes away. Nothing is written to ch in this
            // loop, so the second loop reads the same x.
            h[c] = x - split[c].process (split5k, x);
            e = std::fmax (e, std::fabs (h[c]));
        }
        // The envelope jumps up to a louder peak at once and falls back gradually by envRelease.
        env = e > env ? e : e + (env - e) * envRelease;
        // The small offset keeps the logarithm finite in silence, where the level reads -180 dB.
        const double level = 20.0 * std::log10 (env + 1e-9);
        // w1 goes from 0 at -24 dB to 1 at -42 dB, w2 from 0 at -12 dB to 1 at -20 dB. At -33 dB
        // they are 0.5 and 1, at -16 dB 0 and 0.5; above -12 dB both are 0 and only the shelf
        // still acts.
        const double w1 = std::clamp ((-24.0 - level) / 18.0, 0.0, 1.0);
        const double w2 = std::clamp ((-12.0 - level) * 0.125, 0.0, 1.0);
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            const double t = std::tanh (4.0 * h[c]) * 0.25;
            // Taking the smoothed copy u away from t leaves the top of the saturated band, which
            // is what gets added below.
            const double u = smooth[c].process (smooth6k, t);
            const double v = x + sa * w2 * (0.9 * (t - u) + 0.9 * w1 * h[c]);
            const double y = shelf[c].process (shelfK, v);
            ch[c][i] = toSample (x + (y - x) * s);
        }
    }
}

//==============================================================================
void Sunshine::prepare (double sr, int)
{
    frame.prepare (sr);
    phase = 0.0;
    lowK = midK = highK = BiquadCoefs {};
    clearStates (low, 2);
    clearStates (mid, 2);
    clearStates (high, 2);
    // Sizing the rings may allocate, so it is done here; process only refills them in place.
    for (auto& r : rings)
        r.assign (kRingMask + 1, 0.0f);
    write = 0;
    filled = 0;
}

void Sunshine::process (float* const* ch, int numCh, int n, double a) noexcept
{
    if (frame.bypassed (a))
    {
        // dirty is set at the end of each block that ran, so a resting stage clears its rings once
        // and not on every block.
        if (frame.dirty)
        {
            frame.dirty = false;
            clearStates (low, 2);
            clearStates (mid, 2);
            clearStates (high, 2);
            for (auto& r : rings)
                std::fill (r.begin(), r.end(), 0.0f);
            phase = 0.0;
            write = 0;
            filled = 0;
        }
        return;
    }
    frame.soundAmount (a);
    const double sr = frame.sampleRate;
    // Without rings of the full length no channel is processed, since every index below relies on
    // kRingMask.
    const int nc = rings[0].size() == kRingMask + 1 ? std::clamp (numCh, 0, 2) : 0;
    // shaped starts at a value outside the amount's range, so the first sample works the
    // saturation out; after that it is redone only while sa moves.
    double shaped = -1.0, d = 1.0, norm = 1.0, wetShare = 0.0; // the saturation for the sound's amount
    for (int i = 0; i < n; ++i)
    {
        const double sa = frame.glideSound();
        if (frame.soundCoefsDue())
        {
            lowK = rbj::lowShelf (250.0, 0.6, rbj::gainToA (3.5 * sa), sr);
            midK = rbj::peaking (2500.0, 0.7, rbj::gainToA (3.0 * sa), sr);
            highK = rbj::highShelf (belowNyquist (12000.0, sr), 0.7, rbj::gainToA (-2.0 * sa), sr);
        }
        if (sa != shaped)
        {
            shaped = sa;
            // At sa = 1 the drive d is 2.8 and norm 1.45: quiet sound gains a factor of 1.45,
            // while loud peaks level off near 1.45 / 2.8 = 0.52.
            d = 1.0 + 1.8 * sa;
            norm = 1.0 + 0.45 * sa;
            wetShare = 0.18 * sa;
        }
        // It fades in once its ring holds the delay it reads (7.5 ms at most), so its moving
        // copy never starts on the edge of the silence the ring started from.
        const double s = frame.next (a > 0.0 && filled > (int) (0.0076 * sr) ? 1.0 : 0.0);
        // Stops counting at the ring's length, so it cannot overflow however long the stage plays.
        filled += filled <= (int) kRingMask ? 1 : 0;
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            const double y3 = high[c].process (highK, mid[c].process (midK, low[c].process (lowK, x)));
            const double w = std::tanh (d * y3) / d * norm;
            rings[c][write] = (float) w;
            // The delay swings between 4.5 and 7.5 ms, 216 to 360 samples at 48 kHz. The second
            // channel runs 0.33 of a cycle ahead, so the two move differently.
            const double delay = (0.006 + 0.0015 * std::sin (kTwoPi * (phase + (c == 0 ? 0.0 : 0.33)))) * sr;
            const double read = ringRead (rings[c].data(), kRingMask, write, delay);
            const double y = w * (1.0 - wetShare) + read * wetShare;
            ch[c][i] = toSample (x + (y - x) * s);
        }
        write = (write + 1) & kRingMask;
        // One cycle takes about 4.3 seconds; the wrap keeps phase below 1, so it loses no
        // precision over time.
        phase += 0.23 / sr;
        if (phase >= 1.0)
            phase -= 1.0;
    }
    frame.dirty = true;
}

//==============================================================================
void Muffle::prepare (double sr, int)
{
    frame.prepare (sr);
    lp1K = lp2K = shelfK = BiquadCoefs {};
    clearStates (lp1, 2);
    clearStates (lp2, 2);
    clearStates (shelf, 2);
    // The reflections lie 11 and 17 ms back, kept as whole samples, so their reads need no
    // interpolation.
    tap1 = (int) (0.011 * sr);
    tap2 = (int) (0.017 * sr);
    // 2048 samples hold the longer reflection up to about 120 kHz; above that the ring grows.
    uint32_t length = 2048;
    // The length stays a power of two, so that length - 1 works as the index mask, and must exceed
    // tap2, or the later tap would wrap onto newer samples. At 192 kHz tap2 is about 3264 and the
    // ring becomes 4096 long.
    while ((int) length <= tap2)
        length <<= 1;
    ring.assign (length, 0.0f);
    mask = length - 1;
    write = 0;
    filled = 0;
}

void Muffle::process (float* const* ch, int numCh, int n, double a) noexcept
{
    if (frame.bypassed (a))
    {
        if (frame.dirty)
        {
            frame.dirty = false;
            clearStates (lp1, 2);
            clearStates (lp2, 2);
            clearStates (shelf, 2);
            // write may stay where it is: with the whole ring at zero, any starting place is as
            // good as another.
            std::fill (ring.begin(), ring.end(), 0.0f);
            filled = 0;
        }
        return;
    }
    frame.soundAmount (a);
    const int nc = ring.size() == mask + 1 ? std::clamp (numCh, 0, 2) : 0;
    for (int i = 0; i < n; ++i)
    {
        const double sa = frame.glideSound();
        if (frame.soundCoefsDue())
        {
            // The cutoff falls from 20 kHz at sa = 0 to 350 Hz at 1, passing about 1.66 kHz at
            // 0.5. The limit at 0.45 of the rate keeps the filter valid at low rates: at 22.05 kHz
            // it starts from about 9.9 kHz.
            const double fc = std::fmin (20000.0 * std::pow (0.0175, std::pow (sa, 0.7)), 0.45 * frame.sampleRate);
            lp1K = rbj::lowPass (fc, 0.54, frame.sampleRate);
            lp2K = rbj::lowPass (fc, 1.31, frame.sampleRate);
            shelfK = rbj::lowShelf (80.0, 0.7, rbj::gainToA (4.0 * sa), frame.sampleRate);
        }
        // It fades in once its ring holds the later reflection (17 ms), so neither starts on
        // the edge of the silence the ring started from.
        const double s = frame.next (a > 0.0 && filled > tap2 ? 1.0 : 0.0);
        filled += filled <= tap2 ? 1 : 0;
        double y[2] {};
        // Both channels are filtered before the ring is written, because the reflections come from
        // their sum.
        for (int c = 0; c < nc; ++c)
            y[c] = shelf[c].process (shelfK, lp2[c].process (lp2K, lp1[c].process (lp1K, (double) ch[c][i])));
        if (nc > 0)
        {
            // Halving the stereo sum keeps the reflections at the same level for a mono track and
            // for two equal channels.
            ring[write] = (float) (nc == 2 ? 0.5 * (y[0] + y[1]) : y[0]);
            // The unsigned subtraction wraps and the mask brings it back into the ring: with write
            // = 100, a tap of 528 and a mask of 2047 it reads cell 1620.
            const double r = sa
                * (0.18 * ring[(write - (uint32_t) tap1) & mask] + 0.12 * ring[(write - (uint32_t) tap2) & mask]);
            for (int c = 0; c < nc; ++c)
            {
                const double x = ch[c][i];
                ch[c][i] = toSample (x + (y[c] + r - x) * s);
            }
            write = (write + 1) & mask;
        }
    }
    frame.dirty = true;
}
} // namespace vt
