#include "engine/stages/TimeStages.h"

namespace vt
{
namespace
{
/** Samples per beat, at a tempo no host value can make zero or negative. */
double samplesPerBeat (double bpm, double rate) noexcept
{
    return 60.0 / std::clamp (bpm, 30.0, 300.0) * rate;
}

/** 0 at x <= 0, 1 at x >= 1, a raised cosine between. */
double smoothStep (double x) noexcept
{
    return x <= 0.0 ? 0.0 : x >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos (kPi * x);
}

/** Off and faded: the dark filter forgotten, the ring recording, the clock moving on. Answers
    whether the stage rests. */
bool restIfIdle (double a, const AmountSmoother& smooth, double (&dark)[2], StageRing& ring, SongClock& clock,
                 float* const* ch, int numCh, int n) noexcept
{
    if (! isIdle (a, smooth.s))
        return false;
    dark[0] = dark[1] = 0.0;
    ring.record (ch, numCh, n);
    clock.end (n);
    return true;
}

double positive (double beats) noexcept
{
    return beats > 0.0 ? beats : 1.0;
}
} // namespace

//==============================================================================
void Autopan::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    smooth.prepare (rate);
    clock = fromClock = {};
    beatsNow = -1.0;
    toNew.prepare (rate);
    toNew.s = 1.0;
}

void Autopan::process (float* const* ch, int numCh, int n, double a, double beats, double bpm, double ppq) noexcept
{
    if (beats != beatsNow)
    {
        if (beatsNow > 0.0 && ! isIdle (a, smooth.s))
        {
            fromClock = clock;
            beatsFrom = beatsNow;
            toNew.s = 0.0;
        }
        beatsNow = beats;
    }
    clock.begin (ppq, beats, bpm, 0.25, rate);
    const bool crossing = toNew.s < 1.0;
    if (crossing)
        fromClock.begin (ppq, beatsFrom, bpm, 0.25, rate);
    if (numCh >= 2 && ! isIdle (a, smooth.s))
        for (int i = 0; i < n; ++i)
        {
            const double s = smooth.next (a);
            double swing = std::sin (kTwoPi * clock.cycleAt (i));
            if (crossing)
            {
                const double t = toNew.next (true);
                swing = std::sin (kTwoPi * fromClock.cycleAt (i)) * (1.0 - t) + swing * t;
            }
            const double pan = s * swing;
            const double angle = kPi / 4.0 * (1.0 + pan);
            ch[0][i] = (float) ((double) ch[0][i] * std::cos (angle) * 1.4142135623730951);
            ch[1][i] = (float) ((double) ch[1][i] * std::sin (angle) * 1.4142135623730951);
        }
    else if (crossing)
        toNew.s = 1.0;
    clock.end (n);
    if (crossing)
        fromClock.end (n);
}

//==============================================================================
void Slider::prepare (double sampleRate, int)
{
    rate = sampleRate;
    smooth.prepare (rate);
    fast.setTimes (0.0005, 0.03, rate);
    slow.setTimes (0.02, 0.03, rate);
    ring.prepare (4.0 * kMaxLagSeconds + 0.005, rate);
    clear();
}

void Slider::clear() noexcept
{
    fast.env = slow.env = 0.0;
    lag = 0.0;
    glide = 1.0;
    hold = 0.0;
}

void Slider::process (float* const* ch, int numCh, int n, double a) noexcept
{
    numCh = std::clamp (numCh, 0, 2);
    if (isIdle (a, smooth.s) && lag <= 0.0)
    {
        clear();
        ring.record (ch, numCh, n);
        return;
    }

    // Off, the lag sinks faster (a third of a semitone sharp at most) so the stage can go idle
    // with the track on time, never by a jump.
    const double glideStep = 1.0 / (kGlideSeconds * rate), rearm = 0.05 * rate;
    const double longest = 3.0 * kMaxLagSeconds * rate, sink = a > 0.0 ? 0.003 : 0.02; // samples of lag per sample
    for (int i = 0; i < n; ++i)
    {
        const double s = smooth.next (a);
        double level = 0.0;
        for (int c = 0; c < numCh; ++c)
            level = std::fmax (level, std::fabs ((double) ch[c][i]));
        const double f = fast.next (level), sl = slow.next (level);
        if (hold > 0.0)
            hold -= 1.0;
        else if (f > 2.0 * sl + 1e-4)
        {
            glide = 0.0; // a note starts: the glide begins
            hold = rearm;
        }

        // The lag grows along 1 - (1 - u)^2 over the glide (the pitch rises from 1 - 2 x lag /
        // glide to 1); afterwards it sinks back towards 0.
        if (glide < 1.0)
        {
            const double rise = 2.0 * (1.0 - glide) * glideStep * s * kMaxLagSeconds * rate;
            lag = std::fmin (longest, lag + rise);
            glide += glideStep;
        }
        else
            lag = std::fmax (0.0, lag - sink);

        for (int c = 0; c < numCh; ++c)
        {
            ring.push (c, ch[c][i]);
            ch[c][i] = (float) ring.read (c, lag);
        }
        ring.advance();
    }
}

