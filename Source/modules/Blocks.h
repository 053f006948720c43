#pragma once

// Small value types that nearly every module and engine stage is built from. Each one is a plain
// struct of doubles with inline operations, so a module embeds them by value and the compiler sees
// through them. Their arithmetic is fixed: modules rely on these exact numerics (time constants,
// snaps, filter forms), so change none of it without checking every user.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vt
{
inline constexpr double kPi = 3.14159265358979323846264338327950;
inline constexpr double kTwoPi = 6.283185307179586476925286766559;

//==============================================================================
/** The per-sample coefficient of a one-pole with time constant T seconds: exp(-1 / (T * fs)). */
inline double timeCoef (double seconds, double sampleRate) noexcept
{
    return std::exp (-1.0 / (seconds * sampleRate));
}

/** The per-sample coefficient of a one-pole low-pass at f Hz: exp(-2 pi f / fs). */
inline double lowPassCoef (double hz, double sampleRate) noexcept
{
    return std::exp (-kTwoPi * hz / sampleRate);
}

/** std::fmax as the C library computes it on this platform, without the call the compiler makes
    for it: the larger of x and y (y where they are equal), and of a number and a NaN the number
    (of two NaNs the first). For the loops per sample that take it several times a sample. */
inline double fmaxInline (double x, double y) noexcept
{
    return (x > y || y != y) ? x : y;
}

/** Whether a and b are the same double bit for bit (so +0 is not -0, and a NaN can be itself):
    the test for "one more step leaves it where it is" that the settled forms rest on. */
inline bool sameBits (double a, double b) noexcept { return std::memcmp (&a, &b, sizeof a) == 0; }

/** x - floor(x): the fractional part, never negative. */
inline double frac (double x) noexcept { return x - std::floor (x); }

/** A one-pole smoother: y moves towards x by (1 - c) of the distance per sample. */
struct OnePole
{
    double y = 0.0;
    double c = 0.0;

    void setTime (double seconds, double sampleRate) noexcept { c = timeCoef (seconds, sampleRate); }
    void setLowPass (double hz, double sampleRate) noexcept { c = lowPassCoef (hz, sampleRate); }

    double next (double x) noexcept
    {
        y += (x - y) * (1.0 - c);
        return y;
    }
};

//==============================================================================
/** The 20 ms smoothed amount a module's sound follows. It snaps to 0 once the amount is off and
    the smoothed value has fallen below 0.00001, which is what lets a module go idle. */
struct AmountSmoother
{
    double s = 0.0;
    double c = 0.0;

    void prepare (double sampleRate) noexcept
    {
        c = timeCoef (0.02, sampleRate);
        s = 0.0;
    }

    double next (double amount) noexcept
    {
        s += (amount - s) * (1.0 - c);
        if (amount <= 0.0 && s < 0.00001)
            s = 0.0;
        return s;
    }
};

/** The same smoother driven to 1 while the amount is on and to 0 while it is off: the wet/dry
    crossfade of modules whose sound takes the raw amount. */
struct EngageFader : AmountSmoother
{
    double next (double amount) noexcept { return AmountSmoother::next (amount > 0.0 ? 1.0 : 0.0); }
};

/** The crossfade of a step that delays the track while it acts, between the track as it
    arrives (0) and the step's own delayed output (1), linear over 10 ms: a delay that came or
    went at once would move every sample by a step. Coming in, the caller keeps it at 0 until the
    step's delayed output holds the track; going out, the step runs on until it is at 0. */
struct DelayFade
{
    double heard = 0.0;
    double step = 1.0;

    void prepare (double sampleRate) noexcept
    {
        step = 1.0 / std::fmax (1.0, 0.01 * sampleRate);
        heard = 0.0;
    }

    double next (bool towardsDelayed) noexcept
    {
        heard = towardsDelayed ? std::fmin (1.0, heard + step) : std::fmax (0.0, heard - step);
        return heard;
    }

    /** What leaves: the arriving x, the step's delayed output, or between them. */
    static float mix (float x, double delayed, double h) noexcept
    {
        return h >= 1.0 ? (float) delayed : (float) ((double) x + (delayed - (double) x) * h);
    }
};

/** How much a module's storage has recorded since the module was handed it (counted in samples,
    up to 2^62). A storage the engine makes when a ride comes into the set holds silence, so
    what a module reads back from it waits until it holds what is read: its fade starts then. */
struct Recorded
{
    const void* storage = nullptr;
    int64_t samples = 0;

    /** At a block's start, with the storage held now: a storage not the one counted starts
        from nothing. */
    void begin (const void* now) noexcept
    {
        if (now != storage)
        {
            storage = now;
            samples = 0;
        }
    }

    void add (int n) noexcept { samples = std::min (samples + (int64_t) std::max (n, 0), (int64_t) 1 << 62); }

    bool holds (double n) const noexcept { return (double) samples >= n; }

    /** Of a block of n samples to come, how many pass before it holds `need` (so a module fades in
        at the same sample however the host cuts its blocks). */
    int wait (double need, int n) const noexcept
    {
        return (int) std::clamp (std::ceil (need - (double) samples), 0.0, (double) std::max (n, 0));
    }
};

/** dry + (wet - dry) * s. */
inline double blend (double dry, double wet, double s) noexcept { return dry + (wet - dry) * s; }

/** A module is idle when it is off and its smoothed amount (or engage fader) has reached 0. */
inline bool isIdle (double amount, double smoothed) noexcept { return amount <= 0.0 && smoothed <= 0.0; }

//==============================================================================
/** Envelope of the largest |x| over the processed channels, with separate attack and release. */
struct PeakFollower
{
    double env = 0.0;
    double attack = 0.0;
    double release = 0.0;

    void setTimes (double attackSeconds, double releaseSeconds, double sampleRate) noexcept
    {
        attack = timeCoef (attackSeconds, sampleRate);
        release = timeCoef (releaseSeconds, sampleRate);
    }

    double next (double level) noexcept
    {
        env = level + (env - level) * (env < level ? attack : release);
        return env;
    }
};

/** peak = max(peak * decay, level): the hold that lets added noise follow the signal. */
struct PeakHold
{
    double peak = 0.0;
    double decay = 0.0;

    double next (double level) noexcept
    {
        peak = std::fmax (peak * decay, level);
        return peak;
    }

    /** How much added noise may sound: min(20 * peak, 1). */
    double noiseScale() const noexcept { return std::fmin (20.0 * peak, 1.0); }
};

//==============================================================================
/** The phase of a tempo-synced cycle. While the host plays with a position the phase is taken from
    it at each block start; otherwise it runs free from where the last block ended. */
struct BeatClock
{
    double phase = 0.0;
    double step = 0.0;

    /** Call at the start of a block; minBeats is the module's shortest cycle. */
    void begin (double ppq, double beats, double bpm, double minBeats, double sampleRate) noexcept
    {
        // A cycle of no length (or a NaN) would make the phase NaN for good: it counts as the
        // module's shortest cycle.
        if (! (beats > 0.0))
            beats = minBeats;
        if (ppq >= 0.0)
            phase = frac (ppq / beats);
        step = bpm / 60.0 / std::fmax (beats, minBeats) / sampleRate;
    }

    /** The phase of sample i of the block, not wrapped. */
    double at (int i) const noexcept { return phase + (double) i * step; }

    /** The cycle position 0..1 of sample i of the block. */
    double cycleAt (int i) const noexcept { return frac (at (i)); }

    /** Call at the end of every block, also when the module was idle. */
    void end (int numSamples) noexcept { phase = std::fmod (phase + (double) numSamples * step, 1.0); }
};

//==============================================================================
/** The five coefficients of a second-order section, already divided by a0. */
struct BiquadCoefs
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

/** The state of one biquad channel in transposed direct form II. */
struct BiquadState
{
    double s1 = 0.0, s2 = 0.0;

    double process (const BiquadCoefs& k, double x) noexcept
    {
        const double y = k.b0 * x + s1;
        s1 = k.b1 * x - k.a1 * y + s2;
        s2 = k.b2 * x - k.a2 * y;
        return y;
    }

    void clear() noexcept { s1 = s2 = 0.0; }
};

/** A biquad with its own coefficients and one channel of state. */
struct Biquad
{
    BiquadCoefs k;
    BiquadState z;

    double process (double x) noexcept { return z.process (k, x); }
    void clear() noexcept { z.clear(); }
};

/** The cookbook designs: w0 = 2 pi f / fs, alpha = sin(w0) / (2 Q). Shelves and the peaking
    section take A (10^(gain dB / 40)) so a caller that fixes A as a constant keeps it exact. */
namespace rbj
{
    inline double gainToA (double db) noexcept { return std::pow (10.0, db / 40.0); }

    struct Angles
    {
        double cw, sw;

        Angles (double hz, double sampleRate) noexcept
        {
            const double w0 = kTwoPi * hz / sampleRate;
            cw = std::cos (w0);
            sw = std::sin (w0);
        }
    };

    inline BiquadCoefs normalise (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
    {
        return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
    }

    inline BiquadCoefs lowPass (double hz, double q, double sampleRate) noexcept
    {
        const Angles w (hz, sampleRate);
        const double alpha = w.sw / (2.0 * q);
        return normalise ((1.0 - w.cw) / 2.0, 1.0 - w.cw, (1.0 - w.cw) / 2.0,
                          1.0 + alpha, -2.0 * w.cw, 1.0 - alpha);
    }

    inline BiquadCoefs highPass (double hz, double q, double sampleRate) noexcept
    {
        const Angles w (hz, sampleRate);
        const double alpha = w.sw / (2.0 * q);
        return normalise ((1.0 + w.cw) / 2.0, -(1.0 + w.cw), (1.0 + w.cw) / 2.0,
                          1.0 + alpha, -2.0 * w.cw, 1.0 - alpha);
    }

    /** Band-pass with a peak gain of 0 dB. */
    inline BiquadCoefs bandPass (double hz, double q, double sampleRate) noexcept
    {
        const Angles w (hz, sampleRate);
        const double alpha = w.sw / (2.0 * q);
        return normalise (alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * w.cw, 1.0 - alpha);
    }

    inline BiquadCoefs peaking (double hz, double q, double a, double sampleRate) noexcept
    {
        const Angles w (hz, sampleRate);
        const double alpha = w.sw / (2.0 * q);
        return normalise (1.0 + alpha * a, -2.0 * w.cw, 1.0 - alpha * a,
                          1.0 + alpha / a, -2.0 * w.cw, 1.0 - alpha / a);
    }

    inline BiquadCoefs lowShelf (double hz, double q, double a, double sampleRate) noexcept
    {
        const Angles w (hz, sampleRate);
        const double alpha = w.sw / (2.0 * q);
        const double k = 2.0 * std::sqrt (a) * alpha;
        return normalise (a * ((a + 1.0) - (a - 1.0) * w.cw + k),
                          2.0 * a * ((a - 1.0) - (a + 1.0) * w.cw),
                          a * ((a + 1.0) - (a - 1.0) * w.cw - k),
                          (a + 1.0) + (a - 1.0) * w.cw + k,
                          -2.0 * ((a - 1.0) + (a + 1.0) * w.cw),
                          (a + 1.0) + (a - 1.0) * w.cw - k);
    }

    inline BiquadCoefs highShelf (double hz, double q, double a, double sampleRate) noexcept
    {
        const Angles w (hz, sampleRate);
        const double alpha = w.sw / (2.0 * q);
        const double k = 2.0 * std::sqrt (a) * alpha;
        return normalise (a * ((a + 1.0) + (a - 1.0) * w.cw + k),
                          -2.0 * a * ((a - 1.0) + (a + 1.0) * w.cw),
                          a * ((a + 1.0) + (a - 1.0) * w.cw - k),
                          (a + 1.0) - (a - 1.0) * w.cw + k,
                          2.0 * ((a - 1.0) - (a + 1.0) * w.cw),
                          (a + 1.0) - (a - 1.0) * w.cw - k);
    }
} // namespace rbj

//==============================================================================
/** The trapezoidal state-variable filter, one channel. */
struct TptSvf
{
    struct Coefs
    {
        double g = 0.0, k = 1.0, a = 1.0;

        /** ceiling is the module's limit as a fraction of the sample rate (0.40, 0.42 or 0.45). */
        static Coefs make (double hz, double q, double sampleRate, double ceiling) noexcept
        {
            const double fc = std::fmin (hz, ceiling * sampleRate);
            Coefs c;
            c.g = std::tan (kPi * fc / sampleRate);
            c.k = 1.0 / q;
            c.a = 1.0 / (1.0 + c.g * (c.g + c.k));
            return c;
        }
    };

    struct Out
    {
        double low, band, high;
    };

    double ic1 = 0.0, ic2 = 0.0;

    Out process (const Coefs& c, double x) noexcept
    {
        const double band = c.a * ic1 + c.g * c.a * (x - ic2);
        const double low = ic2 + c.g * band;
        ic1 = 2.0 * band - ic1;
        ic2 = 2.0 * low - ic2;
        return { low, band, x - c.k * band - low };
    }

    void clear() noexcept { ic1 = ic2 = 0.0; }
};

//==============================================================================
/** The modules' noise: a 32-bit linear congruential generator read as (state >> 8) / 2^24. */
struct Noise
{
    uint32_t state = 0;

    /** Uniform in [0, 1). */
    double next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) * (1.0 / 16777216.0);
    }

    /** Uniform in [-1, 1). */
    double bipolar() noexcept { return 2.0 * next() - 1.0; }
};

