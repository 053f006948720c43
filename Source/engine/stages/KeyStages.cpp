/*
 * Ducks, gates or delays a track in place, the first two steered by a key, the song position or
 * the track itself. HatDuck and RoomGate share one pattern: a HitDetector turns the key into a
 * strength from 0 to 1, that sets a target, and a one-pole glide with separate attack and release
 * carries the gain there sample by sample. BassLock is a ring-buffer delay with a gliding
 * polarity, plus a finder: restartFinder opens a two-second listen, listen gathers windows for
 * analyseWindow, and takeFinding hands the result over once. State runs on between blocks, so
 * prepare comes first.
 */
#include "engine/stages/KeyStages.h"

#include <algorithm>
#include <cmath>

namespace vt
{
void HitDetector::prepare (double rate, double attackSeconds, double releaseSeconds) noexcept
{
    hpCoef = lowPassCoef (150.0, rate);
    env.setTimes (attackSeconds, releaseSeconds, rate);
    holdDecay = std::pow (10.0, -3.0 / 20.0 / rate); // the held peak falls 3 dB a second
    reset();
}

namespace
{
/** The backbeat duck without a key: an 80 ms decay from beats 2 and 4 of each bar (every other
    quarter note, counted from the bar's start). */
double backbeat (double position, double bpm) noexcept
{
    if (position < 0.0)
        return 0.0;
    const double beat = std::floor (position);
    // Beats count from 0, so the odd ones are beats 2 and 4. Position 1.25 at 120 bpm lies 0.125 s
    // past beat 2 and gives exp(-1.5625), about 0.21.
    if (((int64_t) beat & 1) == 0)
        return 0.0;
    const double seconds = (position - beat) * 60.0 / bpm;
    return std::exp (-seconds / 0.08);
}

inline double keyOrTrack (const float* key, float* const* ch, int numCh, int i) noexcept
{
    if (key != nullptr)
        return key[i];
    return numCh >= 2 ? 0.5 * ((double) ch[0][i] + (double) ch[1][i]) : numCh == 1 ? (double) ch[0][i] : 0.0;
}
} // namespace

//==============================================================================
void HatDuck::prepare (double rate, int) noexcept
{
    sr = rate;
    s.prepare (rate);
    hits.prepare (rate, 0.0005, 0.06);
    gain = 1.0;
    attack = timeCoef (0.001, rate);
    release = timeCoef (0.09, rate);
}

void HatDuck::process (float* const* ch, int numCh, int n, double a, const SongContext& c) noexcept
{
    const double q = c.bpm / 60.0 / sr;
    // -1 marks a song without a position and keeps the backbeat silent. A real position slightly
    // below 0 is raised to 0, so it isn't taken for that mark.
    const double p0 = c.ppq >= 0.0 ? std::max (0.0, c.ppq + c.barOffset) : -1.0;
    for (int i = 0; i < n; ++i)
    {
        // The gain must be back near unity as well, so that setting it to 1 makes no audible step.
        // The return leaves the rest of the block as it came.
        if (isIdle (a, s.s) && std::fabs (gain - 1.0) < 1e-4)
        {
            gain = 1.0;
            hits.reset();
            return;
        }
        const double sm = s.next (a);
        double duck;
        if (c.key != nullptr)
        {
            // Strengths up to 0.2 count as bleed and the square favours strong hits: 0.6 becomes
            // 0.5, then 0.25, which is 2.25 dB of duck at full amount.
            const double h = std::clamp ((hits.next (c.key[i]) - 0.2) / 0.8, 0.0, 1.0);
            duck = h * h;
        }
        else
            duck = backbeat (p0 >= 0.0 ? p0 + (double) i * q : -1.0, c.bpm);
        const double target = std::pow (10.0, -9.0 * sm * duck / 20.0);
        gain = target + (gain - target) * (target < gain ? attack : release);
        for (int k = 0; k < numCh; ++k)
            ch[k][i] = (float) ((double) ch[k][i] * gain);
    }
}

//==============================================================================
void RoomGate::prepare (double rate, int) noexcept
{
    sr = rate;
    s.prepare (rate);
    hits.prepare (rate, 0.0002, 0.03);
    gate = 1.0;
    attack = timeCoef (0.00025, rate);
    release = timeCoef (0.08, rate);
    holdLength = (int) std::lround (0.05 * rate);
    holdLeft = 0;
    lastGainDb = 0.0;
}

void RoomGate::process (float* const* ch, int numCh, int n, double a, const SongContext& c) noexcept
{
    if (n <= 0)
        return;
    if (isIdle (a, s.s))
    {
        gate = 1.0;
        holdLeft = 0;
        hits.reset();
        lastGainDb = 0.0;
        return;
    }

    double g = 1.0;
    for (int i = 0; i < n; ++i)
    {
        const double sm = s.next (a);
        // A hit opens the gate at 40 % of the key's recent loudest and holds it open.
        if (hits.next (keyOrTrack (c.key, ch, numCh, i)) > 0.4)
            holdLeft = holdLength;
        else if (holdLeft > 0)
            --holdLeft;
        const double target = holdLeft > 0 ? 1.0 : 0.0;
        gate = target + (gate - target) * (target > gate ? attack : release);
        // The amount sets the depth in dB: 0.5 gives -15 dB, a gain of about 0.178. The gate moves
        // between this floor and 1, so g stays above 0 and its logarithm below is finite.
        const double floor = std::pow (10.0, -30.0 * sm / 20.0);
        g = floor + (1.0 - floor) * gate;
        for (int k = 0; k < numCh; ++k)
            ch[k][i] = (float) ((double) ch[k][i] * g);
    }
    lastGainDb = 20.0 * std::log10 (g);
}

//==============================================================================
void BassLock::prepare (double rate, int)
{
    sr = rate;
    delaySmooth.prepare (rate);
    polarity = 1.0;
    polCoef = timeCoef (0.01, rate);

    // A power of two lets the index wrap with a mask. At 48 kHz the longest delay is 192 samples,
    // plus 4 to spare, so the ring gets 256.
    uint32_t size = 1;
    while ((double) size < kMaxSeconds * rate + 4.0)
        size <<= 1;
    for (auto& r : ring)
        r.assign (size, 0.0f);
    mask = size - 1;
    write = 0;

    decimation = std::max (1, (int) std::lround (rate / 6000.0));
    // Lags are counted in decimated samples: at 48 kHz the decimation is 8 and 4 ms become 24
    // lags. The buffers below take their sizes from this.
    maxLag = (int) std::ceil (kMaxSeconds * rate / decimation);
    lpTrack.k = lpKey.k = rbj::lowPass (200.0, 0.7, rate);
    track.assign ((size_t) (maxLag + kWindow), 0.0f);
    key.assign ((size_t) (maxLag + kWindow), 0.0f);
    hist.assign ((size_t) maxLag + 1, 0);
    histLag.assign ((size_t) maxLag + 1, 0.0);
    countdown = 0;
    done = false;
    restartFinder();
    countdown = 0; // prepared, it does not listen until asked
}

void BassLock::process (float* const* ch, int numCh, int n, double a, const SongContext& c) noexcept
{
    const int channels = std::min (numCh, 2);
    const double flipTarget = c.option ? -1.0 : 1.0;
    const double maxDelay = kMaxSeconds * sr;
    const bool resting = isIdle (a, delaySmooth.s) && polarity == 1.0 && ! c.option;

    if (resting)
    {
        if (n <= 0)
            return;
        const int length = (int) mask + 1;
        for (int k = 0; k < channels; ++k)
            writeRing (ring[k].data(), length, (int) write, ch[k], n);
        write = (write + (uint32_t) n) & mask;
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        // The ring is written at rest too, so the delay always reads the track's recent past.
        for (int k = 0; k < channels; ++k)
            ring[k][write] = ch[k][i];
        if (! resting)
        {
            // The delay may fall between samples: amount 0.5 at 48 kHz is 96 samples, and the
            // glide passes through fractions on its way there. The current sample is already in
            // the ring, so a delay of 0 can read it.
            const double d = std::clamp (delaySmooth.next (std::clamp (a, 0.0, 1.0)), 0.0, 1.0) * maxDelay;
            polarity = flipTarget + (polarity - flipTarget) * polCoef;
            // The glide creeps towards its target, while the resting test compares the polarity
            // with exactly 1.0; this snap lets that test come true.
            if (std::fabs (polarity - flipTarget) < 1e-6)
                polarity = flipTarget;
            for (int k = 0; k < channels; ++k)
                ch[k][i] = (float) (ringRead (ring[k].data(), mask, write, d) * polarity);
        }
        write = (write + 1) & mask;
    }
}

void BassLock::restartFinder() noexcept
{
    std::fill (hist.begin(), hist.end(), 0);
    std::fill (histLag.begin(), histLag.end(), 0.0);
    accPositive = accNegative = 0.0;
    countdown = (int64_t) (2.0 * sr);
    done = false;
    fill = 0;
    phase = 0;
    lpTrack.clear();
    lpKey.clear();
}

void BassLock::listen (const float* const* ch, int numCh, const float* keyIn, int n) noexcept
{
    if (countdown <= 0)
        return;
    if (keyIn == nullptr || numCh <= 0)
    {
        // Nothing to listen to: the two seconds run out without a finding.
        countdown -= std::min (countdown, (int64_t) std::max (n, 0));
        return;
    }
    for (int i = 0; i < n && countdown > 0; ++i, --countdown)
    {
        const double x = numCh >= 2 ? 0.5 * ((double) ch[0][i] + (double) ch[1][i]) : (double) ch[0][i];
        const double t = lpTrack.process (x);
        const double k = lpKey.process ((double) keyIn[i]);
        // The low-pass filters see every sample and the thinning comes after them; the other way
        // round, high frequencies would fold down into the lows being compared.
        if (++phase < decimation)
            continue;
        phase = 0;
        track[(size_t) (maxLag + fill)] = (float) t;
        key[(size_t) (maxLag + fill)] = (float) k;
        if (++fill == kWindow)
        {
            analyseWindow();
            // The window's tail is the next one's history.
            std::copy (track.end() - maxLag, track.end(), track.begin());
            std::copy (key.end() - maxLag, key.end(), key.begin());
            fill = 0;
        }
    }

    if (countdown > 0)
        return;

    // Done listening: the lag most windows agreed on, refined by their own estimates.
    int total = 0, best = 0;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        total += hist[(size_t) lag];
        if (hist[(size_t) lag] > hist[(size_t) best])
            best = lag;
    }
    // At 48 kHz two seconds hold 11 full windows, and at least three must have matched before a
    // result is offered. On a tie the loop above keeps the shorter lag.
    if (total >= 3 && hist[(size_t) best] > 0)
    {
        const double lag = histLag[(size_t) best] / hist[(size_t) best];
        // Turns the lag back into the amount: lag 12 at decimation 8 is 96 samples, and 96 of 192
        // gives 0.5. The flip below weighs all accepted windows, not just those at the winning
        // lag.
        found.value = (float) std::clamp (lag * decimation / (kMaxSeconds * sr), 0.0, 1.0);
        found.flip = accNegative > accPositive;
        done = true;
    }
}