//==============================================================================
double Escalator::bandHz (int k, double barPosition, bool down) noexcept
{
    double q = frac (barPosition + 0.5 * k);
    if (down)
        q = 1.0 - q;
    return 150.0 * std::pow (2.0, 5.0 * q);
}

double Escalator::bandHz (int k, double barPosition, double down) noexcept
{
    if (down <= 0.0 || down >= 1.0)
        return bandHz (k, barPosition, down >= 1.0);
    const double q = frac (barPosition + 0.5 * k);
    return 150.0 * std::pow (2.0, 5.0 * (q + (1.0 - 2.0 * q) * down));
}

void Escalator::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
    falling.prepare (rate);
    clock = {};
    counter = 0;
    for (auto& c : svf)
        c[0].clear(), c[1].clear();
}

void Escalator::process (float* const* ch, int numCh, int n, double a, bool down, double barBeats, double bpm,
                         double ppq) noexcept
{
    numCh = std::clamp (numCh, 0, 2);
    clock.begin (ppq, positive (barBeats), bpm, 0.25, rate);
    const auto clear = [&] {
        counter = 0;
        for (auto& c : svf)
            c[0].clear(), c[1].clear();
    };
    const bool fresh = ! frame.dirty;
    if (beginGlidingStage (frame, a, clear))
    {
        if (fresh)
            falling.s = down ? 1.0 : 0.0; // out of rest the bands start where they go
        for (int i = 0; i < n; ++i)
        {
            const double h = frame.nextHeld();
            const double s = frame.nextSwitched (a);
            const double d = falling.next (down);
            if ((counter++ & 15) == 0)
                for (int k = 0; k < 2; ++k)
                {
                    const double p = clock.cycleAt (i);
                    coefs[k] = TptSvf::Coefs::make (bandHz (k, p, d), 3.0, rate, 0.45);
                    const double w = std::sin (kPi * frac (p + 0.5 * k));
                    weights[k] = w * w;
                }
            for (int c = 0; c < numCh; ++c)
            {
                const double x = ch[c][i];
                double bands = 0.0;
                for (int k = 0; k < 2; ++k)
                    bands += weights[k] * svf[k][c].process (coefs[k], x).band * coefs[k].k;
                ch[c][i] = (float) blend (x, (1.0 - 0.5 * h) * x + 2.0 * h * bands, s);
            }
        }
    }
    clock.end (n);
}

//==============================================================================
RunningWild::Move RunningWild::moveOf (int64_t step) noexcept
{
    if (step % 16 == 0)
        return pass; // the downbeat always stands
    const double r = stepRandom (step, 0x5157u);
    return r < 0.15 ? mute : r < 0.3 ? repeat : r < 0.42 ? reverse : r < 0.55 ? dark : pass;
}

void RunningWild::prepare (double sampleRate, int maxBlock)
{
    recorded = {};
    rate = sampleRate;
    smooth.prepare (rate);
    clock = {};
    darkCoef = lowPassCoef (700.0, rate);
    darkState[0] = darkState[1] = 0.0;
    tape.prepare (rate, maxBlock);
}

