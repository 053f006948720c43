/*
 * Filters, widens and levels the track sample by sample, and works out a gain curve for the wet
 * signals from the track and its section marks. The filter stages smooth their amount, redesign
 * their filter on a fixed sample grid and clear their state when they come to rest. The wet curve
 * is only returned, for the caller to apply. The level keeping spans two calls that share their
 * running averages: one measures the group's input, the later one compares the output with it and
 * corrects the gain.
 */
#include "engine/stages/SongStages.h"

#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
// Uses the first two channels at most; without channels it gives 0, so the detectors see silence.
inline double monoOf (const float* const* ch, int numCh, int i) noexcept
{
    return numCh >= 2 ? 0.5 * ((double) ch[0][i] + (double) ch[1][i]) : numCh == 1 ? (double) ch[0][i] : 0.0;
}

// Takes a power, hence the factor 10; the small offset makes silence -120 dB instead of minus
// infinity.
inline double dbOf (double power) noexcept { return 10.0 * std::log10 (power + 1e-12); }

// Coefficients that follow a smoothed value are recomputed every this many samples, counted
// across calls and rests alike, so that the sound does not depend on the host's block size.
constexpr int kCoefEvery = 32;
} // namespace

//==============================================================================
void PreDrop::prepare (double rate, int) noexcept
{
    sr = rate;
    s.prepare (rate);
    k = rbj::highPass (20.0, 0.7, rate);
    z[0].clear();
    z[1].clear();
    counter = 0;
}

void PreDrop::process (float* const* ch, int numCh, int n, double a, const SongContext&) noexcept
{
    if (n <= 0)
        return;
    const int channels = std::min (numCh, 2);
    for (int i = 0; i < n; ++i)
    {
        // Tested per sample, so the stage can come to rest within a sub-block and leave the
        // remaining samples untouched.
        if (isIdle (a, s.s))
        {
            z[0].clear();
            z[1].clear();
            k = rbj::highPass (20.0, 0.7, sr);
            // Counts the skipped samples as if they had run: counter 10 with 54 samples left gives
            // 64 % 32 = 0.
            counter = (counter + n - i) % kCoefEvery;
            return;
        }
        const double sm = s.next (std::clamp (a, 0.0, 1.0));
        // The cutoff rises by equal ratios, not equal steps: half the amount gives about 126 Hz,
        // not 410.
        if (counter == 0)
            k = rbj::highPass (std::min (cutoffFor (sm), 0.45 * sr), 0.7, sr);
        counter = (counter + 1) % kCoefEvery;
        // Faded in over the first tenth of the amount, so it leaves without a click.
        const double engage = std::min (1.0, 10.0 * sm);
        for (int c = 0; c < channels; ++c)
        {
            const double x = ch[c][i];
            // In digital silence what is left of the filter's ring is cleared once it is below
            // -140 dB, so silence comes out as silence (a drop landing on a pause stays silent).
            if (x == 0.0 && std::fabs (z[c].s1) < 1e-7 && std::fabs (z[c].s2) < 1e-7)
                z[c].clear();
            ch[c][i] = (float) blend (x, z[c].process (k, x), engage);
        }
    }
}

//==============================================================================
void LowRoom::prepare (double rate, int) noexcept
{
    sr = rate;
    s.prepare (rate);
    lp = rbj::lowPass (150.0, 0.707, rate);
    shelf = rbj::lowShelf (150.0, 0.707, 1.0, rate);
    z[0].clear();
    z[1].clear();
    det.clear();
    fast = slow = 1e-9;
    count = 0;
    cFast = timeCoef (0.05, rate);
    cSlow = timeCoef (4.0, rate);
    cIn = timeCoef (0.02, rate);
    cOut = timeCoef (0.2, rate);
    gDb = 0.0;
    counter = 0;
}

