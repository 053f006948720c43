#include "modules/pitch/PitchTools.h"

#include <algorithm>
#include <cmath>

namespace vt
{
KeyNote nearestInKey (double note, int key) noexcept
{
    const int root = keyRoot (key);
    const auto& steps = scaleSteps::of (key);
    KeyNote best;
    if (! std::isfinite (note))
        return best;

    const double c = std::floor ((note - root) / 12.0);
    if (std::abs (c) > 1.0e6)
        return best;
    double bestDistance = 1.0e9;
    for (int octave = (int) c - 1; octave <= (int) c + 1; ++octave)
        for (int degree = 0; degree < 7; ++degree)
        {
            const int candidate = root + 12 * octave + steps[(size_t) degree];
            const double distance = std::abs ((double) candidate - note);
            if (distance < bestDistance)
            {
                bestDistance = distance;
                best = { candidate, degree, octave };
            }
        }
    return best;
}

int keyNoteAbove (const KeyNote& n, int key, int degrees) noexcept
{
    const auto& steps = scaleSteps::of (key);
    const int d = n.degree + degrees;
    const int octaves = (d - wrapIndex (d, 7)) / 7;
    return keyRoot (key) + 12 * (n.octave + octaves) + steps[(size_t) wrapIndex (d, 7)];
}

double detectPeriodPitch (const float* ring, int newest, int maxLag, int minLag, double decimatedRate, double* d) noexcept
{
    constexpr int size = PitchTracker::kRingSize;
    const int w = maxLag;
    if (w < 2 || 3 * w > size)
        return 0.0;
    // The window starts 3W samples before the newest; right after the write index wraps that
    // index is below zero.
    const int first = wrapIndex (newest - 3 * w, size);
    double x[size];
    for (int i = 0; i < 3 * w; ++i)
        x[i] = (double) ring[(first + i) & (size - 1)];

    double energy = 0.0;
    for (int i = 0; i < 2 * w; ++i)
        energy += x[i] * x[i];
    if (energy / (2.0 * w) < 1.0e-7)
        return 0.0;

    // The squared difference at each lag, as the window's energy plus the lagged window's minus
    // twice their correlation: the correlation of all lags at once, one input sample at a time
    // (a loop over the lags that runs in vector registers), and the lagged energy sliding on.
    for (int tau = 1; tau <= w; ++tau)
        d[tau] = 0.0;
    for (int i = 0; i < 2 * w; ++i)
    {
        const double xi = x[i];
        const double* lagged = x + i;
        for (int tau = 1; tau <= w; ++tau)
            d[tau] += xi * lagged[tau];
    }
    double lagEnergy = 0.0;
    for (int i = 1; i <= 2 * w; ++i)
        lagEnergy += x[i] * x[i];

    d[0] = 1.0;
    double total = 0.0;
    for (int tau = 1; tau <= w; ++tau)
    {
        if (tau > 1)
            lagEnergy += x[tau + 2 * w - 1] * x[tau + 2 * w - 1] - x[tau - 1] * x[tau - 1];
        const double sum = std::max (0.0, energy + lagEnergy - 2.0 * d[tau]);
        total += sum;
        d[tau] = total > 0.0 ? sum * tau / total : 1.0;
    }

    int tau = -1;
    for (int t = std::max (1, minLag); t < w; ++t)
        if (d[t] < 0.15)
        {
            tau = t;
            break;
        }
    if (tau < 0)
        return 0.0;
    while (tau + 1 < w && d[tau] > d[tau + 1])
        ++tau;

    const double a = d[tau - 1], b = d[tau], c = d[tau + 1];
    const double den = a - 2.0 * b + c;
    // A parabola through three points of a flat or noisy curve can put its vertex far off; the
    // period lies within a lag of the minimum found.
    const double delta = std::abs (den) > 1.0e-12 ? std::clamp (0.5 * (a - c) / den, -1.0, 1.0) : 0.0;
    return decimatedRate / ((double) tau + delta);
}

void PitchTracker::prepare (double rate)
{
    sampleRate = rate;
    decimatedRate = rate / 4.0;
    const double fc = std::min (0.4 * decimatedRate, 2400.0);
    lowPass = rbj::lowPass (fc, 0.7, sampleRate);
    lp1.clear();
    lp2.clear();
    ring.assign (kRingSize, 0.0f);
    write = decimation = hop = 0;
    frequency = 0.0;
    maxLag = std::min ((int) (decimatedRate / 65.0), 300);
    const int shortest = (int) (decimatedRate / 1050.0);
    minLag = shortest >= 3 ? shortest : 2;
    diff.assign ((size_t) maxLag + 2, 0.0);
}

void PitchTracker::push (double x) noexcept
{
    const double y = lp2.process (lowPass, lp1.process (lowPass, x));
    if (decimation < 3)
    {
        ++decimation;
        return;
    }
    decimation = 0;
    ring[(size_t) write] = (float) y;
    const int newest = write;
    write = (write + 1) & (kRingSize - 1);
    if (++hop >= 64)
    {
        hop = 0;
        frequency = detectPeriodPitch (ring.data(), newest, maxLag, minLag, decimatedRate, diff.data());
    }
}

void PitchTracker::clearVoice() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    frequency = 0.0;
}
} // namespace vt