void RunningWild::process (float* const* ch, int numCh, int n, double a, double bpm, double ppq) noexcept
{
    numCh = std::clamp (numCh, 0, 2);
    clock.begin (ppq, bpm, rate);
    if (! tape)
        return clock.end (n); // at rest, as with its ride off
    auto& ring = tape->ring;
    const double stepSamples = samplesPerBeat (bpm, rate) / 4.0;
    // It reads back up to two steps: a fresh ring comes in once it holds them.
    recorded.begin (tape.get());
    const int quiet = recorded.wait (2.0 * stepSamples + 2.0, n);
    recorded.add (n);
    if (restIfIdle (a, smooth, darkState, ring, clock, ch, numCh, n))
        return;

    const double fade = std::fmin (0.25, 0.002 * rate / stepSamples); // 2 ms, as a share of the step
    for (int i = 0; i < n; ++i)
    {
        const double s = smooth.next (i < quiet ? 0.0 : a);
        const double steps = std::fmax (0.0, clock.at (i)) * 4.0;
        const auto k = (int64_t) steps;
        const double u = steps - (double) k;
        const Move now = moveOf (k), next = moveOf (k + 1);
        // The move of the next step fades in over the last 2 ms of this one.
        const double w = smoothStep ((u - (1.0 - fade)) / fade);

        for (int c = 0; c < numCh; ++c)
        {
            const double x = ch[c][i];
            ring.push (c, ch[c][i]);
            darkState[c] = x + (darkState[c] - x) * darkCoef;
            const auto sound = [&] (Move m, double at) {
                switch (m)
                {
                    case mute: return 0.0;
                    case repeat: return ring.read (c, stepSamples);
                    case reverse:
                        return ring.read (c, 2.0 * std::fmax (0.0, at) * stepSamples + 1.0); // from the step before's end
                    case dark: return darkState[c];
                    case pass: break;
                }
                return x;
            };
            double y = sound (now, u);
            if (w > 0.0)
                y = blend (y, sound (next, u - 1.0), w);
            ch[c][i] = (float) blend (x, y, s);
        }
        ring.advance();
    }
    clock.end (n);
}

//==============================================================================
void Swinger::prepare (double sampleRate, int maxBlock)
{
    recorded = {};
    rate = sampleRate;
    engage.prepare (rate);
    lag.prepare (rate);
    toNew.prepare (rate);
    toNew.s = 1.0;
    gridNow = -1.0;
    held = 0.0;
    fromRest = true;
    clock = {};
    tape.prepare (rate, maxBlock);
}

void Swinger::process (float* const* ch, int numCh, int n, double a, double gridBeats, double bpm, double ppq) noexcept
{
    numCh = std::clamp (numCh, 0, 2);
    clock.begin (ppq, bpm, rate);
    const double grid = positive (gridBeats);
    if (! tape)
        return clock.end (n); // at rest, as with its ride off
    auto& ring = tape->ring;
    // It reads back up to a third of a step: a fresh ring comes in once it holds that.
    recorded.begin (tape.get());
    const int quiet = recorded.wait (std::fmax (held, a) / 3.0 * samplesPerBeat (bpm, rate) * grid + 2.0, n);
    recorded.add (n);
    if (isIdle (a, engage.s))
    {
        fromRest = true;
        gridNow = grid;
        toNew.s = 1.0;
        ring.record (ch, numCh, n);
        clock.end (n);
        return;
    }

    const double beat = samplesPerBeat (bpm, rate), stepSamples = beat * grid;
    if (a > 0.0)
        held = a;
    const double lagTarget = held / 3.0 * stepSamples;
    if (fromRest)
        lag.s = lagTarget; // out of rest the copy starts at its lag (the fade is at 0)
    else if (grid != gridNow)
    {
        gridFrom = gridNow;
        lagFrom = lag.s;
        lag.s = lagTarget;
        toNew.s = 0.0;
    }
    fromRest = false;
    gridNow = grid;

    // The late copy is heard on the odd steps; the switch is made in the 3 ms before each line.
    const auto fadeOn = [&] (double onGrid) {
        return std::fmin (0.25, 0.003 * rate / (beat * onGrid));
    }; // 3 ms, as a share of the step
    const double fadeNow = fadeOn (grid), fadeFrom = fadeOn (gridFrom);
    const auto lateShare = [&] (double onGrid, double fade, int i) {
        const double steps = std::fmax (0.0, clock.at (i)) / onGrid;
        const auto k = (int64_t) steps;
        const double ramp = smoothStep ((steps - (double) k - (1.0 - fade)) / fade);
        return (k & 1) != 0 ? 1.0 - ramp : ramp;
    };
    for (int i = 0; i < n; ++i)
    {
        const double f = engage.next (i >= quiet && a > 0.0);
        const double d = lag.next (lagTarget);
        const double w = lateShare (grid, fadeNow, i) * f;
        const double t = toNew.next (true);
        const double wFrom = t < 1.0 ? lateShare (gridFrom, fadeFrom, i) * f : 0.0;
        for (int c = 0; c < numCh; ++c)
        {
            const double x = ch[c][i];
            ring.push (c, ch[c][i]);
            double y = blend (x, ring.read (c, d), w);
            if (t < 1.0)
                y = blend (blend (x, ring.read (c, lagFrom), wFrom), y, t);
            ch[c][i] = (float) y;
        }
        ring.advance();
    }
    clock.end (n);
}

