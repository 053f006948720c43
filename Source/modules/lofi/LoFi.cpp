#include "modules/lofi/LoFi.h"

#include <algorithm>

namespace vt
{
namespace
{
/** The biquad sections of a chain in order, on one channel. */
template <size_t N>
double chain (const std::array<BiquadCoefs, N>& k, std::array<StereoState, N>& z, int c, double x) noexcept
{
    for (size_t j = 0; j < N; ++j)
        x = z[j][(size_t) c].process (k[j], x);
    return x;
}

template <size_t N>
void clearStates (std::array<StereoState, N>& z) noexcept
{
    for (auto& s : z)
        for (auto& c : s)
            c.clear();
}

void clearStates (StereoState& z) noexcept
{
    for (auto& c : z)
        c.clear();
}

/** A peaking section with alpha given directly (some designs fix it rather than Q). */
BiquadCoefs peakingWithAlpha (double hz, double a, double alpha, double sampleRate) noexcept
{
    const rbj::Angles w (hz, sampleRate);
    return rbj::normalise (1.0 + alpha * a, -2.0 * w.cw, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * w.cw, 1.0 - alpha / a);
}

double largestMagnitude (float* const* ch, int channels, int i) noexcept
{
    double level = 0.0;
    for (int c = 0; c < channels; ++c)
        level = std::fmax (level, std::fabs ((double) ch[c][i]));
    return level;
}

double wrap (double phase) noexcept
{
    return phase >= 1.0 ? phase - 1.0 : phase;
}

/** Counts a dropout down, never below 0 (a counter left to run would wrap after hours and turn
    into a dropout of hours). */
void countDown (int& counter) noexcept
{
    if (counter > 0)
        --counter;
}
} // namespace

//==============================================================================
void Spy::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    noiseCoef = 1.0 - std::exp (-kTwoPi * 3000.0 / rate);
    holdLength = (int) (0.06 * rate);
    tailLength = (int) (0.15 * rate);
    coefs = { rbj::highPass (400.0, 1.414 / 2.0, rate), rbj::highPass (400.0, 1.414 / 2.0, rate),
              rbj::lowPass (2800.0, 1.08 / 2.0, rate), rbj::lowPass (2800.0, 2.62 / 2.0, rate) };
    amount.prepare (rate);
    inUse = true;
    rest();
}

void Spy::rest() noexcept
{
    if (! inUse)
        return;
    inputEnv.setTimes (0.003, 0.04, sampleRate);
    bandEnv.setTimes (0.002, 0.05, sampleRate);
    inputEnv.env = bandEnv.env = 0.0;
    noiseLowPass = 0.0;
    open = false;
    hold = tail = 0;
    noise.state = 91;
    clearStates (states);
    inUse = false;
}

void Spy::process (float* const* ch, int numCh, int n, double amt) noexcept
{
    if (isIdle (amt, amount.s))
    {
        rest();
        return;
    }

    inUse = true;
    const int channels = std::min (numCh, 2);
    for (int i = 0; i < n; ++i)
    {
        const double s = amount.next (amt);
        const double env = inputEnv.next (largestMagnitude (ch, channels, i));

        // The squelch holds open for 60 ms after the voice, then bursts for 150 ms.
        const bool wasOpen = open;
        if (env > 0.01)
        {
            open = true;
            hold = 0;
        }
        else if (open && ++hold >= holdLength)
        {
            open = false;
            tail = tailLength;
        }
        double tailLevel = 0.0;
        if (tail >= 1)
        {
            tailLevel = (double) tail / (0.15 * sampleRate);
            --tail;
        }
        const bool countsOpen = wasOpen && open;

        const double u = noise.next() - 0.5;
        noiseLowPass += (u - noiseLowPass) * noiseCoef;
        const double hp = u - noiseLowPass;
        const double added = hp * (countsOpen ? 0.012 : 0.0) + hp * 0.25 * tailLevel;

        double y[2] {};
        for (int c = 0; c < channels; ++c)
            y[c] = chain (coefs, states, c, ch[c][i]);
        const double band = bandEnv.next (channels > 0 ? std::fabs (y[0]) : 0.0);
        const double gain = std::fmin (0.25 / (band + 0.0001), 8.0);
        for (int c = 0; c < channels; ++c)
        {
            const double x = ch[c][i];
            const double wet = 0.8 * std::tanh (1.6 * gain * y[c]) / 1.6 + added;
            ch[c][i] = (float) blend (x, wet, s);
        }
    }
}

