/*
 * Five effects that move a filter's cutoff sample by sample and blend the result with the dry
 * signal. SweepFilter glides to a position set from outside, Follower takes its cutoff from the
 * input's envelope, and Wobbler, Phaser and Sweeper take theirs from a beat clock. Each keeps
 * separate filter state for at most two channels and clears it when its effect has faded out, so
 * old sound does not return. prepare must come before process, as it sets the sample rate and the
 * starting state.
 */
#include "modules/filters/MovingFilters.h"

#include <algorithm>

namespace vt
{
namespace
{
double clamp01 (double x) noexcept { return std::clamp (x, 0.0, 1.0); }

double maxAbs (float* const* ch, int numCh, int i) noexcept
{
    double level = 0.0;
    for (int c = 0; c < std::min (numCh, 2); ++c)
        level = std::fmax (level, std::fabs ((double) ch[c][i]));
    return level;
}
} // namespace

//==============================================================================
void SweepFilter::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    clearStates();
    smoothedMix = 0.0;
    // The next block takes its targets over directly, so there is no sweep from a stale cutoff.
    firstCall = true;
}

void SweepFilter::clearStates() noexcept
{
    for (auto& channel : state)
        for (auto& s : channel)
            s = {};
}

double SweepFilter::targetHz (double pos) const noexcept
{
    const double p = std::pow (std::clamp (pos, 0.0, 1.0), 0.9);
    // The low-pass runs from 20000 Hz at position 0 down to 60 Hz at 1, the high-pass from 20 Hz
    // up to 9000 Hz.
    return lowPassMode ? 20000.0 * std::pow (0.003, p) : 20.0 * std::pow (450.0, p);
}

void SweepFilter::process (float* const* ch, int numCh, int n, const float* mod) noexcept
{
    // Gliding in octaves makes the sweep even to the ear, and lets mod simply be added.
    const double targetOct = std::log2 (targetHz (position));
    // Dry up to position 0.005, half mixed at 0.02 and fully filtered from 0.035.
    const double targetMix = clamp01 (((double) position - 0.005) / 0.03);

    if (firstCall)
    {
        smoothedOct = targetOct;
        smoothedMix = targetMix;
        firstCall = false;
        coefCounter = 0;
    }

    if (smoothedMix <= 0.0 && targetMix <= 0.0)
    {
        // While the filter is out, the cutoff follows its target without a glide, so it enters at
        // the right place.
        smoothedOct = targetOct;
        return;
    }

    const double cutCoef = 1.0 - timeCoef (0.018, sampleRate);
    const double mixCoef = 1.0 - timeCoef (0.010, sampleRate);
    const int channels = std::min (numCh, 2);

    for (int i = 0; i < n; ++i)
    {
        // Out from the sample its mix has faded, whatever the block size.
        if (smoothedMix < 0.00001 && targetMix <= 0.0)
        {
            smoothedMix = 0.0;
            clearStates();
            // A counter of 0 makes the first sample after re-entry compute new coefficients
            // instead of using old ones.
            coefCounter = 0;
            return;
        }
        smoothedOct += (targetOct - smoothedOct) * cutCoef;
        smoothedMix += (targetMix - smoothedMix) * mixCoef;

        // Every 16th sample of the track, counted across blocks, so that the result does not
        // depend on how the host cuts its blocks.
        if ((coefCounter++ & 15) == 0)
        {
            double f = std::exp2 (smoothedOct + (mod != nullptr ? (double) mod[i] : 0.0));
            // The upper limit keeps the tan below its pole at half the sample rate: 21600 Hz at 48
            // kHz.
            f = f < 15.0 ? 15.0 : std::fmin (f, 0.45 * sampleRate);
            g = std::tan (kPi * f / sampleRate);
            k1 = 1.8477457501847745;
            // Only the second section takes the resonance. At 0 its damping is 0.765, which with
            // k1 gives the Butterworth shape; at 1 it falls to 0.159, a sharp peak.
            k2 = 1.0 / (1.3066 + 5.0 * (double) resonance * (double) resonance);
        }

        for (int c = 0; c < channels; ++c)
        {
            const double x = ch[c][i];
            double u = x;
            for (int s = 0; s < 2; ++s)
            {
                auto& st = state[c][s];
                const double k = s == 0 ? k1 : k2;
                // Solves the section's feedback for the current sample in closed form, without a
                // sample of delay in the loop, so the cutoff can move quickly. The states must be
                // updated after bp and lp, which need the old values.
                const double hp = (u - (k + g) * st.s1 - st.s2) / (1.0 + g * (k + g));
                const double bp = g * hp + st.s1;
                const double lp = g * bp + st.s2;
                st.s1 = g * hp + bp;
                st.s2 = g * bp + lp;
                // The first section's output is the second one's input, which doubles the slope.
                u = lowPassMode ? lp : hp;
            }
            ch[c][i] = (float) (x + (u - x) * smoothedMix);
        }
    }

    // The check in the loop runs before each sample, so a fade that ends on the block's last
    // sample is settled here.
    if (smoothedMix < 0.00001 && targetMix <= 0.0)
    {
        smoothedMix = 0.0;
        clearStates();
        coefCounter = 0;
    }
}