//==============================================================================
void Riser::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
    clock = {};
    envRelease = timeCoef (0.3, rate);
    clear();
}

void Riser::clear() noexcept
{
    svf[0].clear();
    svf[1].clear();
    noise.state = 0x2545F491u;
    env = 0.0;
    counter = 0;
}

void Riser::process (float* const* ch, int numCh, int n, double a, double barBeats, double bpm, double ppq) noexcept
{
    numCh = std::clamp (numCh, 0, 2);
    clock.begin (ppq, positive (barBeats), bpm, 0.25, rate);
    if (beginGlidingStage (frame, a, [&] { clear(); }))
    {
        // Everything drops back over the last 3 ms before the bar line, so the bar hits full
        // without a step (dropped at the line itself, the filter and the level jumped there).
        const double fall = std::fmin (0.25, 0.003 * rate / (positive (barBeats) * samplesPerBeat (bpm, rate)));
        for (int i = 0; i < n; ++i)
        {
            const double h = frame.nextHeld();
            const double s = frame.nextSwitched (a);
            const double q = clock.cycleAt (i);
            const bool falling = q > 1.0 - fall;
            const double p = falling ? (1.0 - fall) * (1.0 - smoothStep ((q - (1.0 - fall)) / fall)) : q;
            // The filter follows the bar every 16 samples, and every sample while it falls.
            if ((counter++ & 15) == 0 || falling || q < position)
                coefs = TptSvf::Coefs::make (20.0 * std::pow (90.0, h * p * p), 0.8, rate, 0.45);
            position = q;
            double level = 0.0;
            for (int c = 0; c < numCh; ++c)
                level = std::fmax (level, std::fabs ((double) ch[c][i]));
            env = std::fmax (level, env * envRelease);
            const double swell = 0.3 * h * p * p * p * env * noise.bipolar();
            const double gain = 1.0 + 0.6 * h * p * p;
            for (int c = 0; c < numCh; ++c)
            {
                const double x = ch[c][i];
                ch[c][i] = (float) blend (x, svf[c].process (coefs, x).high * gain + swell, s);
            }
        }
    }
    clock.end (n);
}

//==============================================================================
void TimeMachine::prepare (double sampleRate, int maxBlock)
{
    recorded = {};
    rate = sampleRate;
    smooth.prepare (rate);
    lagCoef = timeCoef (0.05, rate);
    active = false;
    lag = 0.0;
    toNew.prepare (rate);
    toNew.s = 1.0;
    tape.prepare (rate, maxBlock);
}

void TimeMachine::process (float* const* ch, int numCh, int n, double a, double gridBeats, double bpm, double) noexcept
{
    // The lag is a whole grid step of the current tempo, so the part stays on the grid wherever
    // the song stands; a tempo change glides it over 50 ms.
    numCh = std::clamp (numCh, 0, 2);
    if (! tape)
    {
        active = false; // at rest, as with its ride off
        return;
    }
    auto& ring = tape->ring;
    const double target = std::fmin (ring.longest(), samplesPerBeat (bpm, rate) * positive (gridBeats));
    // A fresh ring comes in once it holds a step.
    recorded.begin (tape.get());
    const int quiet = recorded.wait (target + 2.0, n);
    recorded.add (n);
    if (isIdle (a, smooth.s))
    {
        active = false;
        ring.record (ch, numCh, n);
        return;
    }
    if (! active)
    {
        lag = target;
        toNew.s = 1.0;
    }
    else if (std::fabs (target - lag) > 0.01 * target)
    {
        lagFrom = lag;
        lag = target;
        toNew.s = 0.0;
    }
    active = true;

    for (int i = 0; i < n; ++i)
    {
        const double s = smooth.next (i < quiet ? 0.0 : a);
        lag = target + (lag - target) * lagCoef;
        const double t = toNew.s < 1.0 ? toNew.next (true) : 1.0;
        const double dry = std::fmin (1.0, 2.0 - 2.0 * s), late = std::fmin (1.0, 2.0 * s);
        for (int c = 0; c < numCh; ++c)
        {
            ring.push (c, ch[c][i]);
            double copy = ring.read (c, lag);
            if (t < 1.0)
                copy = blend (ring.read (c, lagFrom), copy, t);
            ch[c][i] = (float) (dry * (double) ch[c][i] + late * copy);
        }
        ring.advance();
    }
}