//==============================================================================
void Phoner::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    holdLength = std::max ((int) (rate / 8000.0), 1);
    dipInterval = (int) (0.02 * rate);
    coefs = { rbj::highPass (300.0, 1.414 / 2.0, rate), rbj::highPass (300.0, 1.414 / 2.0, rate),
              rbj::lowPass (3400.0, 1.08 / 2.0, rate), rbj::lowPass (3400.0, 2.62 / 2.0, rate),
              rbj::peaking (1200.0, 1.5, 1.333521432163324, rate) };
    amount.prepare (rate);
    glide.prepare (rate);
    inUse = true;
    rest();
}

void Phoner::rest() noexcept
{
    if (! inUse)
        return;
    dipGain = dipTarget = 1.0;
    held[0] = held[1] = 0.0;
    counter = 0;
    dipCountdown = 0;
    noise.state = 4242;
    clearStates (states);
    glide.s = 0.0;
    inUse = false;
}

void Phoner::process (float* const* ch, int numCh, int n, double amt) noexcept
{
    if (isIdle (amt, amount.s))
    {
        rest();
        return;
    }

    inUse = true;
    const int channels = std::min (numCh, 2);
    // The holding and the dips above 0.6 follow the amount as it glides.
    double e = 0.0, depth = 0.0;
    const auto holdFor = [&] (double a) {
        e = (a - 0.6) / 0.4;
        depth = e > 0.0 ? 0.6 * e : 0.0;
    };
    holdFor (glide.s);
    for (int i = 0; i < n; ++i)
    {
        if (glide.s != amt)
            holdFor (glide.next (amt));
        if (dipCountdown > 1)
            --dipCountdown;
        else
        {
            dipCountdown = dipInterval;
            dipTarget = 1.0 - depth * noise.next();
        }
        dipGain += (dipTarget - dipGain) * 0.002;

        const double s = amount.next (amt);
        const bool take = (counter + i) % holdLength == 0;
        for (int c = 0; c < channels; ++c)
        {
            const double x = ch[c][i];
            double y = chain (coefs, states, c, x);
            y = 1.25 * std::tanh (2.2 * y) / 2.2;
            if (e > 0.0)
            {
                if (take)
                    held[c] = y;
                y = (y + (held[c] - y) * e) * dipGain;
            }
            ch[c][i] = (float) (x + (y - x) * std::fmin (1.6 * s, 1.0));
        }
    }
    counter += n;
}

//==============================================================================
void Cassette::prepare (double rate, int)
{
    sampleRate = rate;
    for (auto& r : ring)
        r.assign ((size_t) kRingSize, 0.0f);
    peak.decay = timeCoef (0.25, rate);
    dropoutCoef = 1.0 - std::exp (-1.0 / (0.008 * rate));
    dropoutLength = (int) (0.06 * rate);
    fader.prepare (rate);
    glide.prepare (rate);
    dropouts = 0;
    inUse = true;
    rest();
}

void Cassette::rest() noexcept
{
    if (! inUse)
        return;
    for (auto& r : ring)
        std::fill (r.begin(), r.end(), 0.0f);
    wow = flutter = 0.0;
    glide.s = 0.0;
    glideKey.reset();
    key.reset();
    peak.peak = 0.0;
    dropoutGain = 1.0;
    hiss = previousNoise = 0.0;
    noise.state = 777;
    write = 0;
    dropoutCounter = 0;
    clearStates (lowPassState);
    clearStates (bumpState);
    filled = 0;
    inUse = false;
}

