/*
 * Gain and delay effects that rewrite float channel buffers in place, each driven by one amount
 * that is smoothed sample by sample. Prepare must come first, since it derives the coefficients
 * from the sample rate and allocates the rings, which process later fills or clears but never
 * resizes. The tempo-led effects bracket each block with the clock's begin and end, idle blocks
 * included, and take their shape from its cycle position. The ring-based ones write the current
 * input, then read it back at a moving delay. When the amount has sunk to nothing, process leaves
 * the audio untouched, and the ring-based effects also drop their history.
 */
#include "modules/modulation/Modulation.h"

#include <algorithm>

namespace vt
{
namespace
{
/** The smallest power of two that holds n samples. */
uint32_t powerOfTwoAtLeast (double n) noexcept
{
    uint32_t size = 1;
    // An n that is already a power of two is kept, 484 gives 512, and anything up to 1 gives 1. n
    // must stay within 2^31, the largest power that fits the type.
    while ((double) size < n)
        size <<= 1;
    return size;
}
} // namespace

//==============================================================================
void Pump::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    clock = {};
    amount.prepare (rate);
}

void Pump::process (float* const* ch, int numCh, int n, double amt, double beats, double bpm, double ppq) noexcept
{
    // Runs before the idle test, and its matching end runs after it, so the clock is stepped
    // through blocks where the effect is off.
    clock.begin (ppq, beats, bpm, 0.125, sampleRate);

    if (! isIdle (amt, amount.s))
    {
        const int channels = std::min (numCh, 2);
        for (int i = 0; i < n; ++i)
        {
            const double s = amount.next (amt);
            const double c = clock.cycleAt (i);
            // The duck closes over the first 1.2% of the cycle, a short ramp instead of a click,
            // then recovers along a curve until 62%. At full amount the gain falls to about 0.08,
            // is back to about 0.8 at c = 0.31 (0.5^2.2 = 0.22), and is 1 from 0.62 on. The inner
            // fmin keeps the base of the power from going negative, which would give NaN.
            const double d = c < 0.012 ? c / 0.012 : std::pow (1.0 - std::fmin (c / 0.62, 1.0), 2.2);
            const double gain = 1.0 - 0.92 * s * std::clamp (d, 0.0, 1.0);
            for (int k = 0; k < channels; ++k)
                ch[k][i] = (float) ((double) ch[k][i] * gain);
        }
    }
    clock.end (n);
}

//==============================================================================
void Tremolo::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    clock = {};
    smoothed = 0.0;
    coef = timeCoef (0.02, rate);
    gain = 1.0;
}

// Takes a cycle position from 0 to 1 and returns -1 to 1, where 1 leaves the level alone and -1 is
// the deepest cut. The triangle starts at its bottom, while the sine starts at its midpoint.
double Tremolo::wave (int w, double c) noexcept
{
    switch (w)
    {
        case 1: return c < 0.5 ? 4.0 * c - 1.0 : 3.0 - 4.0 * c;
        case 2: return 2.0 * c - 1.0;
        case 3: return 1.0 - 2.0 * c;
        // A square with rounded edges; dividing by tanh(5) brings its peaks back to exactly 1.
        case 4: return std::tanh (5.0 * std::sin (kTwoPi * c)) / std::tanh (5.0);
        default: return std::sin (kTwoPi * c);
    }
}

// Either pointer may be null, and that side is then skipped. The left gain is worked out
// regardless, because the right side reuses it when stereo is off.
void Tremolo::process (float* left, float* right, int n, double amt, double beats, double bpm, double ppq,
                       int shape, bool stereo) noexcept
{
    clock.begin (ppq, beats, bpm, 0.0625, sampleRate);

    // The smoothing only approaches zero and never lands on it, so a small remainder counts as off
    // and is snapped to 0.
    if (amt <= 0.0 && smoothed < 0.00001)
    {
        smoothed = 0.0;
        gain = 1.0;
        clock.end (n);
        return;
    }

    const int w = kShapes[std::clamp (shape, 0, 3)];
    for (int i = 0; i < n; ++i)
    {
        smoothed += (amt - smoothed) * (1.0 - coef);
        const double c = clock.cycleAt (i);
        // The wave only ever cuts: at amount 0.5 the gain swings between 1 and 0.5, at amount 1
        // between 1 and silence.
        gain = 1.0 - 0.5 * smoothed * (1.0 - wave (w, c));
        if (left != nullptr)
            left[i] = (float) ((double) left[i] * gain);
        if (right != nullptr)
        {
            // In stereo the right side reads the wave half a cycle ahead, so with the sine one
            // side is loudest as the other is quietest. The fmod brings the shifted position back
            // into the cycle.
            const double g = stereo ? 1.0 - 0.5 * smoothed * (1.0 - wave (w, std::fmod (c + 0.5, 1.0))) : gain;
            right[i] = (float) ((double) right[i] * g);
        }
    }
    clock.end (n);
}

