/*
 * Reads delayed sound from one or both lines, filters it, feeds it back along the mode's own path
 * and adds the echo to a track that itself stays at full level. The mode picks the filter corners,
 * feedback and routing; the delay glide, input gate and tail count are common to the nine. Without
 * storage process() leaves the audio alone and only moves the clock on, so prepare() comes first.
 * The clock runs through rest as well, which keeps modulation and pan places tied to elapsed
 * samples.
 */
#include "modules/delays/Echo.h"

#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
// Both tables are indexed by Mode, so their order must match the enum: dub, at index 4, gets 1800
// Hz and 220 Hz.
constexpr double kLowPass[Echo::numModes] { 4200.0, 11000.0, 7000.0, 11000.0, 1800.0, 7000.0, 7000.0, 2600.0, 7000.0 };
constexpr double kHighPass[Echo::numModes] { 120.0, 120.0, 120.0, 120.0, 220.0, 120.0, 120.0, 120.0, 120.0 };

struct RhythmTap
{
    // The delay is a multiple of the gliding base delay; left and right are the tap's gains on
    // each side.
    double delay, gain, left, right;
};
constexpr RhythmTap kRhythmTaps[4] {
    { 0.75, 0.75, 1.7, 0.3 },
    { 1.0, 0.62, 0.3, 1.7 },
    { 1.5, 0.48, 1.0, 1.0 },
    { 2.25, 0.34, 1.4, 0.6 },
};

/** A position in [0, 1) for repeat n: where the pan echo places it. */
double repeatPlace (uint32_t n) noexcept
{
    // The hash depends on n alone, so a given repeat lands in the same place each time. Both terms
    // of the last step fit in 24 bits, so dividing by 2^24 stays below 1.
    uint32_t h = n * 0x85ebca77u + 7u;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    return (double) ((h & 0xffffffu) ^ (h >> 16)) * (1.0 / 16777216.0);
}
} // namespace

double Echo::lowPassHz (int m) noexcept
{
    return kLowPass[std::clamp (m, 0, numModes - 1)];
}
double Echo::highPassHz (int m) noexcept
{
    return kHighPass[std::clamp (m, 0, numModes - 1)];
}

double Echo::targetDelay (double beats, double bpm, double rate) noexcept
{
    // Half a beat at 120 bpm and 48 kHz is 12000 samples. Tempos under 30 count as 30, which also
    // rules out a division by zero, and the cap of 6 s keeps the target within the lines.
    return std::min (beats * 60.0 / std::max (bpm, 30.0) * rate, 6.0 * rate);
}

void Echo::Storage::prepare (double rate, int)
{
    // The 0.2 s beyond the longest target leaves room for the tape and analog modulation and for
    // the right side's extra 4 ms.
    const int slots = std::max ((int) (6.2 * rate), -4) + 8;
    line1.prepare (slots);
    line2.prepare (slots);
}

void Echo::prepare (double rate, int maxBlock)
{
    sampleRate = rate;
    smoother.prepare (rate);
    gate.prepare (rate);
    inUse = false;
    lines.prepare (rate, maxBlock);
    tail = kLongSilent;
    time = {};
    duck.setTimes (0.005, 0.25, rate);
    panCoef = 1.0 - timeCoef (0.005, rate);
    clearLines();
    hpK = rbj::highPass (kHighPass[mode], 0.6, rate);
    lpK = rbj::lowPass (kLowPass[mode], 0.6, rate);
}

void Echo::clearLines() noexcept
{
    gate.s = 0.0;
    if (lines)
    {
        lines->line1.reset();
        lines->line2.reset();
    }
    // A negative delay marks it as unset: the next active block then starts at its target instead
    // of gliding there.
    delayL = delayR = -1.0;
    duck.env = 0.0;
    pan = 0.0;
    reverse = 0.0;
    hpL.clear();
    hpR.clear();
    lpL.clear();
    lpR.clear();
}

