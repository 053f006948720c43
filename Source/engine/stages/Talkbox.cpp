/*
 * Vocodes a chord with the voice, in place and sample by sample. A low-passed mono copy goes into
 * a ring at a quarter of the rate; the pitch measured there picks the chord, four saws play it,
 * and paired filters give each band of the saws the level of the same band in the voice. Two
 * running powers then set the matching gain. prepare has to run before process, as it sizes the
 * buffer the pitch detector works in and sets the filter coefficients.
 */
#include "engine/stages/Talkbox.h"

#include <algorithm>
#include <cmath>

namespace vt
{
void Talkbox::prepare (double sr, int)
{
    sampleRate = sr;
    smoothed.prepare (sr);
    hasRun = false;

    inputLowPass = rbj::lowPass (std::min (0.1 * sr, 2400.0), 0.7, sr);
    lp1.clear();
    lp2.clear();
    decimation = 0;
    ring.assign (PitchTracker::kRingSize, 0.0f);
    write = 0;
    peak = 0.0;
    hop = 0;

    rate = sr / 4.0;
    // Lags count decimated samples: at 48 kHz the rate is 12000, so 184 down to 11 covers about 65
    // to 1050 Hz. The cap of 300 raises the lowest pitch at high sample rates.
    maxLag = std::min ((int) (rate / 65.0), 300);
    minLag = std::max (2, (int) (rate / 1050.0));
    diff.assign ((size_t) maxLag + 2, 0.0);
    pitch = 0.0;

    // Zero marks a voice that has no pitch yet, so updateChord sets it at once instead of gliding
    // up from 0 Hz.
    freq.fill (0.0);
    phase = { 0.0, 0.25, 0.5, 0.75 };

    for (int k = 0; k < kBands; ++k)
    {
        auto& b = bands[(size_t) k];
        // Centres are spaced evenly in pitch from 160 Hz (k = 0) to 6400 Hz (k = 15).
        const double fk = 160.0 * std::pow (40.0, (double) k / 15.0);
        const double g = std::tan (kPi * std::min (0.45 * sr, fk) / sr);
        const double damping = 1.0 / 6.0;
        b.a1 = 1.0 / (1.0 + g * (g + damping));
        b.a2 = g * b.a1;
        b.a3 = g * b.a2;
        b.voice = {};
        b.carrier = {};
        b.env = 0.0;
    }
    attack = timeCoef (0.003, sr);
    release = timeCoef (0.03, sr);

    sibilance.k = rbj::highPass (5500.0, 0.7, sr);
    sibilance.clear();

    voicePower = outPower = 0.0;
    powerStep = 1.0 - std::exp (-1.0 / (0.3 * sr));
    gain = 1.0;
    gainStep = 1.0 - std::exp (-1.0 / (0.06 * sr));
}

std::array<int, Talkbox::kVoices> Talkbox::chordNotes (int degree, int key) noexcept
{
    const auto& s = scaleSteps::of (key);
    const int r = keyRoot (key);
    const int d = wrapIndex (degree, 7);
    // A third or fifth that runs past the seventh degree goes up an octave to stay above the root:
    // for d = 5 the third is s[0] + 12.
    return { r + s[(size_t) d] + 36, r + s[(size_t) ((d + 2) % 7)] + 48 + (d + 2 >= 7 ? 12 : 0),
             r + s[(size_t) ((d + 4) % 7)] + 48 + (d + 4 >= 7 ? 12 : 0), r + s[(size_t) d] + 60 };
}

void Talkbox::updateChord (int key) noexcept
{
    // With no pitch found, the chord rests on the first degree.
    int degree = 0;
    if (pitch > 0.0)
        degree = nearestInKey (12.0 * std::log2 (pitch / 440.0) + 69.0, key).degree;
    const auto notes = chordNotes (degree, key);
    for (int j = 0; j < kVoices; ++j)
    {
        const double target = 440.0 * std::pow (2.0, ((double) notes[(size_t) j] - 69.0) / 12.0);
        auto& f = freq[(size_t) j];
        // Each call covers a fifth of the way left: from 200 towards 300 Hz it gives 220, then
        // 236.
        f = f == 0.0 ? target : f + (target - f) * 0.2;
    }
}

void Talkbox::clearAnalysis() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    pitch = 0.0;
    peak = 0.0;
    voicePower = outPower = 0.0;
    gain = 1.0;
}

