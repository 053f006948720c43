/*
 * Mixes short events, built from what was just played, over the live signal, one at a time. For
 * each sample the input is recorded first, then the half-beat index is worked out; a new index may
 * start an event chosen by two hashes, and a running event is read from the ring and added. The
 * hashes depend on the index alone, so a song position draws the same values on each pass. prepare
 * has to come first, since process returns unless the ring has the expected length.
 */
#include "modules/beat/Magic.h"

#include <algorithm>

namespace vt
{
double Magic::hash (int64_t k, uint64_t seed) noexcept
{
    uint64_t h = ((uint64_t) k * 0x9e3779b1ull) ^ seed;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    // The largest result is 16777215 / 16777216, just under 1, so times 3 it truncates to 2 at
    // most.
    return (double) (h & 0xffffffull) * (1.0 / 16777216.0);
}

void Magic::Storage::prepare (double sr, int)
{
    left.assign ((size_t) ringLength (sr), 0.0f);
    right.assign ((size_t) ringLength (sr), 0.0f);
}

void Magic::prepare (double sr, int maxBlock)
{
    recorded = {};
    sampleRate = sr;
    ringLength = Storage::ringLength (sr);
    tape.prepare (sr, maxBlock);
    eventGain = 0.0;
    freeCounter = 0.0;
    write = 0;
    kind = -1;
    eventCounter = eventLength = grain = eventStart = 0;
    lastStep = -1;
    freeStep = 0;
    amountS.prepare (sr);
    inUse = false;
}

void Magic::process (float* const* ch, int numCh, int n, double amount, double bpm, double ppq) noexcept
{
    if (! tape || (int) tape->left.size() != ringLength || (int) tape->right.size() != ringLength)
        return; // without its storage at rest, as with its ride off
    auto& left = tape->left;
    auto& right = tape->right;
    n = std::max (n, 0);
    const int nc = std::clamp (numCh, 0, 2);
    const double halfBeat = 30.0 / std::fmax (bpm, 1.0) * sampleRate;
    // The quarter-ring cap lets three repeats be recorded before writing comes round to the grain
    // they read; the floor of 1 keeps the division and modulo by grain valid. At 120 bpm and 48
    // kHz a half beat is 12000 samples and a grain 6000.
    const int grainNow = std::max (1, (int) std::fmin ((double) ringLength / 4.0, halfBeat / 2.0));

    const auto record = [&] (int i) {
        if (nc > 0)
        {
            left[(size_t) write] = ch[0][i];
            right[(size_t) write] = ch[nc > 1 ? 1 : 0][i];
        }
    };

    // An event reads back up to half a beat: a fresh ring comes in once it holds that.
    recorded.begin (tape.get());
    const int quiet = recorded.wait (std::fmin ((double) ringLength / 2.0, halfBeat) + 2.0, n);
    recorded.add (n);

    // An event still sounding plays to its end after the amount has faded out.
    if (isIdle (amount, amountS.s) && kind < 0)
    {
        write = writeRingPair (left.data(), right.data(), ringLength, write, ch, nc, n);
        inUse = false;
        return;
    }
    inUse = true;

    for (int i = 0; i < n; ++i)
    {
        const double s = amountS.next (i < quiet ? 0.0 : amount);
        record (i);

        int64_t k;
        if (ppq >= 0.0)
        {
            // A position a hair below a half beat (the host's sum of block lengths) counts as on
            // it, so the events fall on the same sample however the song is cut into blocks.
            const double halfBeats = ((double) i * bpm / 60.0 / sampleRate + ppq) * 2.0;
            k = (int64_t) std::floor (halfBeats + 1e-9);
        }
        else
        {
            freeCounter += 1.0;
            if (freeCounter >= halfBeat)
            {
                freeCounter = 0.0;
                ++freeStep;
            }
            k = freeStep;
        }

        if (k != lastStep)
        {
            // The step is used up even while an event sounds: repeats of 3 * 6000 = 18000 samples
            // run past the next half beat at 12000, which is then skipped, not queued.
            lastStep = k;
            if (kind < 0 && s > 0.01 && hash (k, 0x9e3779b97f4b1a4cull) < 0.42 * s)
            {
                kind = (int) (hash (k, 0x9e3779b97f4bb883ull) * 3.0) % 3;
                grain = grainNow;
                eventCounter = 0;
                eventLength = kind == 2 ? 3 * grain : (int) std::fmin ((double) ringLength / 2.0, halfBeat);
                // write is the current sample's slot, so the source ends one sample before it.
                eventStart = (ringLength + write - (kind == 2 ? grain : eventLength)) % ringLength;
                eventGain = 0.45 + 0.4 * s;
            }
        }

        if (kind >= 0)
        {
            const int c = eventCounter;
            double l = 0.0, r = 0.0;
            if (kind == 0)
            {
                const double f = (double) c / (double) eventLength;
                // Starts at the newest sample before the event and walks back, while f * f swells
                // from 0 towards full level.
                const int at = (eventStart + eventLength - 1 - c) % ringLength;
                l = (double) left[(size_t) at] * f * f;
                r = (double) right[(size_t) at] * f * f;
            }
            else if (kind == 1)
            {
                const double f = (double) c / (double) eventLength;
                // The delay swings 8 times a second, 1.8 ms either side of 6 ms: 201.6 to 374.4
                // samples at 48 kHz.
                const double d = 0.006 * sampleRate
                    + 0.0018 * sampleRate * std::sin (kTwoPi * 8.0 * (double) c / sampleRate);
                const double w = std::sin (kPi * f);
                l = ringReadMod (left.data(), ringLength, write, d) * w;
                r = ringReadMod (right.data(), ringLength, write, d) * w;
            }
            else
            {
                static constexpr double kWeights[3] { 0.6, 0.42, 0.28 };
                const int rep = std::min (c / grain, 2);
                const int within = c - rep * grain;
                // Moves two samples at a time, so each repeat runs through the grain twice, an
                // octave up: with a grain of 6000, within 3500 reads offset 1000.
                const int at = (eventStart + (2 * within) % grain) % ringLength;
                const double mono = 0.5 * ((double) left[(size_t) at] + (double) right[(size_t) at]);
                const double v = mono * std::sin (kPi * (double) within / (double) grain) * kWeights[rep];
                (rep == 1 ? r : l) = v;
            }

            if (nc == 1)
                ch[0][i] = toSample ((double) ch[0][i] + (l + r) * eventGain);
            else if (nc == 2)
            {
                ch[0][i] = toSample ((double) ch[0][i] + l * eventGain);
                ch[1][i] = toSample ((double) ch[1][i] + r * eventGain);
            }
            if (++eventCounter >= eventLength)
                kind = -1;
        }

        if (++write >= ringLength)
            write = 0;
    }
}
} // namespace vt