void LowRoom::process (float* const* ch, int numCh, int n, double a, const SongContext&) noexcept
{
    const int channels = std::min (numCh, 2);
    for (int i = 0; i < n; ++i)
    {
        // Rest also waits until the cut has come back to within 0.05 dB, so the shelf is not
        // dropped while it still lowers the bass.
        if (isIdle (a, s.s) && std::fabs (gDb) < 0.05)
        {
            z[0].clear();
            z[1].clear();
            det.clear();
            fast = slow = 1e-9;
            count = 0;
            gDb = 0.0;
            shelf = rbj::lowShelf (150.0, 0.707, 1.0, sr);
            counter = (counter + n - i) % kCoefEvery;
            return;
        }
        const double sm = s.next (a);
        // The detector reads the input before the shelf below overwrites it, so the cut does not
        // influence its own measurement.
        const double lowMono = det.process (lp, monoOf (ch, numCh, i));
        const double p = lowMono * lowMono;
        fast = p + (fast - p) * cFast;
        // A plain running mean over the first four seconds, then a four-second average.
        ++count;
        // With count 1 the weight is 1, so the first sample replaces the starting value
        // altogether.
        slow += (p - slow) * std::max (1.0 / (double) count, 1.0 - cSlow);
        const double over = dbOf (fast) - dbOf (slow);
        // At full amount, lows 2.5 dB above their average are cut by 3 dB. Below -70 dB nothing is
        // cut, however large the difference.
        const double target = dbOf (fast) > -70.0 ? -6.0 * sm * std::clamp (over / 5.0, 0.0, 1.0) : 0.0;
        gDb = target + (gDb - target) * (target < gDb ? cIn : cOut);
        if (counter == 0)
            shelf = rbj::lowShelf (150.0, 0.707, rbj::gainToA (gDb), sr);
        counter = (counter + 1) % kCoefEvery;
        for (int c = 0; c < channels; ++c)
            ch[c][i] = (float) z[c].process (shelf, (double) ch[c][i]);
    }
}

//==============================================================================
void OpenUp::prepare (double rate, int) noexcept
{
    sr = rate;
    s.prepare (rate);
    open = 0.0;
    cOpen = timeCoef (0.3, rate);
    shelf = rbj::highShelf (5000.0, 0.707, 1.0, rate);
    z[0].clear();
    z[1].clear();
    counter = 0;
}

// The order decides: an open-up mark wins over a build, and a build over the section's amount.
double OpenUp::sectionOpening (const SongContext& c) noexcept
{
    if (c.sectionOpenUp)
        return 1.0;
    if (c.sectionBuild)
        return std::clamp (c.buildProgress, 0.0, 1.0);
    // Without this test the missing amount, which is not a number, would fail the comparison and
    // close the stage in songs without marks.
    if (c.hasSection())
        return c.sectionAmount >= 1.0f ? 1.0 : 0.0;
    return 1.0;
}

void OpenUp::process (float* const* ch, int numCh, int n, double a, const SongContext& c) noexcept
{
    const double opening = sectionOpening (c);
    const int channels = std::min (numCh, 2);
    for (int i = 0; i < n; ++i)
    {
        if (isIdle (a, s.s) && open < 1e-5)
        {
            open = 0.0;
            z[0].clear();
            z[1].clear();
            shelf = rbj::highShelf (5000.0, 0.707, 1.0, sr);
            counter = (counter + n - i) % kCoefEvery;
            return;
        }
        // Amount and section multiply: 0.8 halfway through a build aims at 0.4. The smoothing
        // below also softens the jump between sections.
        const double target = s.next (a) * opening;
        open = target + (open - target) * cOpen;
        if (counter == 0)
            shelf = rbj::highShelf (5000.0, 0.707, rbj::gainToA (3.0 * open), sr);
        counter = (counter + 1) % kCoefEvery;

        for (int k = 0; k < channels; ++k)
            ch[k][i] = (float) z[k].process (shelf, (double) ch[k][i]);
        if (channels == 2)
        {
            // Only the side part grows, so the mono sum stays the same: fully open, 1 and 0 become
            // 1.25 and -0.25.
            const double m = 0.5 * ((double) ch[0][i] + (double) ch[1][i]);
            const double side = 0.5 * ((double) ch[0][i] - (double) ch[1][i]) * (1.0 + 0.5 * open);
            ch[0][i] = (float) (m + side);
            ch[1][i] = (float) (m - side);
        }
    }
}

//==============================================================================
void SpaceSteer::prepare (double rate, int maxBlock)
{
    sr = rate;
    gapAmount.prepare (rate);
    depthAmount.prepare (rate);
    env.setTimes (0.005, 0.15, rate);
    env.env = 0.0;
    ref = slowRef = -60.0;
    duck = 1.0;
    cDuckIn = timeCoef (0.02, rate);
    cDuckOut = timeCoef (0.25, rate);
    power = 1e-9;
    cPower = timeCoef (2.0, rate);
    depthNow = 0.0;
    cDepth = timeCoef (0.5, rate);
    // Sized here because make() does not grow it; a longer sub-block gets nullptr there.
    curve.assign ((size_t) std::max (1, maxBlock), 1.0f);
}