void Cassette::process (float* const* ch, int numCh, int n, double amt) noexcept
{
    if (isIdle (amt, fader.s))
    {
        rest();
        return;
    }

    inUse = true;
    key.changed (amt); // the amount the sound glides to: it takes moves of more than 0.001
    const int channels = std::min (numCh, 2);
    constexpr uint32_t mask = kRingSize - 1;
    for (int i = 0; i < n; ++i)
    {
        // The tape fades in once it holds the longest delay it reads (5.3 ms), so it never
        // plays the edge of the silence it started from. Everything the amount drives (the
        // tone, drive, wow depth and hiss) follows it as it glides, so it moves with the blend
        // instead of jumping under it.
        const double on = filled > (int) (0.0054 * sampleRate) ? amt : 0.0;
        const double f = fader.next (on);
        const double a = glide.next (on > 0.0 ? key.last : 0.0);
        if (glideKey.due (a))
        {
            lowPass = rbj::lowPass (std::fmin (20000.0 * std::pow (0.35, a), 0.45 * sampleRate), 1.3 / 2.0, sampleRate);
            bump = peakingWithAlpha (90.0, std::pow (10.0, 3.0 * a / 40.0), 0.5 * std::sin (kTwoPi * 90.0 / sampleRate),
                                     sampleRate);
        }
        // Whether a dropout starts takes the amount as set: the noise it draws then stays the
        // one a settled tape draws.
        const double chance = (amt - 0.5) * 0.3 / sampleRate;
        const double d = 2.0 * a + 1.0;
        wow = wrap (wow + 0.8 / sampleRate);
        flutter = wrap (flutter + 9.0 / sampleRate);
        peak.next (largestMagnitude (ch, channels, i));

        if (dropoutCounter < 1 && noise.next() < chance)
        {
            dropoutCounter = dropoutLength;
            ++dropouts;
        }
        dropoutGain += (kDropoutGains[dropoutCounter >= 1 ? 1 : 0] - dropoutGain) * dropoutCoef;

        const double o = noise.next() - 0.5;
        hiss = 0.7 * (hiss + o - previousNoise);
        previousNoise = o;
        const double hissAdded = peak.noiseScale() * hiss * 0.004 * a;

        const double delay = (0.004 + 0.0012 * a * std::sin (kTwoPi * wow) + 0.0001 * a * std::sin (kTwoPi * flutter))
            * sampleRate;
        for (int c = 0; c < channels; ++c)
        {
            const double x = ch[c][i];
            ring[c][write] = (float) (std::tanh (d * x) / d * (1.0 + 0.6 * a));
            const double read = ringRead (ring[c].data(), mask, write, delay);
            const double y = lowPassState[(size_t) c].process (lowPass, bumpState[(size_t) c].process (bump, read));
            ch[c][i] = (float) (x + (y * dropoutGain + hissAdded - x) * f);
        }
        countDown (dropoutCounter);
        write = (write + 1) & mask;
        filled += filled < kRingSize ? 1 : 0;
    }
}

//==============================================================================
void VHS::prepare (double rate, int)
{
    sampleRate = rate;
    for (auto& r : ring)
        r.assign ((size_t) kRingSize, 0.0f);
    peak.decay = timeCoef (0.25, rate);
    trackingCoef = 1.0 - std::exp (-1.0 / (0.15 * rate));
    dropoutLength = (int) (0.12 * rate);
    fader.prepare (rate);
    glide.prepare (rate);
    dropouts = 0;
    inUse = true;
    rest();
}

void VHS::rest() noexcept
{
    if (! inUse)
        return;
    for (auto& r : ring)
        std::fill (r.begin(), r.end(), 0.0f);
    glide.s = 0.0;
    glideKey.reset();
    key.reset();
    offset = target = 0.0;
    phase60 = phase30 = 0.0;
    peak.peak = 0.0;
    noise.state = 1979;
    write = 0;
    segment = dropoutCounter = 0;
    clearStates (lowPassState);
    filled = 0;
    inUse = false;
}

void VHS::process (float* const* ch, int numCh, int n, double amt) noexcept
{
    if (isIdle (amt, fader.s))
    {
        rest();
        return;
    }

    inUse = true;
    key.changed (amt); // the amount the sound glides to: it takes moves of more than 0.001
    const int channels = std::min (numCh, 2);
    constexpr uint32_t mask = kRingSize - 1;
    for (int i = 0; i < n; ++i)
    {
        // The tape fades in once it holds the longest delay it reads (11.5 ms, in a dropout).
        // The tone, the tracking depth, the ghost and the hum follow the amount as it glides:
        // off, the tracking delay sinks back to 5 ms under the fade, not at once.
        const double on = filled > (int) (0.0116 * sampleRate) ? amt : 0.0;
        const double f = fader.next (on);
        const double a = glide.next (on > 0.0 ? key.last : 0.0);
        if (glideKey.due (a))
            lowPass = rbj::lowPass (std::fmin (20000.0 * std::pow (0.225, a), 0.45 * sampleRate), 1.2 / 2.0, sampleRate);
        // Whether a dropout starts takes the amount as set: the noise it draws then stays the
        // one a settled tape draws.
        const double chance = amt > 0.5 ? (amt - 0.5) * 0.4 / sampleRate : 0.0;
        if (segment > 1)
            --segment;
        else
        {
            const double u1 = noise.next(), u2 = noise.next();
            segment = (int) ((0.15 + 0.3 * u1) * sampleRate);
            target = 2.0 * u2 - 1.0;
        }
        if (dropoutCounter <= 0 && noise.next() < chance)
        {
            dropoutCounter = dropoutLength;
            ++dropouts;
        }
        const bool dropping = dropoutCounter > 0;

        peak.next (largestMagnitude (ch, channels, i));
        const double g = peak.noiseScale();
        phase60 = wrap (phase60 + 60.0 / sampleRate);
        phase30 = wrap (phase30 + 29.97 / sampleRate);
        const double burst = dropping ? (noise.next() - 0.5) * 0.02 * a * g : 0.0;
        const double wobble = dropping ? 2.0 : 1.0;

        offset += (target - offset) * trackingCoef * kTable[dropping ? 1 : 0];

        const double d1 = (0.005 + 0.0025 * a * offset * wobble) * sampleRate;
        const double d2 = d1 + 0.0015 * sampleRate;
        const double hum = (std::sin (kTwoPi * phase60) + 0.3 * std::sin (3.0 * kTwoPi * phase60)) * 0.0012 * a * g
            + (phase30 < 0.002 ? 0.003 * a * g : 0.0) + burst;
        const double outGain = kTable[dropping ? 3 : 2];
        for (int c = 0; c < channels; ++c)
        {
            const double x = ch[c][i];
            ring[c][write] = (float) x;
            const double m = ringRead (ring[c].data(), mask, write, d1) * (1.0 - 0.25 * a)
                + ringRead (ring[c].data(), mask, write, d2) * 0.25 * a;
            const double y = lowPassState[(size_t) c].process (lowPass, m);
            ch[c][i] = (float) (x + (y * outGain + hum - x) * f);
        }
        countDown (dropoutCounter);
        write = (write + 1) & mask;
        filled += filled < kRingSize ? 1 : 0;
    }
}

