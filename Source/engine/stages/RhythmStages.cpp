/*
 * Gates a track with step patterns, and slows it to a halt by reading a ring ever further behind
 * its writing point. Both effects work in place, smooth their control sample by sample and take a
 * shortcut once the amount is off and their own state has settled. Whatever must stay in time runs
 * on through that shortcut: the pattern position in one, the recording in the other.
 */
#include "engine/stages/RhythmStages.h"

#include <algorithm>

namespace vt
{
void Chopper::prepare (double sr, int)
{
    sampleRate = sr;
    gate = 1.0;
    gateCoef = 1.0 - std::exp (-1.0 / (0.002 * sr));
    phase = 0.0;
    smoothed = 0.0;
    amountCoef = timeCoef (0.02, sr);
}

void Chopper::process (float* const* ch, int numCh, int n, double a, int pattern, double bpm, double ppq) noexcept
{
    static constexpr const char* kPat[5] { "xxxxxxxxxxxxxxxx", "x.x.x.x.x.x.x.x.", "x-.xx.x-.xx.x.x.",
                                           "..x-..x-..x-..x-", "x.xxx.xxx.xxx.xx" };
    if (n <= 0)
        return;
    // Pattern cycles per sample: at 120 bpm and 48 kHz a sixteenth lasts 6000 samples and the
    // pattern 96000.
    const double inc = bpm / 60.0 * 0.25 / sampleRate;
    if (ppq >= 0.0)
        phase = frac (ppq * 0.25);

    if (a <= 0.0 && smoothed <= 0.0)
    {
        // The phase moves on at rest too, so without a song position the pattern comes back in
        // time.
        gate = 1.0;
        phase = frac (phase + (double) n * inc);
        return;
    }

    const char* pat = kPat[std::clamp (pattern, 0, 4)];
    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        smoothed += (a - smoothed) * (1.0 - amountCoef);
        if (a <= 0.0 && smoothed < 0.00001)
            smoothed = 0.0;

        // A hair below a step edge counts as on it, so the gate falls on the same sample however
        // the host cuts the song into blocks.
        const double p = frac (phase + (double) i * inc + 1e-10) * 16.0;
        const int k = std::min ((int) p, 15);
        const char c = pat[k];
        double target = 0.0;
        // A dash holds the gate open for its whole step, and so does an x before a dash; the mask
        // lets step 15 look at step 0. Any other x opens for 55 % of its step.
        if (c == '-')
            target = 1.0;
        else if (c == 'x')
            target = pat[(k + 1) & 15] == '-' || p - (double) k < 0.55 ? 1.0 : 0.0;
        gate += (target - gate) * gateCoef;

        const double gain = 1.0 - smoothed * (1.0 - gate);
        for (int ci = 0; ci < nc; ++ci)
            ch[ci][i] = toSample ((double) ch[ci][i] * gain);
    }
    phase = frac (phase + (double) n * inc);
}

//==============================================================================
void TapeStop::Storage::prepare (double, int)
{
    for (auto& r : rings)
        r.assign (kRingLength, 0.0f);
}

void TapeStop::prepare (double sr, int maxBlock)
{
    tape.prepare (sr, maxBlock);
    write = 0;
    sampleRate = sr;
    lag = 0.0;
    speed = 1.0;
    speedCoef = 1.0 - std::exp (-1.0 / (0.03 * sr));
    fade = 0.0;
}

void TapeStop::process (float* const* ch, int numCh, int n, double a) noexcept
{
    if (! tape || tape->rings[0].size() != kRingLength || tape->rings[1].size() != kRingLength || n <= 0)
        return; // without its storage at rest, as with its ride off
    const int nc = std::clamp (numCh, 0, 2);
    float* r0 = tape->rings[0].data();
    float* r1 = tape->rings[1].data();
    constexpr uint32_t mask = kRingLength - 1;

    if (a <= 0.0 && lag <= 0.0 && fade <= 0.0)
    {
        write = (uint32_t) writeRingPair (r0, r1, (int) kRingLength, (int) write, ch, nc, n);
        return;
    }

    const double target = 1.0 - std::fmin (1.0, a);
    const double fadeStep = 1.0 / (0.02 * sampleRate);
    for (int i = 0; i < n; ++i)
    {
        const float in0 = nc > 0 ? ch[0][i] : 0.0f;
        const float in1 = nc > 0 ? ch[nc - 1][i] : 0.0f;
        // Recorded before the read below, so a lag of 0 reads this very sample.
        r0[write] = in0;
        r1[write] = in1;
        speed += (target - speed) * speedCoef;
        // At half speed the lag grows by half a sample per sample. The cap keeps the reading point
        // 8 samples inside the ring.
        lag = std::fmin (lag + (1.0 - speed), kMaxLag);

        if (a < 0.02 && speed > 0.97 && lag > 0.0)
        {
            fade += fadeStep;
            if (fade >= 1.0)
            {
                // Caught up: the live track is playing, so the tape is back at full speed; left
                // a hair below 1 the smoother would add lag forever and the stage never rest.
                fade = lag = 0.0;
                speed = 1.0;
            }
        }
        else
            fade = 0.0;

        // The added ring length keeps the position positive, so the cast rounds down: write 10 and
        // lag 12.25 give 524285.75, index 524285 and t 0.75.
        const double r = (double) write - lag + (double) kRingLength;
        const auto j = (uint32_t) (int64_t) r;
        const double t = r - (double) (int64_t) r;
        // Full level down to quarter speed, then falling with it, so a stopped tape is silent
        // instead of holding one sample's value.
        const double g = std::fmin (1.0, 4.0 * speed);
        if (nc > 0)
        {
            const double tape0 = (double) r0[j & mask] * (1.0 - t) + (double) r0[(j + 1) & mask] * t;
            ch[0][i] = toSample (tape0 * g * (1.0 - fade) + (double) in0 * fade);
        }
        if (nc > 1)
        {
            const double tape1 = (double) r1[j & mask] * (1.0 - t) + (double) r1[(j + 1) & mask] * t;
            ch[1][i] = toSample (tape1 * g * (1.0 - fade) + (double) in1 * fade);
        }
        write = (write + 1) & mask;
    }
}
} // namespace vt