//==============================================================================
void InsideOut::prepare (double sampleRate, int)
{
    rate = sampleRate;
    smooth.prepare (rate);
    ring.prepare (0.003, rate);
    flipped.prepare (rate);
    lag.prepare (rate);
    resting = true;
}

void InsideOut::process (float* const* ch, int numCh, int n, double a, bool flip, double distance) noexcept
{
    if (numCh < 2)
        return;
    if (isIdle (a, smooth.s))
    {
        // Resting, it only records the mid.
        const float* l = ch[0];
        const float* r = ch[1];
        ring.write = (uint32_t) writeRingBy (ring.ring[0].data(), (int) ring.mask + 1, (int) ring.write, n,
                                             [l, r] (int i) { return (float) (0.5 * ((double) l[i] + (double) r[i])); });
        resting = true;
        return;
    }
    const double lagTarget = (0.1 + 2.4 * std::clamp (distance, 0.0, 1.0)) * 0.001 * rate;
    if (resting)
    {
        // Out of rest it starts as it is set (the fade is at 0).
        flipped.s = flip ? 1.0 : 0.0;
        lag.s = lagTarget;
        resting = false;
    }
    const bool gliding = flipped.s != (flip ? 1.0 : 0.0) || lag.s != lagTarget;
    for (int i = 0; i < n; ++i)
    {
        const double l = ch[0][i], r = ch[1][i];
        const double mid = 0.5 * (l + r), side = 0.5 * (l - r);
        ring.push (0, (float) mid);
        if (isIdle (a, smooth.s))
        {
            ring.advance();
            continue;
        }
        const double s = smooth.next (a);
        const double f = gliding ? flipped.next (flip) : flipped.s;
        const double late = ring.read (0, gliding ? lag.next (lagTarget) : lagTarget);
        ring.advance();
        double m = mid, sd = side + 0.7 * late;
        if (f >= 1.0)
            m = side, sd = late;
        else if (f > 0.0)
            m = blend (mid, side, f), sd = blend (sd, late, f);
        ch[0][i] = (float) blend (l, m + sd, s);
        ch[1][i] = (float) blend (r, m - sd, s);
    }
}

//==============================================================================
void Backwards::prepare (double sampleRate, int maxBlock)
{
    recorded = {};
    rate = sampleRate;
    smooth.prepare (rate);
    clock = {};
    darkCoef = lowPassCoef (3500.0, rate);
    darkState[0] = darkState[1] = 0.0;
    dark.prepare (rate);
    tape.prepare (rate, maxBlock);
}

void Backwards::process (float* const* ch, int numCh, int n, double a, double sliceBeats, bool darker, double bpm,
                         double ppq) noexcept
{
    numCh = std::clamp (numCh, 0, 2);
    clock.begin (ppq, bpm, rate);
    if (! tape)
        return clock.end (n); // at rest, as with its ride off
    auto& ring = tape->ring;
    // It reads back the slice before, from the position in this one: a fresh ring comes in once
    // it holds what the rest of the slice reads.
    recorded.begin (tape.get());
    if (recorded.samples == 0)
        heard = false;
    const int64_t before = recorded.samples;
    recorded.add (n);
    if (restIfIdle (a, smooth, darkState, ring, clock, ch, numCh, n))
    {
        dark.s = darker ? 1.0 : 0.0;
        return;
    }

    const double slice = positive (sliceBeats);
    const double sliceSamples = samplesPerBeat (bpm, rate) * slice;
    const double fade = 0.002 * rate;
    for (int i = 0; i < n; ++i)
    {
        const double at = frac (std::fmax (0.0, clock.at (i)) / slice) * sliceSamples; // samples into the slice
        heard = heard || (double) (before + i) + 1.0 >= sliceSamples + at;
        const double s = smooth.next (heard ? a : 0.0);
        // At `at` samples into a slice the slice before is read `at` samples before its end.
        const double edge = smoothStep (std::fmin (at, sliceSamples - at) / fade);
        const double d = dark.next (darker);
        for (int c = 0; c < numCh; ++c)
        {
            const double x = ch[c][i];
            ring.push (c, ch[c][i]);
            double rev = ring.read (c, 2.0 * at);
            // The darkening filter runs whether it is heard or not, so it comes in on the sound.
            darkState[c] = rev + (darkState[c] - rev) * darkCoef;
            if (d >= 1.0)
                rev = darkState[c];
            else if (d > 0.0)
                rev = blend (rev, darkState[c], d);
            ch[c][i] = (float) blend (x, rev * edge, s);
        }
        ring.advance();
    }
    clock.end (n);
}
} // namespace vt