//==============================================================================
void Haas::prepare (double rate, int)
{
    sampleRate = rate;
    // Room for the longest delay, 10 ms, at any rate (1024 samples are too few above 96 kHz).
    const auto size = std::max<uint32_t> (1024, powerOfTwoAtLeast (0.01 * rate + 4.0));
    ring.assign (size, 0.0f);
    // The size must be a power of two, so that an index ANDed with this mask wraps. At 192 kHz the
    // delay needs 1924 samples and the ring gets 2048.
    mask = size - 1;
    write = 0;
    inUse = false;
    lowPassCoef = 1.0 - std::exp (-kTwoPi * 9000.0 / rate);
    amount.prepare (rate);
    lowCoefs = rbj::lowPass (200.0, 0.707, rate);
    highCoefs = rbj::highPass (200.0, 0.707, rate);
    clearStates();
}

void Haas::rest() noexcept
{
    // Cleared after use (as the other modules' rings are), so an old take never leaks into
    // the first samples when it is switched on again.
    if (inUse)
        std::fill (ring.begin(), ring.end(), 0.0f);
    inUse = false;
    write = 0;
    clearStates();
}

// Leaves the ring alone; rest clears that itself, and only after use.
void Haas::clearStates() noexcept
{
    smoothedDelay = 0.0;
    lowPassState = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        lowA[c].clear();
        lowB[c].clear();
        highA[c].clear();
        highB[c].clear();
    }
}

// Splits both channels at 200 Hz and delays only the high band of the chosen side, leaving the
// lows aligned between the two. Input with fewer than two channels passes through unchanged.
void Haas::process (float* const* ch, int numCh, int n, double amt, bool left) noexcept
{
    if (numCh < 2 || (amt <= 0.0 && amount.s <= 0.0 && smoothedDelay < 0.01))
    {
        rest();
        return;
    }

    inUse = true;
    // d is the channel that is delayed, k the one that stays in time.
    const int d = left ? 0 : 1, k = left ? 1 : 0;
    for (int i = 0; i < n; ++i)
    {
        // Idle from the sample it comes to rest, whatever the block size.
        if (amt <= 0.0 && amount.s <= 0.0 && smoothedDelay < 0.01)
        {
            rest();
            return;
        }
        const double s = amount.next (amt);
        double low[2], high[2];
        for (int c = 0; c < 2; ++c)
        {
            const double x = ch[c][i];
            // Two Butterworth sections in a row per band make a crossover whose low and high bands
            // add back to a flat level, with only the phase altered.
            low[c] = lowB[c].process (lowCoefs, lowA[c].process (lowCoefs, x));
            high[c] = highB[c].process (highCoefs, highA[c].process (highCoefs, x));
        }

        ring[write] = (float) high[d];
        // The delay glides toward as much as 10 ms, 480 samples at 48 kHz, closing 0.3% of the gap
        // per sample. A jump of the read point would click.
        smoothedDelay += (0.01 * sampleRate * s - smoothedDelay) * 0.003;
        const double read = ringRead (ring.data(), mask, write, smoothedDelay);
        write = (write + 1) & mask;
        lowPassState += (read - lowPassState) * lowPassCoef;
        const double h = lowPassState;

        // The split signal replaces the dry one completely from s = 0.05, which keeps the comb
        // filtering of dry against delayed sound to the very bottom of the range. The delayed
        // highs drop to 0.84 by s = 0.25.
        const double f = std::fmin (20.0 * s, 1.0);
        const double xd = ch[d][i], xk = ch[k][i];
        ch[d][i] = (float) (xd + f * ((1.0 - 0.16 * std::fmin (4.0 * s, 1.0)) * h + low[d] - xd));
        // The undelayed side is also rebuilt from its bands, so both sides carry the same
        // crossover phase shift.
        ch[k][i] = (float) (xk + f * (low[k] + high[k] - xk));
    }
}