//==============================================================================
void Follower::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    env = {};
    env.setTimes (0.005, 0.120, rate);
    hold = 0.0;
    // The held peak sinks slowly, over a time constant of 2 s, and serves as the reference for the
    // envelope.
    holdDecay = timeCoef (2.0, rate);
    for (auto& f : svf)
        f.clear();
    amount.prepare (rate);
}

void Follower::process (float* const* ch, int numCh, int n, double amt, bool down) noexcept
{
    if (isIdle (amt, amount.s))
    {
        env.env = 0.0;
        hold = 0.0;
        for (auto& f : svf)
            f.clear();
        return;
    }

    const int channels = std::min (numCh, 2);
    constexpr double k = 1.0 / 3.0;

    for (int i = 0; i < n; ++i)
    {
        const double s = amount.next (amt);
        const double e = env.next (maxAbs (ch, channels, i));
        hold = std::fmax (hold * holdDecay, e);
        // Measures the envelope against its own recent peak, so quiet and loud tracks sweep alike:
        // 0.1 against a peak of 0.2 gives 0.5. The small offset avoids 0 / 0 in silence.
        double norm = clamp01 (e / (hold + 0.000001));
        if (down)
            norm = 1.0 - norm;

        // At full amount the cutoff spans five octaves, 250 to 8000 Hz; norm = 0.5 gives about
        // 1414 Hz.
        const auto coefs = TptSvf::Coefs::make (250.0 * std::exp2 (5.0 * s * norm), 3.0, sampleRate, 0.42);
        // The wet sound is fully in from a third of the amount on. Beyond that the amount only
        // widens the sweep.
        const double fade = std::fmin (3.0 * s, 1.0);
        for (int c = 0; c < channels; ++c)
        {
            const double x = ch[c][i];
            const auto o = svf[c].process (coefs, x);
            const double wet = 1.6 * k * o.band + 0.5 * o.low;
            ch[c][i] = (float) (x + (wet - x) * fade);
        }
    }
}

//==============================================================================
void Wobbler::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    clock = {};
    for (int c = 0; c < 2; ++c)
    {
        low[c].clear();
        band[c].clear();
    }
    amount.prepare (rate);
}

void Wobbler::process (float* const* ch, int numCh, int n, double amt, double beats, double bpm, double ppq) noexcept
{
    // begin and end bracket the block on the idle path too, so the clock keeps its place while the
    // effect is off.
    clock.begin (ppq, beats, bpm, 0.05, sampleRate);

    if (isIdle (amt, amount.s))
    {
        for (int c = 0; c < 2; ++c)
        {
            low[c].clear();
            band[c].clear();
        }
        clock.end (n);
        return;
    }

    const int channels = std::min (numCh, 2);
    for (int i = 0; i < n; ++i)
    {
        const double s = amount.next (amt);
        const double lfo = 0.5 - 0.5 * std::cos (kTwoPi * clock.cycleAt (i));
        // At full amount the cutoff is 125 Hz at the start of a cycle and 8000 Hz halfway through;
        // a smaller amount lifts the low point.
        const double fc = 8000.0 * std::exp2 (-6.0 * s * (1.0 - std::pow (lfo, 1.5)));
        const auto c1 = TptSvf::Coefs::make (fc, 4.0, sampleRate, 0.42);
        // The second filter adds a little band an octave above the first.
        const auto c2 = TptSvf::Coefs::make (2.0 * fc, 2.0, sampleRate, 0.42);
        const double fade = std::fmin (3.0 * s, 1.0);

        for (int c = 0; c < channels; ++c)
        {
            const double x = ch[c][i];
            const double low1 = low[c].process (c1, x).low;
            const double band2 = band[c].process (c2, x).band;
            const double wet = std::tanh (1.2 * (0.7 * low1 + 0.15 * band2)) / 1.2;
            ch[c][i] = (float) (x + (wet - x) * fade);
        }
    }
    clock.end (n);
}

