#include "modules/pitch/TuneEngine.h"

#include <algorithm>
#include <cmath>

namespace vt
{
void TuneEngine::prepare (double rate, int maxBlock)
{
    voice.prepare (rate, maxBlock, harmony ? 1 : 2, hostBlock);
    tracker.prepare (rate);
    shift = 0.0;
    held = { -1, 0, 0 };
    heldKey = -1;
}

void TuneEngine::reset() noexcept
{
    voice.reset();
    tracker.clearVoice();
    shift = 0.0;
    held = { -1, 0, 0 };
    heldKey = -1;
}

KeyNote TuneEngine::noteFor (double sung, int key) noexcept
{
    const KeyNote nearest = nearestInKey (sung, key);
    // The held note gives way when the nearest is nearer by more than twice the hysteresis,
    // which for two neighbouring notes is the voice past their midpoint by the hysteresis.
    if (held.note < 0 || key != heldKey || nearest.note == held.note
        || std::abs (sung - nearest.note) + 2.0 * kNoteHysteresis < std::abs (sung - held.note))
    {
        held = nearest;
        heldKey = key;
    }
    return held;
}

void TuneEngine::process (float* const* ch, int numCh, int n, double amount, double tune, int key,
                          const float* const* source) noexcept
{
    if (! voice.ready() || n > voice.capacity() || n <= 0)
        return;

    // Faded out, the tracker still follows the voice and the stretcher rests, keeping the newest
    // of it, so the correction comes back on the note being sung.
    const bool idle = voice.faded (amount);
    const double a = std::clamp (amount, 0.0, 1.0);
    const double mixTarget = harmony ? a : std::min (4.0 * a, 1.0);
    const double tuneTime = 0.15 * (1.0 - a) * (1.0 - a) + 0.002;

    // Without channels there is no voice to follow or shift; the wet level still moves.
    if (numCh <= 0)
    {
        if (! idle)
            for (int i = 0; i < n; ++i)
                voice.nextMix (mixTarget, n);
        return;
    }

    const float* const* in = source != nullptr ? source : ch;
    const int outCh = std::min (numCh, 2);
    for (int done = 0; done < n;)
    {
        // Chunks of 128 samples, so the correction follows the voice within a chunk.
        const int m = std::min (128, n - done);
        voice.take (in, numCh, done, m);
        for (int i = 0; i < m; ++i)
            tracker.push (numCh >= 2 ? ((double) in[0][done + i] + (double) in[1][done + i]) * 0.5
                                     : (double) in[0][done + i]);

        if (tracker.frequency > 0.0)
        {
            const double note = 12.0 * std::log2 (tracker.frequency / 440.0) + 69.0;
            const KeyNote sung = noteFor (note, key);
            double target, time;
            if (harmony)
            {
                target = (double) (keyNoteAbove (sung, key, 2) - sung.note);
                time = 0.03;
            }
            else
            {
                target = (double) sung.note - note;
                time = tuneTime;
            }
            shift += (target - shift) * (1.0 - std::exp (-(double) m / (time * voice.sampleRate)));
        }

        // The harmony voice is a plain shift, as the fifth's: kept formants would take the level
        // of a tone's harmonics down where the envelope they leave falls.
        voice.stretcher.setTransposeFactor (transposeFactor (shift + tune));
        voice.stretcher.setFormantFactor (1.0f, ! harmony);
        voice.run (m);

        if (! idle)
            for (int i = 0; i < m; ++i)
            {
                const double mix = voice.nextMix (mixTarget, i);
                for (int c = 0; c < outCh; ++c)
                {
                    float& out = ch[c][done + i];
                    const double wet = voice.wet (c)[i];
                    out = harmony ? (float) ((double) out + 0.8 * wet * mix)
                                  : (float) ((double) out + (wet - (double) out) * mix);
                }
            }
        done += m;
    }
}
} // namespace vt