//==============================================================================
void Sputnik::prepare (double rate, int)
{
    sampleRate = rate;
    // The orbit's delay reaches 6.5 ms; 8192 samples hold it at every rate up to 768 kHz.
    ring.assign (std::max<uint32_t> (8192, powerOfTwoAtLeast (0.0065 * rate + 4.0)), 0.0f);
    clock = {};
    lowPassState = 0.0;
    write = filled = 0;
    fader.prepare (rate);
    glide.prepare (rate);
    inUse = false;
}

void Sputnik::process (float* const* ch, int numCh, int n, double amt, double beats, double bpm, double ppq) noexcept
{
    clock.begin (ppq, beats, bpm, 0.25, sampleRate);

    if (numCh < 2 || isIdle (amt, fader.s))
    {
        lowPassState = 0.0;
        if (inUse)
            std::fill (ring.begin(), ring.end(), 0.0f);
        inUse = false;
        // Zeroing filled makes the next start wait again until the ring holds fresh sound.
        write = filled = 0;
        glide.s = 0.0;
        clock.end (n);
        return;
    }

    inUse = true;
    const auto mask = (uint32_t) ring.size() - 1;
    // A little more than the 6.5 ms peak delay: 318 samples at 48 kHz, where the longest read is
    // 312.
    const auto needed = (uint32_t) (0.0066 * sampleRate) + 2;
    for (int i = 0; i < n; ++i)
    {
        // The orbit fades in once the ring holds its longest delay, so it never plays the edge
        // of the silence it started from; its distance, level and pan follow the amount as it
        // glides, so a move or a switch-off swings them with the fade instead of at once.
        const double on = filled >= needed ? amt : 0.0;
        const double m = fader.next (on);
        const double a = glide.next (on);
        const double c = clock.cycleAt (i);
        const double sn = std::sin (kTwoPi * c), cs = std::cos (kTwoPi * c);
        const double xL = ch[0][i], xR = ch[1][i];

        ring[write] = (float) ((xL + xR) / 2.0);
        // The delay swings between 1.5 and 6.5 ms whatever the amount, and its movement bends the
        // pitch as the source comes and goes.
        const double read = ringRead (ring.data(), mask, write, (0.004 + 0.0025 * sn) * sampleRate);
        write = (write + 1) & mask;
        filled += filled < needed ? 1 : 0;

        // p is the distance: 0 at the start of the cycle and largest, equal to a, half way
        // through. At p = 1 the cutoff falls from 20 kHz to 3 kHz and the level by 4 dB.
        const double p = 0.5 * (1.0 - cs) * a;
        const double fc = std::fmin (20000.0 * std::pow (0.15, p), 0.45 * sampleRate);
        lowPassState += (read - lowPassState) * (1.0 - lowPassCoef (fc, sampleRate));
        const double level = std::pow (10.0, -4.0 * p / 20.0);
        // A constant-power pan from hard left (0) to hard right (pi/2) at full amount. The factor
        // of root 2 below makes the centre unity, since cos(45 degrees) * 1.414 = 1.
        const double theta = (1.0 + a * sn) * kPi / 4.0;
        const double o = lowPassState * level * 1.41421356;
        ch[0][i] = (float) (xL + m * (std::cos (theta) * o - xL));
        ch[1][i] = (float) (xR + m * (std::sin (theta) * o - xR));
    }
    clock.end (n);
}