//==============================================================================
/** The sample d samples behind write index w of a ring whose length is a power of two (mask =
    length - 1), read with linear interpolation. */
inline double ringRead (const float* ring, uint32_t mask, uint32_t w, double d) noexcept
{
    const double pos = (double) w - d + (double) (mask + 1u);
    const auto i = (uint32_t) (int64_t) pos;
    const double f = pos - (double) (int64_t) pos;
    return (double) ring[i & mask] * (1.0 - f) + (double) ring[(i + 1u) & mask] * f;
}

/** The same for a ring of any length n, read with a modulo. */
inline double ringReadMod (const float* ring, int n, int w, double d) noexcept
{
    const double pos = (double) w - d + (double) n;
    const auto i = (int64_t) pos;
    const double f = pos - (double) i;
    const auto a = (int) (i % n), b = (int) ((i + 1) % n);
    return (double) ring[a] * (1.0 - f) + (double) ring[b] * f;
}

/** Writes n samples of src into a ring of `length` slots, the first at slot `write`, as n
    single writes each followed by a step of the index would (where n exceeds the ring only the
    last `length` samples stay), in at most two block copies. Answers the index after the last
    write. A module that keeps recording while it rests pays a copy, not a loop per sample. */
inline int writeRing (float* ring, int length, int write, const float* src, int n) noexcept
{
    if (n <= 0 || length <= 0)
        return write;
    const int next = (int) (((int64_t) write + n) % length);
    if (n > length)
    {
        src += n - length;
        write = next;
        n = length;
    }
    const int first = std::min (n, length - write);
    std::memcpy (ring + write, src, sizeof (float) * (size_t) first);
    if (n > first)
        std::memcpy (ring, src + first, sizeof (float) * (size_t) (n - first));
    return next;
}

