/*
 * Seven song-level stages rewrite the audio in place, one sample at a time. In each, prepare turns
 * time constants into smoothing coefficients and resets the state, so it has to run before
 * process. Process glides its own amount s toward the knob, derives a target in dB from a level
 * follower, the host's song position or the section's value, and smooths toward that target before
 * applying it as a gain or, in Contrast, as two shelf filters. State carries over between calls,
 * so successive blocks must arrive in order. Once the knob is at zero and the fade has finished,
 * process returns early and leaves the remaining samples untouched.
 */
#include "engine/stages/Arrangement.h"

#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
/** Mean square of sample i over the channels (the divisor is 1 for a single channel). */
inline double meanSquare (float* const* ch, int numCh, int i) noexcept
{
    double sum = 0.0;
    for (int c = 0; c < numCh; ++c)
        sum += (double) ch[c][i] * (double) ch[c][i];
    // With no channels the sum stays 0 and is returned as it is, so there is no division by zero.
    return numCh > 1 ? sum / (double) numCh : sum;
}

inline void applyGain (float* const* ch, int numCh, int i, double g) noexcept
{
    for (int c = 0; c < numCh; ++c)
        ch[c][i] = (float) ((double) ch[c][i] * g);
}

// One-pole glide of s toward a, where cS is the share of the old value kept per sample. An
// exponential fade only creeps toward zero, so below 0.00001 it is snapped to exactly 0; the
// stages' rest tests ask for s <= 0 and depend on that.
inline double follow (double s, double a, double cS) noexcept
{
    s = s + (a - s) * (1.0 - cS);
    if (a <= 0.0 && s < 0.00001)
        s = 0.0;
    return s;
}

// The 1e-12 keeps the logarithm finite: digital silence reads -120 dB instead of minus infinity.
inline double dbOf (double power) noexcept { return 10.0 * std::log10 (power + 1e-12); }

// A stage whose gain glides by a time constant of its own rests only once that gain is this
// near unity: resting earlier would step the level by what is left of it.
constexpr double kRestDb = 0.05;
constexpr double kRestGain = 0.0058; // 0.05 dB as a gain

/** Where a sub-block's song position puts sample 0 in a cycle, or -1 without a position. */
inline double songPosition (const SongContext& c) noexcept
{
    // The sum is clamped at 0 so that a negative bar offset cannot be mistaken for the -1 that
    // means no position.
    return c.ppq >= 0.0 ? std::max (0.0, c.ppq + c.barOffset) : -1.0;
}

/** The bar length, 4 quarter notes while the host has given none that makes sense. */
inline double barLength (const SongContext& c) noexcept
{
    // Callers use multiples of this as the divisor of fmod or of a phase, so zero, negative and
    // non-finite lengths must not get through.
    return std::isfinite (c.barQuarters) && c.barQuarters > 0.0 ? c.barQuarters : 4.0;
}
} // namespace

//==============================================================================
void Highlight::prepare (double rate, int) noexcept
{
    sr = rate;
    cS = timeCoef (0.02, rate);
    slow = timeCoef (0.3, rate);
    fast = timeCoef (0.03, rate);
    rise = timeCoef (0.6, rate);
    fall = timeCoef (1.5, rate);
    quietFall = timeCoef (0.12, rate);
    s = 0.0;
    ps = pf = 1e-9;
    ref = -60.0;
    fastDb = -120.0;
    gDb = 0.0;
    gain = 1.0;
    quiet = 0;
}

