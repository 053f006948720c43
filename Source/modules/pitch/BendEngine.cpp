#include "modules/pitch/BendEngine.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vt
{
void BendEngine::prepare (double rate, int maxBlock)
{
    sampleRate = rate;
    prepareStretchers (held, stretcher, setup(), rate, std::max (4096, maxBlock));
    delay.prepare (stretcher.latency());
    glideCoef = std::exp (-1.0 / (0.008 * rate));
    // Two one-poles of half the time in a row: the fade starts and ends without a corner, where
    // the bent sound has begun to move away from the dry one.
    fadeStep = 1.0 - std::exp (-1.0 / (0.003125 * rate));
    reset();
}

bool BendEngine::resting() const noexcept
{
    return ! std::exchange (called, false) || (! lastActive && ! heard && edgeCount == 0 && mix <= 0.0 && fading <= 0.0);
}

bool BendEngine::ready() noexcept
{
    if (! held)
        return false;
    called = true;
    if (held->cores[0] != nullptr && held->install ({ &stretcher }))
    {
        // Put in place as the track starts (the pitch group just came in), it rests as after a
        // reset. Later in the track it starts afresh, a latency from its first output, and runs
        // on until it has kept as much of the track as a wake reads.
        waiting = true;
        freshLeft = position > 0 ? 2 * (std::int64_t) latency() : 0;
        if (position == 0)
            stretcher.rest();
    }
    return stretcher.isConfigured();
}

void BendEngine::reset() noexcept
{
    stretcher.reset();
    stretcher.rest();
    waiting = true;
    freshLeft = 0;
    delay.clear();
    mix = fading = 0.0;
    current = 0.0f;
    position = 0;
    edgeCount = edgeFirst = 0;
    heard = lastActive = false;
}

void BendEngine::process (float* const* ch, int numCh, int n, double amount) noexcept
{
    target = std::isfinite (amount) ? (float) amount : 0.0f;
    if (n <= 0)
        return;
    if (! ready())
    {
        // The delay alone, as at rest.
        delay.process (ch, std::clamp (numCh, 0, kChannels), n);
        position += n;
        return;
    }
    // The glide is one step for the whole call: coefficient^n is n steps of the 8 ms one-pole.
    // The wheel acts on the track coming in, as the shift does: whether it is off rest is noted
    // here and heard a latency later, when this input comes out. Leaving rest, the stretcher
    // starts from what it kept, as it was (unbent), and glides from there with the wheel.
    const bool active = std::abs (target) > 0.001f;
    if (active && stretcher.isResting())
    {
        stretcher.wake (PitchShifter::WakeWith::lastCall);
        waiting = true;
    }
    current = (float) (current + (target - current) * (1.0 - std::pow (glideCoef, (double) n)));
    stretcher.setTransposeFactor (transposeFactor (current));
    if (active != lastActive)
    {
        if (edgeCount == kEdges)
        {
            edgeFirst = (edgeFirst + 1) % kEdges; // a wheel flickering faster than this: the oldest goes
            --edgeCount;
        }
        edges[(size_t) ((edgeFirst + edgeCount) % kEdges)] = { position, active };
        ++edgeCount;
        lastActive = active;
    }

    // Longer calls than the scratches (never from the engine, which splits blocks into frames)
    // go through in pieces rather than growing anything here.
    const int capacity = (int) held->scratch[0].size();
    if (capacity <= 0)
        return;
    for (int done = 0; done < n; done += capacity)
        processChunk (ch, numCh, done, std::min (capacity, n - done));
}

void BendEngine::processChunk (float* const* ch, int numCh, int offset, int n) noexcept
{
    const int m = std::clamp (numCh, 0, kChannels);
    // A mono track feeds both stretcher channels; without channels the stretcher hears silence.
    auto& x = held->scratch; // input left and right, output left and right
    for (int c = 0; c < kChannels; ++c)
    {
        auto& to = x[(size_t) c];
        if (m > 0)
        {
            const float* from = ch[std::min (c, m - 1)] + offset;
            std::copy (from, from + n, to.data());
        }
        else
            std::fill (to.begin(), to.begin() + n, 0.0f);
    }
    const float* in[kChannels] = { x[0].data(), x[1].data() };
    float* out[kChannels] = { x[2].data(), x[3].data() };
    stretcher.process (in, out, n);

    // The aligned dry path: the track exactly latency() samples late.
    float* dry[kChannels] = { m > 0 ? ch[0] + offset : nullptr, m > 1 ? ch[1] + offset : nullptr };
    delay.process (dry, m, n);

    const int soundFrom = stretcher.lastSoundFrom();
    const std::int64_t lag = latency();
    for (int i = 0; i < n; ++i)
    {
        // What comes out now came in a latency ago: the wheel as it was then.
        for (const auto at = position + i - lag; edgeCount > 0 && edges[(size_t) edgeFirst].at <= at;)
        {
            heard = edges[(size_t) edgeFirst].active;
            edgeFirst = (edgeFirst + 1) % kEdges;
            --edgeCount;
        }
        // A woken stretcher is faded in only from where its output carries the track.
        if (waiting)
        {
            if (i < soundFrom)
                continue;
            waiting = false;
        }
        fading += ((heard ? 1.0 : 0.0) - fading) * fadeStep;
        mix += (fading - mix) * fadeStep;
        if (! heard && mix < 0.0001 && fading < 0.0001)
            mix = fading = 0.0;
        if (mix <= 0.0)
            continue;
        for (int c = 0; c < m; ++c)
        {
            const double d = dry[c][i];
            dry[c][i] = (float) (d + ((double) out[c][i] - d) * mix);
        }
    }
    position += n;
    freshLeft = std::max<std::int64_t> (0, freshLeft - n);
    if (! lastActive && ! heard && edgeCount == 0 && mix <= 0.0 && fading <= 0.0 && freshLeft == 0
        && ! stretcher.isResting())
    {
        stretcher.rest();
        waiting = true;
    }
}
} // namespace vt
