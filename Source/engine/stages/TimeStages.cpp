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
    clock = {};
}

void Autopan::process (float* const* ch, int numCh, int n, double a, double beats, double bpm, double ppq) noexcept
{
    clock.begin (ppq, beats, bpm, 0.25, rate);
    if (numCh >= 2 && ! isIdle (a, smooth.s))
        for (int i = 0; i < n; ++i)
        {
            const double s = smooth.next (a);
            const double pan = s * std::sin (kTwoPi * clock.cycleAt (i));
            const double angle = kPi / 4.0 * (1.0 + pan);
            ch[0][i] = (float) ((double) ch[0][i] * std::cos (angle) * 1.4142135623730951);
            ch[1][i] = (float) ((double) ch[1][i] * std::sin (angle) * 1.4142135623730951);
        }
    clock.end (n);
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

void Escalator::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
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
    if (beginStage (frame, a, clear, [] (double) {}))
        for (int i = 0; i < n; ++i)
        {
            const double h = frame.held;
            const double s = frame.nextSwitched (a);
            if ((counter++ & 15) == 0)
                for (int k = 0; k < 2; ++k)
                {
                    const double p = clock.cycleAt (i);
                    coefs[k] = TptSvf::Coefs::make (bandHz (k, p, down), 3.0, rate, 0.45);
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
    if (restIfIdle (a, smooth, darkState, ring, clock, ch, numCh, n))
        return;

    const double stepSamples = samplesPerBeat (bpm, rate) / 4.0;
    const double fade = std::fmin (0.25, 0.002 * rate / stepSamples); // 2 ms, as a share of the step
    for (int i = 0; i < n; ++i)
    {
        const double s = smooth.next (a);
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
    rate = sampleRate;
    smooth.prepare (rate);
    clock = {};
    tape.prepare (rate, maxBlock);
}

void Swinger::process (float* const* ch, int numCh, int n, double a, double gridBeats, double bpm, double ppq) noexcept
{
    numCh = std::clamp (numCh, 0, 2);
    clock.begin (ppq, bpm, rate);
    if (! tape)
        return clock.end (n); // at rest, as with its ride off
    auto& ring = tape->ring;
    if (isIdle (a, smooth.s))
    {
        ring.record (ch, numCh, n);
        clock.end (n);
        return;
    }

    const double grid = positive (gridBeats);
    const double stepSamples = samplesPerBeat (bpm, rate) * grid;
    const double fade = std::fmin (0.25, 0.003 * rate / stepSamples); // 3 ms, as a share of the step
    for (int i = 0; i < n; ++i)
    {
        const double s = smooth.next (a);
        const double steps = std::fmax (0.0, clock.at (i)) / grid;
        const auto k = (int64_t) steps;
        const double u = steps - (double) k;
        // The late copy is heard on the odd steps; the switch is made in the 3 ms before each line.
        const double ramp = smoothStep ((u - (1.0 - fade)) / fade);
        const double w = (k & 1) != 0 ? 1.0 - ramp : ramp;
        const double lag = s / 3.0 * stepSamples;
        for (int c = 0; c < numCh; ++c)
        {
            const double x = ch[c][i];
            ring.push (c, ch[c][i]);
            ch[c][i] = (float) blend (x, ring.read (c, lag), w);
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
    if (beginStage (
            frame, a, [&] { clear(); }, [] (double) {}))
        for (int i = 0; i < n; ++i)
        {
            const double h = frame.held;
            const double s = frame.nextSwitched (a);
            const double p = clock.cycleAt (i);
            // The filter follows the bar every 16 samples, and at once when the bar line passes.
            if ((counter++ & 15) == 0 || p < position)
                coefs = TptSvf::Coefs::make (20.0 * std::pow (90.0, h * p * p), 0.8, rate, 0.45);
            position = p;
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
    clock.end (n);
}

//==============================================================================
void TimeMachine::prepare (double sampleRate, int maxBlock)
{
    rate = sampleRate;
    smooth.prepare (rate);
    lagCoef = timeCoef (0.05, rate);
    active = false;
    lag = 0.0;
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
    if (isIdle (a, smooth.s))
    {
        active = false;
        ring.record (ch, numCh, n);
        return;
    }
    if (! active)
        lag = target;
    active = true;

    for (int i = 0; i < n; ++i)
    {
        const double s = smooth.next (a);
        lag = target + (lag - target) * lagCoef;
        const double dry = std::fmin (1.0, 2.0 - 2.0 * s), late = std::fmin (1.0, 2.0 * s);
        for (int c = 0; c < numCh; ++c)
        {
            ring.push (c, ch[c][i]);
            ch[c][i] = (float) (dry * (double) ch[c][i] + late * ring.read (c, lag));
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
        return;
    }
    const double lag = (0.1 + 2.4 * std::clamp (distance, 0.0, 1.0)) * 0.001 * rate;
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
        const double late = ring.read (0, lag);
        ring.advance();
        const double m = flip ? side : mid;
        const double sd = flip ? late : side + 0.7 * late;
        ch[0][i] = (float) blend (l, m + sd, s);
        ch[1][i] = (float) blend (r, m - sd, s);
    }
}

//==============================================================================
void Backwards::prepare (double sampleRate, int maxBlock)
{
    rate = sampleRate;
    smooth.prepare (rate);
    clock = {};
    darkCoef = lowPassCoef (3500.0, rate);
    darkState[0] = darkState[1] = 0.0;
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
    if (restIfIdle (a, smooth, darkState, ring, clock, ch, numCh, n))
        return;

    const double slice = positive (sliceBeats);
    const double sliceSamples = samplesPerBeat (bpm, rate) * slice;
    const double fade = 0.002 * rate;
    for (int i = 0; i < n; ++i)
    {
        const double s = smooth.next (a);
        const double at = frac (std::fmax (0.0, clock.at (i)) / slice) * sliceSamples; // samples into the slice
        // At `at` samples into a slice the slice before is read `at` samples before its end.
        const double edge = smoothStep (std::fmin (at, sliceSamples - at) / fade);
        for (int c = 0; c < numCh; ++c)
        {
            const double x = ch[c][i];
            ring.push (c, ch[c][i]);
            double rev = ring.read (c, 2.0 * at);
            if (darker)
                rev = darkState[c] = rev + (darkState[c] - rev) * darkCoef;
            ch[c][i] = (float) blend (x, rev * edge, s);
        }
        ring.advance();
    }
    clock.end (n);
}
} // namespace vt