// Compares a slow level with a held loud level to find the lift, while a faster level detects real
// pauses and ends the lift early.
void Highlight::process (float* const* ch, int numCh, int n, double a, const SongContext&) noexcept
{
    // The held level sinks by 3 dB in ten seconds, spread over the samples.
    const double decay = 3.0 / (10.0 * sr);
    const auto quietLimit = (int64_t) (0.25 * sr);
    for (int i = 0; i < n; ++i)
    {
        // Tested at every sample, so it rests at the same moment in any block size.
        if (a <= 0.0 && s <= 0.0 && std::fabs (gDb) < kRestDb)
        {
            gDb = 0.0;
            gain = 1.0;
            ps = 1e-9;
            ref = -60.0;
            // Returning mid-block is enough because the amount is constant within a call, so the
            // remaining samples would rest as well.
            return;
        }
        s = follow (s, a, cS);
        const double p = meanSquare (ch, numCh, i);
        pf = p + (pf - p) * fast;
        ps = p + (ps - p) * slow;
        fastDb = dbOf (pf);
        const double slowDb = dbOf (ps);
        // Rises at once with the slow level and sinks slowly otherwise, so ref is never below
        // slowDb and d is never negative.
        ref = std::max (ref - decay, slowDb);
        const double d = ref - slowDb;

        double boost = 0.0;
        // The -55 dB floor keeps the stage from lifting material when nothing loud has been heard
        // lately.
        if (ref > -55.0 && d < 30.0)
        {
            // At full amount, 9 dB below the held level gives (9 - 3) / 12 = 0.5, a lift of 1.75
            // dB; at 27 dB below, the fade-out factor (30 - 27) / 6 also halves the full 3.5 dB.
            boost = 3.5 * s * std::clamp ((d - 3.0) / 12.0, 0.0, 1.0);
            if (d >= 24.0)
                boost *= (30.0 - d) / 6.0;
        }

        // Counts consecutive samples only: a single one less than 24 dB under the held level
        // starts the count again.
        quiet = ref - fastDb >= 24.0 ? quiet + 1 : 0;
        const bool long_quiet = quiet > quietLimit;
        const double target = long_quiet ? 0.0 : boost;
        // The lift normally lets go slowly (1.5 s), but after more than a quarter second of quiet
        // it drops with 0.12 s, so the pause itself is not held up.
        const double c = target > gDb ? rise : (long_quiet ? quietFall : fall);
        gDb = target + (gDb - target) * c;
        gain = std::pow (10.0, gDb / 20.0);
        applyGain (ch, numCh, i, gain);
    }
}

//==============================================================================
void SectionLift::prepare (double rate, int) noexcept
{
    sr = rate;
    cS = timeCoef (0.02, rate);
    cG = timeCoef (0.005, rate);
    s = 0.0;
    g = 1.0;
}

void SectionLift::process (float* const* ch, int numCh, int n, double a, const SongContext& c) noexcept
{
    if (n <= 0)
        return;
    // The gain needs no test of its own here: it follows its target in 5 ms, much faster than s
    // fades, so it is practically at unity when s reaches 0.
    if (a <= 0.0 && s <= 0.0)
    {
        g = 1.0;
        return;
    }

    const double p0 = songPosition (c);
    if (p0 < 0.0)
    {
        g = 1.0;
        // The audio passes unchanged, but s keeps following the knob so that it is current when a
        // position returns.
        for (int i = 0; i < n; ++i)
            s = follow (s, a, cS);
        return;
    }

    const double period = (c.option ? 8.0 : 4.0) * barLength (c);
    // Quarter notes per sample: 120 bpm at 48 kHz gives 2 / 48000.
    const double q = c.bpm / 60.0 / sr;
    for (int i = 0; i < n; ++i)
    {
        if (a <= 0.0 && s <= 0.0)
        {
            g = 1.0;
            return;
        }
        s = follow (s, a, cS);
        // Counted from the block's own start position instead of being accumulated, so rounding
        // does not build up and a jump by the host is followed at the next call.
        const double p = std::fmod ((double) i * q + p0, period);
        // Fades the push in over the first 0.06 quarter notes, which is 30 ms at 120 bpm, rather
        // than stepping up at the section start.
        const double ramp = std::min (p / 0.06, 1.0);
        // Full up to 4 quarters, then half a cosine down to 0 at 8; at 6 the shape is 0.5, which
        // is 2 dB at full amount.
        const double shape = p < 4.0 ? 1.0 : p < 8.0 ? 0.5 + 0.5 * std::cos ((p - 4.0) * kPi / 4.0) : 0.0;
        const double target = std::pow (10.0, 4.0 * s * ramp * shape / 20.0);
        g = target + (g - target) * cG;
        applyGain (ch, numCh, i, g);
    }
}

//==============================================================================
void Tuck::prepare (double rate, int) noexcept
{
    sr = rate;
    cS = timeCoef (0.02, rate);
    cP = timeCoef (0.05, rate);
    cG = timeCoef (0.08, rate);
    s = 0.0;
    p = 1e-9;
    ref = -60.0;
    g = 1.0;
    quietRun = (int64_t) rate;
    loudRun = 0;
}