double Echo::filtered (double v, bool right) noexcept
{
    // Each call advances the chosen side's filter state, so a side may be filtered only once per
    // sample. Modes with a single feedback path use the left side.
    return right ? lpR.process (lpK, hpR.process (hpK, v)) : lpL.process (lpK, hpL.process (hpK, v));
}

void Echo::process (float* const* ch, int numCh, int n, double amount, double beats, double bpm) noexcept
{
    const NoDenormals noDenormals;
    // The wait of 8 s is longer than the 6 s delay cap, so a repeat still travelling through a
    // line is not cut off by a quiet gap.
    if (! lines || (isIdle (amount, smoother.s) && tail > (int) (8.0 * sampleRate)))
    {
        time.advance (n);
        // By now the lines hold only a faded tail; forget it (two stores per line), so switching
        // on again starts from silence.
        if (inUse)
        {
            inUse = false;
            clearLines();
        }
        return;
    }
    if (n <= 0)
        return;

    const double target = targetDelay (beats, bpm, sampleRate);
    // The right side repeats at one and a half times the left delay: 12000 samples against 18000.
    const double targetR = mode == stereodelay ? std::min (1.5 * target, 6.0 * sampleRate) : target;
    if (delayL < 0.0)
    {
        delayL = target;
        delayR = targetR;
    }

    const double outGain = mode == stereodelay || mode == pingpong ? 0.5 : 0.6;
    const double side = mode == tapeecho ? 0.15 : 0.0;
    const bool stereo = numCh >= 2;
    auto& line1 = lines->line1;
    auto& line2 = lines->line2;
    // Reverse and rhythm reads can ask for more than a line holds (2.25 times 6 s is 13.5 s), so
    // they are limited to this.
    const int lastTap = line1.size() - 4;
    float* chL = numCh >= 1 ? ch[0] : nullptr;
    float* chR = stereo ? ch[1] : nullptr;

    for (int i = 0; i < n; ++i)
    {
        const double s = smoother.next (amount);
        const double gateIn = gate.next (amount > 0.0);
        inUse = true;
        // A new time or tempo is approached by 1/5000 of the distance per sample, about 0.1 s at
        // 48 kHz, which bends the pitch of the repeats instead of jumping.
        delayL += (target - delayL) * 0.0002;
        delayR += (targetR - delayR) * 0.0002;
        const double g = delayL;

        const double a = chL != nullptr ? (double) chL[i] : 0.0;
        const double b = chR != nullptr ? (double) chR[i] : a;
        const double x = (a + b) * 0.5;
        const double t = time.at (i, sampleRate);

        double fb;
        // The cap keeps the loop gain below 1. At full amount dub would reach 1.0 and is held at
        // 0.97, while rhythm gets 0.35 and the others 0.7.
        if (mode == dub)
            fb = std::min (0.55 * s + 0.45, 0.97);
        else if (mode == rhythm)
            fb = std::min (0.2 * s + 0.15, 0.97);
        else
            fb = std::min (0.5 * s + 0.2, 0.97);

        double h = 0.0, v = 0.0, outL = 0.0, outR = 0.0;
        switch (mode)
        {
            case stereodelay:
            {
                const double rl = line1.readDelay (std::max (g, 1.0));
                const double rr = line2.readDelay (std::max (delayR, 1.0));
                h = a * gateIn + fb * filtered (rl, false);
                v = b * gateIn + fb * filtered (rr, true);
                outL = rl;
                outR = rr;
                break;
            }
            case pingpong:
            {
                const double d = std::max (g, 1.0);
                const double r1 = line1.readDelay (d), r2 = line2.readDelay (d);
                const double f1 = filtered (r1, false), f2 = filtered (r2, true);
                h = x * gateIn + fb * f2;
                v = f1;
                outL = r1;
                outR = r2;
                break;
            }
            case revecho:
            {
                const double w = std::max (g, 64.0);
                reverse += 1.0;
                if (reverse >= w)
                    reverse -= w;
                // The read delay grows by two samples while the line moves on by one, so the grain
                // plays backwards. The sine is near zero at both ends of the grain and hides the
                // jump when the position wraps.
                const double window = std::sin (kPi * reverse / w);
                const double grain = window * line1.readDelay (std::min (2.0 * reverse + 1.0, (double) lastTap));
                const double e2 = line2.readDelay (w);
                h = x * gateIn + 0.8 * fb * e2;
                v = filtered (grain, false);
                outL = grain + 0.5 * e2;
                outR = 0.9 * grain + 0.6 * e2;
                break;
            }
            case rhythm:
            {
                auto tapAt = [&] (double d) noexcept { return line1.readDelay (std::clamp (d, 1.0, (double) lastTap)); };
                for (const auto& tap : kRhythmTaps)
                {
                    const double r = tap.gain * tapAt (tap.delay * g);
                    outL += tap.left * r;
                    outR += tap.right * r;
                }
                h = x * gateIn + fb * filtered (tapAt (std::min (3.0 * g, (double) lastTap)), false);
                break;
            }
            default: // the single-path modes: tape, pan, dub, polite, analog
            {
                // The modulation is in samples: at 48 kHz tape swings by 120 slowly and 19.2
                // quickly, analog by 72.
                double m = 0.0;
                if (mode == tapeecho)
                    m = 0.0025 * sampleRate * std::sin (kTwoPi * 0.6 * t)
                        + 0.0004 * sampleRate * std::sin (kTwoPi * 6.0 * t);
                else if (mode == analog)
                    m = 0.0015 * sampleRate * std::sin (kTwoPi * 0.9 * t);
                const double d = g + m;
                const double r = line1.readDelay (d);
                const double y = fb * filtered (r, false);
                if (mode == pandelay || mode == polite)
                    h = x * gateIn + y;
                else
                    h = x * gateIn + std::tanh (1.3 * y) / 1.3;

                if (mode == pandelay)
                {
                    // Counts whole delay times on the clock, so the place changes once per repeat.
                    // The cast goes through a signed integer so that a negative count wraps
                    // instead of being undefined.
                    const double repeat = std::floor (t * sampleRate / std::max (g, 1.0));
                    const double u = repeatPlace ((uint32_t) (int64_t) repeat);
                    pan += ((2.0 * u - 1.0) * 0.9 - pan) * panCoef;
                    // Maps -1..1 to 0..90 degrees, where the squares of cosine and sine sum to 1,
                    // so loudness holds as the place moves.
                    const double angle = (pan + 1.0) * kPi / 4.0;
                    outL = 1.15 * r * std::cos (angle);
                    outR = 1.15 * r * std::sin (angle);
                }
                else
                {
                    const double r2 = line1.readDelay (d + 0.004 * sampleRate);
                    // The feedback uses the left filters in this mode, which leaves lpR free for
                    // the output.
                    const double rl = mode == analog ? lpR.process (lpK, r) : r;
                    outL = (1.0 + side) * rl;
                    outR = (1.0 - side) * r2;
                    if (mode == polite)
                    {
                        // The dry input pushes the echo down: an envelope of 0.5 gives a gain of
                        // 1/8.
                        const double duckGain = 1.0 / (1.0 + 14.0 * duck.next (std::fabs (x)));
                        outL *= duckGain;
                        outR *= duckGain;
                    }
                }
                break;
            }
        }

        line1.write ((float) h);
        line2.write ((float) v);

        // The wet level is already full at an amount of 0.625; beyond that only the feedback
        // grows.
        const double k = std::min (1.6 * s, 1.0) * outGain;
        if (stereo)
        {
            chL[i] += (float) (k * outL);
            chR[i] += (float) (k * outR);
        }
        else if (chL != nullptr)
        {
            chL[i] += (float) (k * (outR + outL) * 0.5);
        }

        // The echo is measured before the gain k, which fades with the amount, so the count waits
        // for the lines themselves to fall quiet.
        if (amount > 0.0 || std::fabs (outL) + std::fabs (outR) > 0.00001)
            tail = 0;
        else
            countQuiet (tail);
    }
    time.advance (n);
}
} // namespace vt