//==============================================================================
void Locust::prepare (double rate, int)
{
    static constexpr double table[8][7] = {
        { 0.011943346619606018, 8.151617050170898, 51.87943637371063, 0.9908161759376526, 0.5882907509803772, 0.9951847266721969, 0.0980171403295606 },
        { 0.029588155388832093, 5.011306524276733, 42.016366720199585, 0.9947842955589294, 0.6067137122154236, 0.9569403357322088, 0.29028467725446233 },
        { 0.017959201097488404, 7.686444044113159, 50.35676121711731, 0.7786930799484253, 0.3865135908126831, 0.881921264348355, 0.47139673682599764 },
        { 0.0252307755947113, 7.929900169372559, 42.19258636236191, 0.8817550539970398, 0.5998767614364624, 0.773010453362737, 0.6343932841636455 },
        { 0.011642518162727355, 5.209754467010498, 52.601658403873444, 0.3317667245864868, 0.2956298589706421, 0.6343932841636455, 0.773010453362737 },
        { 0.020090080261230468, 6.951079607009888, 46.99597418308258, 0.25942325592041016, 0.7365546226501465, 0.4713967368259978, 0.8819212643483549 },
        { 0.026204412221908568, 5.982199430465698, 37.96575576066971, 0.23354589939117432, 0.23394083976745605, 0.29028467725446233, 0.9569403357322088 },
        { 0.02287068998813629, 5.3585779666900635, 54.482508301734924, 0.1573481559753418, 0.1846940517425537, 0.09801714032956077, 0.9951847266721968 },
    };

    sampleRate = rate;
    double longest = 0.0;
    for (size_t j = 0; j < voices.size(); ++j)
    {
        const auto* t = table[j];
        auto& v = voices[j];
        // Times become samples and rates become cycles per sample; the delay rate is also kept in
        // Hz because process divides by it.
        v = { t[0] * rate, t[1] / rate, t[2] / rate, t[1], t[3], t[4], t[5], t[6] };
        v.delayStepCos = std::cos (kTwoPi * v.delayRate);
        v.delayStepSin = std::sin (kTwoPi * v.delayRate);
        v.buzzStepCos = std::cos (kTwoPi * v.buzzRate);
        v.buzzStepSin = std::sin (kTwoPi * v.buzzRate);
        v.sync();
        startPhases[j] = { t[3], t[4] };
        // Must match the delay formula in process at its peak, s = 1 and delaySin = 1, or a voice
        // could read past the ring. The longest comes to about 30.2 ms, some 1451 samples at 48
        // kHz.
        longest = std::fmax (longest, (t[0] + 0.0202 / (kTwoPi * t[1])) * rate);
    }

    // Room for the longest voice delay at this rate (4096 samples are too few above 96 kHz).
    const auto size = std::max<uint32_t> (4096, powerOfTwoAtLeast (longest + 4.0));
    longestDelay = (int) longest + 2;
    filled = 0;
    ring.assign (size, 0.0f);
    mask = size - 1;
    hpCoef = std::exp (-kTwoPi * 400.0 / rate);
    prevIn[0] = prevIn[1] = prevOut[0] = prevOut[1] = 0.0;
    write = 0;
    sinceSync = 0;
    amount.prepare (rate);
    inUse = false;
}

void Locust::rest() noexcept
{
    // The swarm starts again as prepared: an empty ring, and every voice at its first phase, so
    // switching it on sounds the same each time.
    if (inUse)
    {
        std::fill (ring.begin(), ring.end(), 0.0f);
        prevIn[0] = prevIn[1] = prevOut[0] = prevOut[1] = 0.0;
        for (size_t j = 0; j < voices.size(); ++j)
        {
            voices[j].delayPhase = startPhases[j][0];
            voices[j].buzzPhase = startPhases[j][1];
            voices[j].sync();
        }
        sinceSync = 0;
        write = 0;
        filled = 0;
    }
    inUse = false;
}