// Sorts each sample into quiet or loud against a held level, and derives the tuck from how long
// the part has been loud.
void Tuck::process (float* const* ch, int numCh, int n, double a, const SongContext&) noexcept
{
    const double decay = 3.0 / (10.0 * sr);
    const auto second = (int64_t) sr;
    for (int i = 0; i < n; ++i)
    {
        if (a <= 0.0 && s <= 0.0 && std::fabs (g - 1.0) < kRestGain)
        {
            g = 1.0;
            return;
        }
        s = follow (s, a, cS);
        const double x = meanSquare (ch, numCh, i);
        p = x + (p - x) * cP;
        const double db = dbOf (p);
        ref = std::max (ref - decay, db);
        // Quiet means 35 dB under the held level, but never a threshold below -60 dB: a held level
        // of -20 gives -55, one of -40 gives -60.
        if (db < std::max (ref - 35.0, -60.0))
        {
            // Loud time is cleared only after a full second of unbroken quiet. Shorter gaps leave
            // it standing, so the tuck carries on where it was after a breath. The clearing
            // happens during the silence, which lets the gain glide back to unity before the part
            // returns.
            if (quietRun >= second)
                loudRun = 0;
            ++quietRun;
        }
        else
        {
            quietRun = 0;
            ++loudRun;
        }
        // The first loud second stays at full level, then u runs from 0 to 1 over six more. After
        // 4 s u is 0.5, and the smooth curve u * u * (3 - 2u) also gives 0.5: -1.5 dB at full
        // amount.
        const double u = std::clamp (((double) loudRun / sr - 1.0) / 6.0, 0.0, 1.0);
        const double target = std::pow (10.0, -3.0 * s * u * u * (3.0 - 2.0 * u) / 20.0);
        g = target + (g - target) * cG;
        applyGain (ch, numCh, i, g);
    }
}

//==============================================================================
void Contrast::prepare (double rate, int) noexcept
{
    sr = rate;
    cS = timeCoef (0.02, rate);
    cP = timeCoef (2.0, rate);
    cT = timeCoef (0.4, rate);
    s = 0.0;
    p = 1e-9;
    ref = -60.0;
    gDb = 0.0;
    warmUp = (int64_t) (3.0 * rate);
    countdown = 0;
    for (int c = 0; c < 2; ++c)
    {
        lowState[c].clear();
        highState[c].clear();
    }
}

// The low shelf moves against the high one at 0.6 of its size: a tilt of +1.5 dB lifts the highs
// by 1.5 and cuts the lows by 0.9.
void Contrast::design() noexcept
{
    // RBJ shelves with alpha = sin(w) / 1.414, that is Q = 0.707.
    low = rbj::lowShelf (300.0, 0.707, rbj::gainToA (-0.6 * gDb), sr);
    high = rbj::highShelf (3000.0, 0.707, rbj::gainToA (gDb), sr);
}

void Contrast::process (float* const* ch, int numCh, int n, double a, const SongContext& c) noexcept
{
    const double decay = 2.0 / (10.0 * sr);
    const bool hasValue = c.hasSection();
    // There are filter states for two channels only; further channels pass through unchanged.
    const int channels = std::min (numCh, 2);
    for (int i = 0; i < n; ++i)
    {
        if (a <= 0.0 && s <= 0.0 && std::fabs (gDb) < kRestDb)
        {
            gDb = 0.0;
            p = 1e-9;
            ref = -60.0;
            warmUp = (int64_t) (3.0 * sr);
            return;
        }
        s = follow (s, a, cS);
        const double x = meanSquare (ch, numCh, i);
        p = x + (p - x) * cP;
        const double db = dbOf (p);
        // Runs for three seconds of sound above -50 dB, not of elapsed time. The 2 s follower is
        // still climbing from near silence then, and holding ref 4 dB above it puts the tilt at
        // about 0 instead of reading that climb as a loud passage.
        if (db > -50.0 && warmUp > 0)
        {
            ref = std::max (ref, db + 4.0);
            --warmUp;
        }
        ref = std::max (ref - decay, db);
        const double d = ref - db;

        // Without a section value, the held level gives +1.5 dB, 4 dB under it 0 and 8 dB under it
        // -1.5. Below -60 dB the target is the present tilt, so silence freezes the tone.
        double target;
        if (hasValue)
            target = 1.5 * s * (double) c.sectionAmount;
        else
            target = db < -60.0 ? gDb : 1.5 * s * std::clamp (1.0 - d / 4.0, -1.0, 1.0);
        gDb = target + (gDb - target) * cT;

        // The coefficients are refreshed only now and then, since the tilt moves slowly. The
        // countdown starts at 0, so the first processed sample designs the shelves before they are
        // used, and it carries over between blocks.
        if (countdown <= 0)
        {
            design();
            countdown = 64;
        }
        else
            --countdown;

        for (int k = 0; k < channels; ++k)
            ch[k][i] = (float) highState[k].process (high, lowState[k].process (low, (double) ch[k][i]));
    }
}

