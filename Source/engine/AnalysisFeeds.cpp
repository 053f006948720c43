/*
 * Turns the incoming samples into slowly moving measures of the track: band powers, onset rate,
 * quiet share and side/mid power. The smoothers share one form, y = x + (y - x) * c, where a c
 * nearer 1 keeps more of the old value. The coefficients come from prepare, which must run before
 * any processing and again when the sample rate changes; it also clears the state. That state
 * otherwise carries over from call to call, so consecutive blocks read as one stream.
 */
#include "engine/AnalysisFeeds.h"

#include "modules/Blocks.h"
#include "modules/analysis/Lanes.h"

#include <algorithm>
#include <cmath>

namespace vt
{
//==============================================================================
void BandDetectors::prepare (double fs) noexcept
{
    c1 = lowPassCoef (kLowCornerHz, fs);
    c2 = lowPassCoef (kHighCornerHz, fs);
    a = timeCoef (kSmoothingSeconds, fs);
    for (int ch = 0; ch < 2; ++ch)
        lp1[ch] = lp2[ch] = 0.0;
    all = lo = mid = hi = 0.0;
}

void BandDetectors::process (const float* l, const float* r, int numCh, int n) noexcept
{
#if defined(__SSE2__)
    if (numCh >= 2 && l != nullptr && r != nullptr)
    {
        // Lane 0 is the left channel, lane 1 the right, with processPlain's operations in its
        // order; the band sums (0 + a) + b lose the 0 + (a square is never -0), each pair being
        // added in one lane.
        using namespace lanes;
        const __m128d k1 = _mm_set1_pd (c1), k2 = _mm_set1_pd (c2), ka = _mm_set1_pd (a);
        __m128d p1 = _mm_loadu_pd (lp1), p2 = _mm_loadu_pd (lp2);
        // _mm_set_pd takes the high lane first, so `all` and `mid` sit in lane 0 and `lo` and `hi`
        // in lane 1. The low and high stores after the loop rely on this layout.
        __m128d allLo = _mm_set_pd (lo, all), midHi = _mm_set_pd (hi, mid);
        for (int i = 0; i < n; ++i)
        {
            const __m128d x = pairAt (l, r, i);
            p1 = smooth (p1, x, k1);
            p2 = smooth (p2, x, k2);
            const __m128d m = _mm_sub_pd (p2, p1), h = _mm_sub_pd (x, p2);
            allLo = smooth (allLo, pairSums (_mm_mul_pd (x, x), _mm_mul_pd (p1, p1)), ka);
            midHi = smooth (midHi, pairSums (_mm_mul_pd (m, m), _mm_mul_pd (h, h)), ka);
        }
        // The filter state goes back to the members, so the next call may take either path and
        // continue from it.
        _mm_storeu_pd (lp1, p1);
        _mm_storeu_pd (lp2, p2);
        _mm_storel_pd (&all, allLo);
        _mm_storeh_pd (&lo, allLo);
        _mm_storel_pd (&mid, midHi);
        _mm_storeh_pd (&hi, midHi);
        return;
    }
#endif
    processPlain (l, r, numCh, n);
}

void BandDetectors::processPlain (const float* l, const float* r, int numCh, int n) noexcept
{
    if (numCh <= 0 || l == nullptr)
    {
        // The same smoother with an input of 0: after n samples each power is its old value times
        // a to the power n. The low-pass states stay as they were.
        for (int i = 0; i < n; ++i)
        {
            all *= a;
            lo *= a;
            mid *= a;
            hi *= a;
        }
        return;
    }

    const int used = numCh >= 2 && r != nullptr ? 2 : 1;
    const float* chans[2] { l, r };

    for (int i = 0; i < n; ++i)
    {
        double sAll = 0.0, sLo = 0.0, sMid = 0.0, sHi = 0.0;

        for (int ch = 0; ch < used; ++ch)
        {
            const double x = chans[ch][i];
            lp1[ch] = x + (lp1[ch] - x) * c1;
            lp2[ch] = x + (lp2[ch] - x) * c2;

            // The bands are differences of the low-passes, so they add up to the input: with x =
            // 1, lp1 = 0.2 and lp2 = 0.7 they are 0.2, 0.5 and 0.3. Their powers need not add up
            // to `all`.
            const double m = lp2[ch] - lp1[ch];
            const double h = x - lp2[ch];
            sAll += x * x;
            sLo += lp1[ch] * lp1[ch];
            sMid += m * m;
            sHi += h * h;
        }

        all = sAll + (all - sAll) * a;
        lo = sLo + (lo - sLo) * a;
        mid = sMid + (mid - sMid) * a;
        hi = sHi + (hi - sHi) * a;
    }
}

//==============================================================================
void OnsetCounter::prepare (double fs) noexcept
{
    sampleRate = fs;
    a5 = timeCoef (0.005, fs);
    a150 = timeCoef (0.15, fs);
    env1 = env2 = holdoff = 0.0;
    onsetCount = 0;
    quietSamples = elapsedSamples = 0.0;
    onsets = gaps = 0.0f;
}

void OnsetCounter::process (const float* l, const float* r, int n, double levelAll,
                            std::atomic<float>& onsetsOut, std::atomic<float>& gapsOut) noexcept
{
    if (n <= 0)
        return;

    if (r == nullptr)
        r = l;

    // Power is compared with power, so a sample is quiet when the envelope is under a tenth of the
    // level's root: a levelAll of 0.04 gives 0.0004, an envelope below 0.02.
    const double quietBelow = 0.01 * levelAll;
    const double holdoffSamples = 0.06 * sampleRate;

    // The state in locals for the loop: the compiler keeps conditionally changed members in
    // memory otherwise.
    double e1 = env1, e2 = env2, hold = holdoff, quiet = quietSamples;
    int count = onsetCount;
    const double k5 = a5, k150 = a150;
    for (int i = 0; i < n; ++i)
    {
        const double e = l != nullptr ? 0.5 * (std::fabs ((double) l[i]) + std::fabs ((double) r[i])) : 0.0;

        // The fast envelope jumps up at once and falls over 5 ms; the slow one trails it by 150
        // ms, so a sudden attack opens a gap between them.
        e1 = e > e1 ? e : e + (e1 - e) * k5;
        e2 = e1 + (e2 - e1) * k150;

        // No onset is tested during the holdoff, so one attack is not counted repeatedly; at 48000
        // Hz it lasts 2880 samples. The 0.003 floor below keeps very faint sounds from counting.
        if (hold > 0.0)
        {
            hold -= 1.0;
        }
        else if (e1 > 0.003 && e1 > 2.0 * e2)
        {
            ++count;
            hold = holdoffSamples;
        }

        if (e1 * e1 < quietBelow)
            quiet += 1.0;
    }
    env1 = e1;
    env2 = e2;
    holdoff = hold;
    quietSamples = quiet;
    onsetCount = count;

    // The window is checked only at the end of a call and may overrun four seconds, so the
    // readings divide by the samples really elapsed.
    elapsedSamples += n;
    if (elapsedSamples < kWindowSeconds * sampleRate)
        return;

    // Eight onsets in exactly 4 s are 2 per second; from a previous value of 0 this gives 1.0, and
    // the same again gives 1.5.
    onsets = (float) (0.5 * onsets + 0.5 * onsetCount / (elapsedSamples / sampleRate));
    gaps = (float) (0.5 * gaps + 0.5 * quietSamples / elapsedSamples);
    onsetsOut.exchange (onsets);
    gapsOut.exchange (gaps);

    // Only the window's tallies restart. The envelopes and holdoff carry on, so an attack across
    // the boundary is not counted twice.
    onsetCount = 0;
    elapsedSamples = quietSamples = 0.0;
}

//==============================================================================
void SideMidDetector::prepare (double fs) noexcept
{
    coefficient = timeCoef (kSmoothingSeconds, fs);
    sidePower = midPower = 0.0;
}

void SideMidDetector::process (const float* l, const float* r, int n) noexcept
{
    if (l == nullptr || r == nullptr)
        return;

    for (int i = 0; i < n; ++i)
    {
        const double side = 0.5 * ((double) l[i] - (double) r[i]);
        const double centre = 0.5 * ((double) l[i] + (double) r[i]);
        sidePower = side * side + (sidePower - side * side) * coefficient;
        midPower = centre * centre + (midPower - centre * centre) * coefficient;
    }
}

// The floor avoids dividing by zero when there is no mid power. Identical channels give 0; sound
// on one side only gives 1, once both powers are well above the floor.
double SideMidDetector::ratio() const noexcept { return sidePower / std::max (midPower, 1e-12); }

//==============================================================================
void AnalysisFeeds::prepare (double fs) noexcept
{
    bands.prepare (fs);
    onsets.prepare (fs);
    sideMid.prepare (fs);
}
} // namespace vt