const float* SpaceSteer::make (const float* const* ch, int numCh, int n, double gapduck, double depth,
                               const SongContext& c) noexcept
{
    if (n <= 0 || n > (int) curve.size())
        return nullptr;
    // Both gains must be back near unity before the curve is dropped, or the wets would jump. The
    // levels start afresh afterwards.
    if (isIdle (gapduck, gapAmount.s) && isIdle (depth, depthAmount.s) && duck > 0.99999 && std::fabs (depthNow) < 0.005)
    {
        duck = 1.0;
        depthNow = 0.0;
        env.env = 0.0;
        ref = slowRef = -60.0;
        power = 1e-9;
        return nullptr;
    }

    const double decay = 3.0 / (10.0 * sr); // held levels fall 0.3 dB a second
    for (int i = 0; i < n; ++i)
    {
        const double x = std::fabs (monoOf (ch, numCh, i));
        const double levelDb = 20.0 * std::log10 (env.next (x) + 1e-9);
        // The held level jumps up with a louder sample at once and sinks only slowly, so a pause
        // shows as a distance below it.
        ref = std::max (ref - decay, levelDb);

        // Gap duck: full under the held level, none 20 dB below it.
        const double g = gapAmount.next (gapduck);
        // With the held level at -10 dB and the track at -20 dB, playing is 0.5, which at full
        // amount ducks by 9 dB.
        const double playing = ref > -60.0 ? std::clamp (1.0 - (ref - levelDb) / 20.0, 0.0, 1.0) : 0.0;
        const double duckTarget = std::pow (10.0, -18.0 * g * playing / 20.0);
        duck = duckTarget + (duck - duckTarget) * (duckTarget < duck ? cDuckIn : cDuckOut);

        // Depth: the section's word, else the slow level against its held level.
        const double d = depthAmount.next (depth);
        double v;
        // A positive value lowers the wets and a negative one raises them: 0.6 at full depth gives
        // -3.6 dB.
        if (c.hasSection())
            v = (double) c.sectionAmount;
        else
        {
            const double p = x * x;
            power = p + (power - p) * cPower;
            const double slowDb = dbOf (power);
            slowRef = std::max (slowRef - decay, slowDb);
            // At the held level v is 1, 4 dB below it 0, and from 8 dB below it -1, which brings
            // the wets up by 6 dB.
            v = slowDb > -60.0 ? std::clamp (1.0 - (slowRef - slowDb) / 4.0, -1.0, 1.0) : 0.0;
        }
        const double depthTarget = -6.0 * d * v;
        depthNow = depthTarget + (depthNow - depthTarget) * cDepth;

        curve[(size_t) i] = (float) (duck * std::pow (10.0, depthNow / 20.0));
    }
    return curve.data();
}

//==============================================================================
void KeepPlace::prepare (double rate, int) noexcept
{
    sr = rate;
    in = out = 0.0;
    cPower = timeCoef (0.3, rate);
    gain = 1.0;
    cGain = timeCoef (0.05, rate);
}

void KeepPlace::measureIn (const float* const* ch, int numCh, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const double x = monoOf (ch, numCh, i);
        in = x * x + (in - x * x) * cPower;
    }
}

void KeepPlace::apply (float* const* ch, int numCh, int n, bool on) noexcept
{
    // The exact comparison works because the loop below sets the gain to 1 once it is close.
    // Clearing both averages lets them start level when the switch comes on.
    if (! on && gain == 1.0)
    {
        in = out = 0.0;
        return;
    }
    const int channels = std::min (numCh, 2);
    for (int i = 0; i < n; ++i)
    {
        const double x = monoOf (ch, numCh, i);
        // Measured before the gain is applied, so the correction does not chase itself.
        out = x * x + (out - x * x) * cPower;
        double target = 1.0;
        // Near silence on either side the ratio means little, so the gain heads back to 1.
        // Otherwise the root turns the power ratio into a gain: 0.01 in and 0.02 out give 0.707.
        if (on && in > 1e-9 && out > 1e-9)
            target = std::clamp (std::sqrt (in / out), 0.5011872336272722, 1.9952623149688795);
        gain = target + (gain - target) * cGain;
        if (! on && std::fabs (gain - 1.0) < 1e-5)
            gain = 1.0;
        for (int c = 0; c < channels; ++c)
            ch[c][i] = (float) ((double) ch[c][i] * gain);
    }
}
} // namespace vt