//==============================================================================
void SteadyLead::prepare (double rate, int) noexcept
{
    sr = rate;
    cS = timeCoef (0.02, rate);
    cP = timeCoef (0.3, rate);
    cRef = timeCoef (10.0, rate);
    cDown = timeCoef (0.15, rate);
    cUp = timeCoef (0.8, rate);
    hp = rbj::highPass (2000.0, 0.7, rate);
    lp = rbj::lowPass (5000.0, 0.7, rate);
    s = 0.0;
    p = 1e-9;
    ref = -200.0;
    refCount = 0;
    gDb = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        hpState[c].clear();
        lpState[c].clear();
    }
}

// The band filters feed only the level detector; the resulting gain goes to the whole signal, on
// all channels.
void SteadyLead::process (float* const* ch, int numCh, int n, double a, const SongContext&) noexcept
{
    const int channels = std::min (numCh, 2);
    for (int i = 0; i < n; ++i)
    {
        if (a <= 0.0 && s <= 0.0 && std::fabs (gDb) < kRestDb)
        {
            // Clears the state once on coming to rest; afterwards both conditions are false and
            // later calls skip it.
            if (gDb != 0.0 || ref > -200.0)
            {
                for (int c = 0; c < 2; ++c)
                {
                    hpState[c].clear();
                    lpState[c].clear();
                }
                p = 1e-9;
                ref = -200.0;
                gDb = 0.0;
                refCount = 0;
            }
            return;
        }
        s = follow (s, a, cS);
        double x = 0.0;
        for (int k = 0; k < channels; ++k)
        {
            const double y = lpState[k].process (lp, hpState[k].process (hp, (double) ch[k][i]));
            x += y * y;
        }
        x /= (double) std::max (channels, 1);
        p = x + (p - x) * cP;
        const double db = dbOf (p);

        // -200 marks that no reference exists yet; a measured level cannot reach it, as dbOf stops
        // at -120. The first level above -70 dB becomes the reference.
        if (ref <= -200.0)
        {
            if (db > -70.0)
            {
                ref = db;
                refCount = 1;
            }
        }
        else if (db > ref - 25.0)
        {
            ++refCount;
            // A plain mean while 1 / refCount is the larger weight, then a ten-second glide, so
            // the reference settles early. Levels 25 dB or more below it are left out, so pauses
            // do not drag it down.
            ref += (db - ref) * std::max (1.0 / (double) refCount, 1.0 - cRef);
        }

        double target = 0.0;
        if (ref > -200.0 && db > ref - 25.0)
        {
            const double e = db - ref - 2.0;
            // 6 dB over the reference gives e = 4 and a cut of 3.4 dB; 8 dB under it gives f = 4
            // and the full lift of 2 dB. In a pause the target stays 0.
            if (e > 0.0)
                target = -std::min (0.85 * e, 8.0) * s;
            else if (const double f = ref - db - 4.0; f > 0.0)
                target = std::min (0.5 * f, 2.0) * s;
        }
        // Any downward move takes the faster 0.15 s, including the release of a lift; upward moves
        // take 0.8 s.
        gDb = target + (gDb - target) * (gDb > target ? cDown : cUp);
        const float gain = std::pow (10.0f, (float) gDb / 20.0f);
        for (int k = 0; k < numCh; ++k)
            ch[k][i] *= gain;
    }
}

//==============================================================================
void Arcs::prepare (double rate, int) noexcept
{
    sr = rate;
    cS = timeCoef (0.02, rate);
    cG = timeCoef (0.05, rate);
    s = 0.0;
    g = 1.0;
}