void BassLock::analyseWindow() noexcept
{
    // corr(lag) = sum key[i] track[i - lag]: the key matches the track delayed by lag.
    const float* k = key.data() + maxLag;
    // Both pointers skip the history, so t[i - lag] may reach back as far as t[-maxLag] and still
    // lie inside the vector.
    const float* t = track.data() + maxLag;
    double ek = 0.0, et = 0.0;
    for (int i = 0; i < kWindow; ++i)
    {
        ek += (double) k[i] * k[i];
        et += (double) t[i] * t[i];
    }
    if (ek < 1e-6 || et < 1e-6)
        return; // one of the two has no low end in this window

    std::array<double, 256> corr {};
    const int lags = std::min (maxLag, (int) corr.size() - 1);
    int best = 0;
    for (int lag = 0; lag <= lags; ++lag)
    {
        double sum = 0.0;
        for (int i = 0; i < kWindow; ++i)
            sum += (double) k[i] * (double) t[i - lag];
        corr[(size_t) lag] = sum;
        // Compared by magnitude, so a match with inverted polarity wins as well; its sign is kept
        // for the flip.
        if (std::fabs (sum) > std::fabs (corr[(size_t) best]))
            best = lag;
    }
    const double c = corr[(size_t) best];
    if (std::fabs (c) < 0.3 * std::sqrt (ek * et))
        return; // the two do not play the same line here

    double refined = best;
    if (best > 0 && best < lags)
    {
        // A parabola through the peak and its neighbours finds the fraction of a lag: heights 0.8,
        // 1.0 and 0.9 move it by +0.17. A peak at either end lacks a neighbour and stays whole.
        const double y0 = std::fabs (corr[(size_t) best - 1]), y1 = std::fabs (c), y2 = std::fabs (corr[(size_t) best + 1]);
        const double den = y0 - 2.0 * y1 + y2;
        if (den < 0.0)
            refined += std::clamp (0.5 * (y0 - y2) / den, -0.5, 0.5);
    }
    ++hist[(size_t) best];
    histLag[(size_t) best] += refined;
    (c >= 0.0 ? accPositive : accNegative) += std::fabs (c);
}

bool BassLock::takeFinding (Finding& f) noexcept
{
    if (! done)
        return false;
    done = false;
    f = found;
    return true;
}
} // namespace vt