//==============================================================================
void Lokey::prepare (double rate, int)
{
    sampleRate = rate;
    for (auto& r : ring)
        r.assign ((size_t) kRingSize, 0.0f);
    peak.decay = timeCoef (0.25, rate);
    crackleDecay = timeCoef (0.0004, rate);
    fader.prepare (rate);
    glide.prepare (rate);
    inUse = true;
    rest();
}

void Lokey::rest() noexcept
{
    if (! inUse)
        return;
    for (auto& r : ring)
        std::fill (r.begin(), r.end(), 0.0f);
    wow = second = 0.0;
    glide.s = 0.0;
    glideKey.reset();
    key.reset();
    peak.peak = 0.0;
    crackle = 0.0;
    noise.state = 12345;
    write = 0;
    clearStates (lowPassState);
    filled = 0;
    inUse = false;
}

void Lokey::process (float* const* ch, int numCh, int n, double amt) noexcept
{
    if (isIdle (amt, fader.s))
    {
        rest();
        return;
    }

    inUse = true;
    key.changed (amt); // the amount the sound glides to: it takes moves of more than 0.001
    const int channels = std::min (numCh, 2);
    constexpr uint32_t mask = kRingSize - 1;
    for (int i = 0; i < n; ++i)
    {
        // The record fades in once it holds the longest delay it reads (4.3 ms); the tone, the
        // wow depth, the crackle's level and the width follow the amount as it glides.
        const double on = filled > (int) (0.0044 * sampleRate) ? amt : 0.0;
        const double f = fader.next (on);
        const double a = glide.next (on > 0.0 ? key.last : 0.0);
        if (glideKey.due (a))
            lowPass = rbj::lowPass (std::fmin (20000.0 * std::pow (0.275, a), 0.45 * sampleRate), 1.2 / 2.0, sampleRate);
        // Whether a crackle comes takes the amount as set, so the noise it draws stays the
        // one a settled record draws; how loud it is glides.
        const double crackleChance = (30.0 * amt + 6.0) / sampleRate;
        wow = wrap (wow + 0.55 / sampleRate);
        second = wrap (second + 6.5 / sampleRate);
        peak.next (largestMagnitude (ch, channels, i));
        const double g = peak.noiseScale();

        if (noise.next() < crackleChance)
            crackle += (noise.next() - 0.5) * 0.09 * a;
        crackle *= crackleDecay;
        const double hissNoise = (noise.next() - 0.5) * 0.0012 * a;
        const double add = g * crackle + g * hissNoise;

        const double delay = (0.004 + 0.0003 * a * std::sin (kTwoPi * wow)) * sampleRate;
        double y[2] {};
        for (int c = 0; c < channels; ++c)
        {
            ring[c][write] = ch[c][i];
            y[c] = lowPassState[(size_t) c].process (lowPass, ringRead (ring[c].data(), mask, write, delay)) + add;
        }

        if (channels == 2)
        {
            const double xL = ch[0][i], xR = ch[1][i];
            const double mid = (y[0] + y[1]) / 2.0;
            const double side = (y[0] - y[1]) / 2.0 * (1.0 - 0.4 * a);
            ch[0][i] = (float) (xL + (mid + side - xL) * f);
            ch[1][i] = (float) (xR + (mid - side - xR) * f);
        }
        else if (channels == 1)
        {
            const double xL = ch[0][i];
            ch[0][i] = (float) (xL + (y[0] - xL) * f);
        }
        write = (write + 1) & mask;
        filled += filled < kRingSize ? 1 : 0;
    }
}
} // namespace vt