//==============================================================================
void Phaser::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    clock = {};
    clearStates();
    amount.prepare (rate);
}

void Phaser::clearStates() noexcept
{
    for (auto& channel : stages)
        for (auto& s : channel)
            s = 0.0;
    last[0] = last[1] = 0.0;
}

void Phaser::process (float* const* ch, int numCh, int n, double amt, double beats, double bpm, double ppq) noexcept
{
    clock.begin (ppq, beats, bpm, 0.25, sampleRate);

    if (isIdle (amt, amount.s))
    {
        clearStates();
        clock.end (n);
        return;
    }

    const int channels = std::min (numCh, 2);
    const auto coefAt = [this] (double c) {
        // Sweeps four octaves, from 200 Hz at the start of a cycle to 3200 Hz at its middle.
        const double fc = std::fmin (200.0 * std::exp2 (4.0 * (0.5 - 0.5 * std::cos (kTwoPi * c))), 0.45 * sampleRate);
        const double t = std::tan (kPi * fc / sampleRate);
        return (t - 1.0) / (t + 1.0);
    };

    for (int i = 0; i < n; ++i)
    {
        const double s = amount.next (amt);
        // The amount keeps gliding even when there is no channel to process.
        if (channels == 0)
            continue;
        const double c = clock.cycleAt (i);

        for (int chan = 0; chan < channels; ++chan)
        {
            const double a = coefAt (chan == 0 ? c : frac (c + 0.25));
            const double x = ch[chan][i];
            // Feedback takes the last stage's output from the sample before. It reaches 0.7 at
            // full amount and must stay below 1, since all-pass stages pass every frequency at
            // full level.
            double u = x + (0.25 + 0.45 * s) * last[chan];
            for (auto& st : stages[chan])
            {
                // A first-order all-pass with a single state: it turns the phase and leaves the
                // level alone. The notches appear only in the mix with x below.
                const double y = a * u + st;
                st = u - a * y;
                u = y;
            }
            last[chan] = u;
            // At full amount dry and shifted sound are equal halves, which gives the deepest
            // notches.
            ch[chan][i] = (float) (x * (1.0 - 0.5 * s) + 0.5 * s * u);
        }
    }
    clock.end (n);
}

//==============================================================================
void Sweeper::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    clock = {};
    lowCoefs = rbj::lowPass (150.0, 0.707, rate);
    for (int c = 0; c < 2; ++c)
    {
        svf[c].clear();
        lowState[c].clear();
    }
    amount.prepare (rate);
}

void Sweeper::process (float* const* ch, int numCh, int n, double amt, double beats, double bpm, double ppq) noexcept
{
    clock.begin (ppq, beats, bpm, 0.25, sampleRate);

    if (isIdle (amt, amount.s))
    {
        for (int c = 0; c < 2; ++c)
        {
            svf[c].clear();
            lowState[c].clear();
        }
        clock.end (n);
        return;
    }

    const int channels = std::min (numCh, 2);
    for (int i = 0; i < n; ++i)
    {
        const double s = amount.next (amt);
        // Moves evenly in pitch from 250 to 5000 Hz, passing about 1118 Hz a quarter of the way
        // through the cycle.
        const double fc = 250.0 * std::pow (20.0, 0.5 - 0.5 * std::cos (kTwoPi * clock.cycleAt (i)));
        const auto coefs = TptSvf::Coefs::make (fc, 5.0 + 3.0 * s, sampleRate, 0.40);

        for (int c = 0; c < channels; ++c)
        {
            const double x = ch[c][i];
            const double bandOut = svf[c].process (coefs, x).band;
            const double lo = lowState[c].process (lowCoefs, x);
            // The part below 150 Hz stays whole, while the rest drops to 0.45 at full amount to
            // make room for the saturated band. At amount 0 the sum is x again.
            ch[c][i] = (float) (lo + (x - lo) * (1.0 - 0.55 * s) + 1.9 * s * std::tanh (2.6 * coefs.k * bandOut));
        }
    }
    clock.end (n);
}
} // namespace vt