/** writeRing for samples that are made as they are written: sample i of the n is f (i). The
    loops over the ring's two spans are plain enough for the compiler to vectorise. */
template <typename F>
int writeRingBy (float* ring, int length, int write, int n, F&& f) noexcept
{
    if (n <= 0 || length <= 0)
        return write;
    const int next = (int) (((int64_t) write + n) % length);
    int skip = 0;
    if (n > length)
    {
        skip = n - length;
        write = next;
        n = length;
    }
    const int first = std::min (n, length - write);
    float* to = ring + write;
    for (int j = 0; j < first; ++j)
        to[j] = f (skip + j);
    for (int j = first; j < n; ++j)
        ring[j - first] = f (skip + j);
    return next;
}

/** writeRing for a left and right ring pair from a block of nc channels (a mono block fills
    both); without channels the rings keep what they hold and only the index moves on. */
inline int writeRingPair (float* left, float* right, int length, int write, const float* const* ch, int nc, int n) noexcept
{
    if (n <= 0 || length <= 0)
        return write;
    if (nc > 0)
    {
        writeRing (left, length, write, ch[0], n);
        writeRing (right, length, write, ch[nc > 1 ? 1 : 0], n);
    }
    return (int) (((int64_t) write + n) % length);
}

//==============================================================================
/** The amount as a module's sound takes it beyond the blend (a delay's depth, a drive, a
    threshold, a filter's frequency): it glides to the amount with the amount smoother's 20 ms,
    so a change of amount, a switch on and a switch off move it as they move the blend instead of
    making it jump, and it lands on the amount itself once within 1e-7 of it, so a settled module
    sounds exactly as it does at that amount. */
