/*
 * Records the input into a ring until a press, then stops recording and crossfades from the input
 * to a loop of the newest samples. The loop's length, start and shape are fixed at the press,
 * while duty is followed live. On release the fader returns to the input, and only when it has all
 * but closed does recording resume. process needs the ring length set by prepare.
 */
#include "modules/beat/Stutter.h"

#include <algorithm>

namespace vt
{
void Stutter::Storage::prepare (double sr, int)
{
    for (auto& r : rings)
        r.assign ((size_t) ringLength (sr), 0.0f);
}

void Stutter::prepare (double sr, int maxBlock)
{
    recorded = {};
    sampleRate = sr;
    ringLength = Storage::ringLength (sr);
    loops.prepare (sr, maxBlock);
    fader = 0.0;
    faderCoef = timeCoef (0.001, sr);
    fadeLength = std::fmax (0.0015 * sr, 8.0);
    gateLength = 0.0;
    write = loopStart = position = loopShape = 0;
    loopLength = 64;
    holding = false;
}

void Stutter::process (float* const* ch, int numCh, int n, bool active, double length, int shape, double duty) noexcept
{
    if (! loops || ringLength <= 16 || (int) loops->rings[0].size() != ringLength)
        return; // without its storage at rest, as with its ride off
    auto& rings = loops->rings;

    const int maxLoop = ringLength - 16;
    // An infinite or NaN length falls back to 64, as it can't be converted to int.
    const int loop = (int) std::clamp (std::isfinite (length) ? length : 64.0, 64.0, (double) maxLoop);
    shape = std::clamp (shape, 0, 3);
    // std::fmin gives 1.0 for a NaN duty, so that plays the full gate.
    duty = std::fmin (duty, 1.0);
    if (! (duty >= 0.05))
        duty = 0.05;
    const int nc = std::min (std::max (numCh, 0), kMaxChannels);
    // A fresh ring holds silence: a loop is held once the ring holds it (pressed before, it waits).
    recorded.begin (loops.get());
    const int quiet = recorded.wait ((double) loop, n);
    recorded.add (n);

    if (! holding && ! active)
    {
        // Not held and not pressed: the whole sub-block is recorded.
        int next = (int) (((int64_t) write + std::max (n, 0)) % ringLength);
        for (int c = 0; c < nc; ++c)
            next = writeRing (rings[c].data(), ringLength, write, ch[c], n);
        write = next;
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        // Pressing again during the release finds holding still set: the fader turns back up on
        // the same loop, with no new capture.
        if (! holding && active && i >= quiet)
        {
            holding = true;
            loopLength = loop;
            loopStart = (write + ringLength - loopLength) % ringLength;
            position = 0;
            loopShape = shape;
        }

        if (holding)
        {
            // Two fades are the shortest gate, so the ramps don't overlap: 144 samples at 48 kHz,
            // where one fade is 72.
            gateLength = std::fmax ((double) loopLength * duty, 2.0 * fadeLength);
            const double target = active ? 1.0 : 0.0;
            fader = target + (fader - target) * faderCoef;
            // Ends the hold before the second holding test, so this very sample is already
            // recorded.
            if (! active && fader < 0.0001)
            {
                holding = false;
                fader = 0.0;
            }
        }

        if (holding)
        {
            const double k = (double) position;
            double level = 0.0;
            if (k < gateLength)
            {
                const double shapeValue = loopShape == 1 ? k / gateLength
                    : loopShape == 2                     ? 1.0 - k / gateLength
                    : loopShape == 3                     ? std::sin (kPi * k / gateLength)
                                                         : 1.0;
                // The edges ramp linearly: with a fade of 72, k = 36 gives half level before the
                // shape is applied.
                level = std::fmin (std::fmin ((gateLength - k) / fadeLength, k / fadeLength), 1.0) * shapeValue;
            }
            const int read = (loopStart + position) % ringLength;
            for (int c = 0; c < nc; ++c)
            {
                const double x = ch[c][i];
                const double held = level * (double) rings[c][(size_t) read];
                ch[c][i] = toSample (x + (held - x) * fader);
            }
            if (++position >= loopLength)
                position = 0;
        }
        else
        {
            // Skipped while holding, which keeps the loop from being overwritten as it plays.
            for (int c = 0; c < nc; ++c)
                rings[c][(size_t) write] = ch[c][i];
            if (++write >= ringLength)
                write = 0;
        }
    }
}
} // namespace vt
