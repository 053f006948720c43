#include "modules/beat/Limper.h"

#include <algorithm>

namespace vt
{
void Limper::Storage::prepare (double, int)
{
    left.assign (kRingMask + 1, 0.0f);
    right.assign (kRingMask + 1, 0.0f);
}

void Limper::prepare (double sr, int maxBlock)
{
    recorded = {};
    sampleRate = sr;
    tape.prepare (sr, maxBlock);
    switchValue = 0.0;
    switchCoef = 1.0 - std::exp (-1.0 / (0.003 * sr));
    clock = BeatClock {};
    write = 0;
    engage.prepare (sr);
    delay.prepare (sr);
    level.prepare (sr);
    held = 0.0;
    inUse = false;
}

void Limper::process (float* const* ch, int numCh, int n, double amount, double beats, double bpm, double ppq) noexcept
{
    if (! tape || tape->left.size() != kRingMask + 1 || tape->right.size() != kRingMask + 1)
        return; // without its storage at rest, as with its ride off
    auto& left = tape->left;
    auto& right = tape->right;
    n = std::max (n, 0);
    const int nc = std::clamp (numCh, 0, 2);
    const double tempo = std::fmax (bpm, 30.0);
    beats = std::fmax (beats, 1.0 / 64.0);
    clock.begin (ppq, 2.0 * beats, tempo, 0.0, sampleRate);
    // It reads back up to a third of a step: a fresh ring comes in once it holds that.
    recorded.begin (tape.get());
    const int quiet = recorded.wait (
        std::fmin (60.0 * beats / tempo * sampleRate * std::fmax (held, amount) / 3.0, 65000.0) + 2.0, n);
    recorded.add (n);

    if (isIdle (amount, engage.s))
    {
        write = (uint32_t) writeRingPair (left.data(), right.data(), (int) kRingMask + 1, (int) write, ch, nc, n);
        switchValue = 0.0;
        held = 0.0;
        inUse = false;
        clock.end (n);
        return;
    }
    if (amount > 0.0)
        held = amount;
    const double delayTarget = std::fmin (60.0 * beats / tempo * sampleRate * held / 3.0, 65000.0);
    const double levelTarget = 1.0 - 0.25 * held;
    if (! inUse)
    {
        // Out of rest the copy starts where it is heard (the fader is at 0).
        delay.s = delayTarget;
        level.s = levelTarget;
    }
    inUse = true;

    const double early = 0.009 * sampleRate * clock.step;
    float* rings[2] { left.data(), right.data() };
    const bool gliding = delay.s != delayTarget || level.s != levelTarget;

    for (int i = 0; i < n; ++i)
    {
        const double f = engage.next (i < quiet ? 0.0 : amount);
        const double d = gliding ? delay.next (delayTarget) : delayTarget;
        const double g = gliding ? level.next (levelTarget) : levelTarget;
        if (nc > 0)
        {
            left[write] = ch[0][i];
            right[write] = ch[nc > 1 ? 1 : 0][i];
        }
        const double a = std::fmod (clock.at (i), 1.0) + early;
        // A hair below the half counts as on it, so the switch falls on the same sample however
        // the host cuts the song into blocks (the phase is a sum that rounds either way).
        const double target = frac (a + 1e-9) >= 0.5 ? 1.0 : 0.0;
        switchValue += (target - switchValue) * switchCoef;
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            const double delayed = ringRead (rings[c], kRingMask, write, d);
            const double y = x * (1.0 - switchValue) + delayed * switchValue * g;
            ch[c][i] = toSample (x + (y - x) * f);
        }
        write = (write + 1) & kRingMask;
    }
    clock.end (n);
}
} // namespace vt