struct AmountGlide : AmountSmoother
{
    double next (double amount) noexcept
    {
        s += (amount - s) * (1.0 - c);
        if (std::fabs (amount - s) < 1e-7)
            s = amount;
        return s;
    }
};

/** A delay in samples that glides to its target as AmountGlide does, but never by more than
    half a sample per sample: a copy read through it while its delay moves is heard at most a
    fifth higher or an octave lower, and so never steps. */
struct DelayGlide : AmountGlide
{
    double next (double target) noexcept
    {
        if (s == target)
            return s;
        s += std::clamp ((target - s) * (1.0 - c), -0.5, 0.5);
        if (std::fabs (target - s) < 1e-7)
            s = target;
        return s;
    }
};

/** A gate that opens towards 1 while on and closes towards 0 while off, gliding as AmountGlide
    does and landing exactly on either end. A delay line or a grain ring that starts empty takes
    its input through it, so its first repeat fades in instead of starting on a step, and once
    open it passes the input exactly. */
struct GateFader : AmountGlide
{
    double next (bool on) noexcept
    {
        if (s == (on ? 1.0 : 0.0))
            return s;
        return AmountGlide::next (on ? 1.0 : 0.0);
    }
};

/** When to make coefficients again from a gliding value: on each 16th sample a module has run
    since its rest (so blocks of any length give the same sound) at which the value is not the one
    they were last made from. After reset() the first sample makes them. */
struct GlideKey
{
    double last = -1.0;
    uint32_t count = 0;

    void reset() noexcept
    {
        last = -1.0;
        count = 0;
    }

    bool due (double value) noexcept
    {
        if ((count++ & 15u) != 0 || value == last)
            return false;
        last = value;
        return true;
    }
};

/** Remembers the amount coefficients were last computed for: -1 after preparation, so the first
    block always computes; afterwards only a move of more than 0.001 asks for new ones. */
struct AmountKey
{
    double last = -1.0;

    void reset() noexcept { last = -1.0; }

    bool changed (double amount) noexcept
    {
        if (std::fabs (amount - last) > 0.001)
        {
            last = amount;
            return true;
        }
        return false;
    }
};
} // namespace vt

namespace vt
{
/** A sample for the channel buffer: anything below 1e-30 (-600 dB) becomes 0, so a filter or
    gain dying away never writes subnormal floats, which cost dearly where nothing flushes them. */
inline float toSample (double x) noexcept
{
    return std::fabs (x) < 1e-30 ? 0.0f : (float) x;
}
} // namespace vt