void Locust::process (float* const* ch, int numCh, int n, double amt) noexcept
{
    if (isIdle (amt, amount.s))
    {
        rest();
        return;
    }

    inUse = true;
    const int channels = std::min (numCh, 2);
    // A one-pole high-pass at 400 Hz with its own memory per channel, so it must run exactly once
    // per channel and sample.
    const auto highPass = [this] (int c, double x) {
        const double y = hpCoef * (prevOut[c] + x - prevIn[c]);
        prevIn[c] = x;
        prevOut[c] = y;
        return y;
    };

    for (int i = 0; i < n; ++i)
    {
        // Idle from the sample it comes to rest, so the voices' phases stop at the same point
        // whatever the block size.
        if (isIdle (amt, amount.s))
        {
            rest();
            return;
        }
        // The swarm comes in once the ring holds its longest voice, so no voice plays the edge
        // of the silence it started from.
        const double s = amount.next (filled >= longestDelay ? amt : 0.0);
        filled += filled < longestDelay ? 1 : 0;
        if (channels == 0)
            continue;
        const double xL = ch[0][i];
        const double xR = channels > 1 ? (double) ch[1][i] : xL;
        ring[write] = (float) (channels > 1 ? (xL + xR) / 2.0 : xL);

        double sumL = 0.0, sumR = 0.0;
        // All voices are resynchronised together every 128 samples, counted across blocks so that
        // the block size has no influence.
        const bool sync = ++sinceSync >= 128;
        if (sync)
            sinceSync = 0;
        for (int j = 0; j < 8; ++j)
        {
            auto& v = voices[(size_t) j];
            v.advance();
            if (sync)
                v.sync();
            // A voice joins as the amount passes j / 8; until then it only keeps its phases.
            const double join = std::clamp (8.0 * s - j, 0.0, 1.0);
            // At s = 0.3, 8 * s is 2.4: voices 0 and 1 are full, voice 2 is at 0.4 and the rest
            // are skipped.
            if (join <= 0.0)
                continue;
            // Dividing the swing by the voice's own rate gives every voice the same steepest delay
            // slope, 0.0202 * s, hence the same peak detune of about 2% at full amount.
            const double delay = v.baseDelay + v.delaySin * 0.0202 * s * sampleRate / (kTwoPi * v.delayRateHz);
            const double read = ringRead (ring.data(), mask, write, delay);
            const double level = join * (0.55 + 0.45 * v.buzzSin);
            sumL += level * read * v.gainL;
            sumR += level * read * v.gainR;
        }
        write = (write + 1) & mask;

        if (channels > 1)
        {
            ch[0][i] = (float) (xL * (1.0 - 0.3 * s) + 0.45 * highPass (0, sumL));
            ch[1][i] = (float) (xR * (1.0 - 0.3 * s) + 0.45 * highPass (1, sumR));
        }
        else
        {
            ch[0][i] = (float) (xL * (1.0 - 0.3 * s) + 0.45 * highPass (0, (sumL + sumR) / 2.0));
        }
    }
}

//==============================================================================
void Chorus::prepare (double rate, int)
{
    sampleRate = rate;
    for (auto* t : { &tapA, &tapB })
    {
        // 40 ms of room, against a longest read of 15 ms. The length is no power of two, so push
        // is handed it explicitly.
        t->ring.assign ((size_t) (int) (0.04 * rate) + 8, 0.0f);
        t->write = 0;
        t->fill = 0;
    }
    angle = 0.0;
    amount.prepare (rate);
    inUse = false;
}

void Chorus::process (float* const* ch, int numCh, int n, double amt) noexcept
{
    if (isIdle (amt, amount.s))
    {
        if (inUse)
        {
            angle = 0.0;
            // The old samples stay in the rings; with fill at 0 the amount is held down until new
            // input covers the longest read.
            for (auto* t : { &tapA, &tapB })
                t->write = t->fill = 0;
        }
        inUse = false;
        return;
    }

    inUse = true;
    const int channels = std::min (numCh, 2);
    const double step = kTwoPi * 0.55 / sampleRate;
    const int len = (int) tapA.ring.size();

    for (int i = 0; i < n; ++i)
    {
        // It comes in once the taps reach no further than what was written, so neither plays
        // the edge of the silence the rings started from.
        const double s = amount.next (tapA.fill > (int) (0.0152 * sampleRate) + 2 || channels == 0 ? amt : 0.0);
        angle += step;
        if (angle > kTwoPi)
            angle -= kTwoPi;
        if (channels == 0)
            continue;

        const double xL = ch[0][i];
        const double xR = channels > 1 ? (double) ch[1][i] : xL;
        const auto mono = (float) (channels > 1 ? (xL + xR) / 2.0 : xL);
        tapA.push (mono, len);
        tapB.push (mono, len);

        const double base = 0.011 * sampleRate;
        // The sweep around 11 ms widens from 1.2 ms to 4 ms with the amount, so at full the delay
        // runs from 7 to 15 ms.
        const double depth = (0.0012 + 0.0028 * s) * sampleRate;
        const double a = tapA.read (base + depth * std::sin (angle));
        // About a third of a turn ahead of the first tap, so the two sides drift apart.
        const double b = tapB.read (base + depth * std::sin (angle + 2.1));
        if (channels > 1)
        {
            ch[0][i] = (float) (xL + 0.55 * s * a);
            ch[1][i] = (float) (xR + 0.55 * s * b);
        }
        else
        {
            // One channel gets the average of both taps, added to a dry signal that keeps its full
            // level.
            ch[0][i] = (float) (xL + 0.55 * s * (a + b) / 2.0);
        }
    }
}
} // namespace vt