void Talkbox::process (float* const* ch, int numCh, int n, double amount, int key) noexcept
{
    if (isIdle (amount, smoothed.s))
    {
        // Clears once on entering rest, not in every idle block.
        if (hasRun)
        {
            hasRun = false;
            clearAnalysis();
        }
        return;
    }

    // Wrapping by mask needs a ring size that is a power of two.
    constexpr int mask = PitchTracker::kRingSize - 1;
    if (! hasRun)
        listened = 0;
    const int learned = (int) (0.3 * sampleRate);
    for (int i = 0; i < n; ++i)
    {
        const double s = smoothed.next (amount);
        const double x0 = numCh >= 1 ? (double) ch[0][i] : 0.0;
        const double v = numCh >= 2 ? (x0 + (double) ch[1][i]) * 0.5 : x0;
        const double u = lp2.process (inputLowPass, lp1.process (inputLowPass, v));

        if (decimation == 3)
        {
            decimation = 0;
            ring[(size_t) write] = (float) u;
            const int newest = write;
            write = (write + 1) & mask;
            peak = std::max (0.999 * peak, std::abs (u));
            if (++hop >= 64)
            {
                hop = 0;
                pitch = detectPeriodPitch (ring.data(), newest, maxLag, minLag, rate, diff.data());
            }
        }
        else
            ++decimation;

        if ((i & 63) == 0)
            updateChord (key);

        double carrier = 0.0;
        for (int j = 0; j < kVoices; ++j)
        {
            const double dt = freq[(size_t) j] * kDetune[(size_t) j] / sampleRate;
            double& t = phase[(size_t) j];
            t += dt;
            if (t >= 1.0)
                t -= 1.0;
            double saw = 2.0 * t - 1.0;
            // Rounds the saw's jump over one sample on either side of the wrap: at t = 0 the
            // correction turns -1 into 0, and at t = dt it has faded to nothing.
            if (dt > 0.0 && t < dt)
            {
                const double x = t / dt;
                saw -= 2.0 * x - x * x - 1.0;
            }
            else if (dt > 0.0 && t > 1.0 - dt)
            {
                const double x = (t - 1.0) / dt;
                saw -= x * x + 2.0 * x + 1.0;
            }
            carrier += saw;
        }
        carrier *= 0.25;

        double sum = 0.0;
        for (auto& b : bands)
        {
            const double bv = std::abs (b.voice.bandPass (b.a1, b.a2, b.a3, v));
            b.env = bv + (b.env - bv) * (bv > b.env ? attack : release);
            sum += b.carrier.bandPass (b.a1, b.a2, b.a3, carrier) * b.env;
        }

        const double y = 6.0 * sum + 0.6 * sibilance.process (v);

        // Out of rest the level match learns the voice and the chord as true means, and the
        // gain follows at once: from 1 it took about 60 ms to come down, so the talkbox came in
        // far too loud.
        const double mean = listened < learned ? 1.0 / (double) ++listened : 0.0;
        // The first step is 1, the second 1/2, giving a plain mean; by the end of the 0.3 s it has
        // shrunk to about powerStep, so the running average takes over smoothly.
        voicePower += (v * v - voicePower) * std::fmax (powerStep, mean);
        outPower += (y * y - outPower) * std::fmax (powerStep, mean);
        // Powers of 0.04 and 0.16 give a gain of 0.5; near silence it is 1, which avoids dividing
        // by zero.
        const double targetGain = outPower > 1.0e-10 ? std::clamp (std::sqrt (voicePower / outPower), 0.05, 2.0) : 1.0;
        gain = mean > 0.0 ? targetGain : gain + (targetGain - gain) * gainStep;

        const double t = 0.9 * std::tanh (y * gain / 0.9);
        const double w = std::min (1.0, 2.5 * s);
        if (numCh >= 1)
            ch[0][i] = (float) (x0 + (t - x0) * w);
        if (numCh >= 2)
            ch[1][i] = (float) ((double) ch[1][i] + (t - (double) ch[1][i]) * w);
    }
    hasRun = true;
}
} // namespace vt