void Arcs::process (float* const* ch, int numCh, int n, double a, const SongContext& c) noexcept
{
    // A phrase is four bars; sin over it: -1.5 dB at its edges, +1.5 dB in its middle.
    const double p0 = songPosition (c);
    const double phrase = 4.0 * barLength (c);
    const double q = c.bpm / 60.0 / sr;
    for (int i = 0; i < n; ++i)
    {
        if (a <= 0.0 && s <= 0.0 && std::fabs (g - 1.0) < kRestGain)
        {
            g = 1.0;
            return;
        }
        s = follow (s, a, cS);
        double targetDb = 0.0;
        // Without a position the target stays 0 dB, and the smoothed gain glides there instead of
        // jumping.
        if (p0 >= 0.0)
        {
            const double p = std::fmod ((double) i * q + p0, phrase);
            // The curve crosses 0 dB where the sine is 0.5, a sixth of the way in from either
            // edge. Both edges have the same value, so the wrap to the next phrase does not step.
            targetDb = 1.5 * s * (2.0 * std::sin (kPi * p / phrase) - 1.0);
        }
        const double target = std::pow (10.0, targetDb / 20.0);
        g = target + (g - target) * cG;
        applyGain (ch, numCh, i, g);
    }
}

//==============================================================================
void ChorusLift::prepare (double rate, int) noexcept
{
    sr = rate;
    cS = timeCoef (0.02, rate);
    cFast = timeCoef (0.01, rate);
    cSlow = timeCoef (0.5, rate);
    cShort = timeCoef (1.0, rate);
    cLong = timeCoef (10.0, rate);
    s = 0.0;
    gDb = 0.0;
    pShort = pLong = 1e-9;
    count = 0;
}

// Takes its target from the section when there is one, otherwise from a one-second level against a
// ten-second one. Both levels are kept up to date in either case, so they are ready when the
// section information goes away.
void ChorusLift::process (float* const* ch, int numCh, int n, double a, const SongContext& c) noexcept
{
    // A section with a word of 0.6 and above (close, open up, bigger) is a chorus: the lift
    // comes on with its downbeat and leaves over the last bar of the window.
    const bool chorus = c.hasSection() && c.sectionAmount >= 0.6f && c.ppq >= 0.0;
    const double bar = barLength (c);
    const double window = (c.option ? 16.0 : 8.0) * bar;
    const double q = c.bpm / 60.0 / sr;
    for (int i = 0; i < n; ++i)
    {
        if (a <= 0.0 && s <= 0.0 && std::fabs (gDb) < kRestDb)
        {
            gDb = 0.0;
            pShort = pLong = 1e-9;
            count = 0;
            return;
        }
        s = follow (s, a, cS);
        const double x = meanSquare (ch, numCh, i);
        // Plain running means until their time constants have passed, so the first seconds
        // compare with what was heard rather than with silence.
        ++count;
        pShort += (x - pShort) * std::max (1.0 / (double) count, 1.0 - cShort);
        pLong += (x - pLong) * std::max (1.0 / (double) count, 1.0 - cLong);

        double target = 0.0, coef = cSlow;
        if (chorus)
        {
            // Quarter notes since the section began; before its start and past the window the
            // shape is 0. In 4/4 with 8 bars the window is 32: full up to 28, half at 30, gone at
            // 32.
            const double into = c.ppq + (double) i * q - c.sectionBeat;
            const double shape = into < 0.0 || into >= window ? 0.0 : into < window - bar ? 1.0 : 0.5 + 0.5 * std::cos ((into - (window - bar)) * kPi / bar);
            target = 3.0 * s * (double) c.sectionAmount * shape;
            coef = cFast;
        }
        else if (! c.hasSection())
        {
            const double shortDb = dbOf (pShort), longDb = dbOf (pLong);
            // A short level 3 dB above the long one gives (3 - 1) / 4 = 0.5, a lift of 1.5 dB at
            // full amount; below -50 dB nothing is lifted.
            if (shortDb > -50.0)
                target = 3.0 * s * std::clamp ((shortDb - longDb - 1.0) / 4.0, 0.0, 1.0);
        }
        gDb = target + (gDb - target) * coef;
        applyGain (ch, numCh, i, std::pow (10.0, gDb / 20.0));
    }
}
} // namespace vt
