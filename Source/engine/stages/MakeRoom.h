#pragma once

#include "engine/stages/SongContext.h"
#include "modules/Blocks.h"
#include "modules/DelayLine.h"

#include <cmath>

namespace vt
{
/** The make-room stage: makes room for a vocal (the key) in the track. While the key sings (its
    250 Hz to 4 kHz band above -45 dBFS) the track's own 250 Hz to 4 kHz band dips by up to
    6 dB x amount, fully once the vocal is 15 dB above that threshold; with "Mid only" only the
    track's middle dips and its sides stay as they are. A 5 ms look-ahead puts the dip under way
    before the sound that causes it arrives; the dip comes in over 10 ms and leaves over
    about 80 ms once the vocal stops, so the track is back between phrases and hits.
    Without a key (the MIDI build, or no side chain) it only delays.

    The track is delayed by the look-ahead for as long as "makeroom" is in the ride set as
    stored, whatever a solo leaves in effect, because the reported latency counts it under that
    same condition; soloed away it is a plain delay. */
class MakeRoom
{
public:
    /** 5 ms, rounded half away from zero. */
    static int lookAheadFor (double sampleRate) noexcept { return (int) std::lround (0.005 * sampleRate); }

    /** Allocates; call from preparation. */
    void prepare (double sampleRate, int /*maxBlock*/)
    {
        sr = sampleRate;
        delay.prepare (lookAheadFor (sampleRate));
        fade.prepare (sampleRate);
        fade.heard = 1.0; // as in the set; the engine says otherwise (startInSet)
        keyHp = rbj::highPass (250.0, 0.7, sampleRate);
        keyLp = rbj::lowPass (4000.0, 0.7, sampleRate);
        lowCoef = lowPassCoef (250.0, sampleRate);
        highCoef = lowPassCoef (4000.0, sampleRate);
        envAttack = timeCoef (0.01, sampleRate);
        envRelease = timeCoef (0.05, sampleRate);
        dipAttack = timeCoef (0.01, sampleRate);
        dipRelease = timeCoef (0.08, sampleRate);
        rest();
    }

    int lookAhead() const noexcept { return delay.delay(); }

    /** Right after preparation: whether the ride is in the set already, so the track starts
        delayed rather than crossfading into the delay. */
    void startInSet (bool inSet) noexcept { fade.heard = inSet ? 1.0 : 0.0; }

    /** The delay it puts on the track while in the set: the look-ahead. */
    int latency() const noexcept { return lookAhead(); }

    /** The dip now (dB, 0 or below) and whether the key sings. */
    double dipDb() const noexcept { return 20.0 * std::log10 (gain + 1e-12); }
    bool singing() const noexcept { return sing; }

    /** In place on numCh (at most 2) channels of n samples. amount: the effective "makeroom"
        amount, the depth of the dip. inSet: "makeroom" is in the ride set as stored. When the ride
        comes into the set the track passes as it comes until the line holds the look-ahead, then
        the delayed track crossfades in over 10 ms (out of the set it crossfades back the same
        way), so no sound from an earlier spell comes back and no sample steps. context.key: the
        vocal; context.option: "Mid only". */
    void process (float* const* ch, int numCh, int n, double amount, bool inSet, const SongContext& c = {}) noexcept
    {
        if (! inSet && fade.heard <= 0.0 && gain == 1.0)
        {
            since = 0;
            rest();
            return;
        }

        if (inSet && fade.heard >= 1.0)
            delay.process (ch, numCh, n);
        else
            crossfade (ch, std::clamp (numCh, 0, 2), n, inSet);

        amount = inSet ? amount : 0.0;

        const bool keyed = c.key != nullptr && amount > 0.0;
        if (! keyed && gain == 1.0)
        {
            rest();
            return;
        }

        const double depthDb = -6.0 * std::clamp (amount, 0.0, 1.0);
        const bool midOnly = c.option && numCh >= 2;
        for (int i = 0; i < n; ++i)
        {
            double want = 0.0;
            if (keyed)
            {
                const double v = keyLpState.process (keyLp, keyHpState.process (keyHp, (double) c.key[i]));
                const double p = v * v;
                env = p + (env - p) * (p > env ? envAttack : envRelease);
                const double db = 10.0 * std::log10 (2.0 * env + 1e-12); // a sine's peak level
                sing = db > -45.0;
                want = std::clamp ((db + 45.0) / 15.0, 0.0, 1.0);
            }
            const double target = std::pow (10.0, depthDb * want / 20.0);
            gain = target + (gain - target) * (target < gain ? dipAttack : dipRelease);
            if (! keyed && gain > 0.99999)
                gain = 1.0;

            // The band is the difference of two one-pole low-passes: the track minus (1 - gain)
            // of it, so at unity the track passes untouched.
            const double cut = gain - 1.0;
            if (midOnly)
            {
                const double m = 0.5 * ((double) ch[0][i] + (double) ch[1][i]);
                const double band = split (0, m);
                ch[0][i] = (float) ((double) ch[0][i] + cut * band);
                ch[1][i] = (float) ((double) ch[1][i] + cut * band);
            }
            else
                for (int k = 0; k < std::min (numCh, 2); ++k)
                    ch[k][i] = (float) ((double) ch[k][i] + cut * split (k, (double) ch[k][i]));
        }
    }

private:
    /** The delay coming in (towards the delayed track) or going out. */
    void crossfade (float* const* ch, int numCh, int n, bool in) noexcept
    {
        const int filled = delay.delay();
        for (int i = 0; i < n; ++i)
        {
            const double h = fade.next (in && (since >= filled || fade.heard >= 1.0));
            since = std::min (since + 1, filled);
            for (int k = 0; k < numCh; ++k)
            {
                const float x = ch[k][i];
                ch[k][i] = DelayFade::mix (x, delay.step (k, x), h);
            }
            delay.advance();
        }
    }

    double split (int k, double x) noexcept
    {
        low[k] = x + (low[k] - x) * lowCoef;
        high[k] = x + (high[k] - x) * highCoef;
        return high[k] - low[k];
    }

    void rest() noexcept
    {
        gain = 1.0;
        env = 0.0;
        sing = false;
        keyHpState.clear();
        keyLpState.clear();
        low[0] = low[1] = high[0] = high[1] = 0.0;
    }

    DelayLine delay;
    DelayFade fade; // 0: the track as it arrives, 1: the delayed track
    int since = 0;  // samples the line has held since the ride came into the set, up to its delay
    double sr = 48000.0;
    BiquadCoefs keyHp, keyLp;
    BiquadState keyHpState, keyLpState;
    double lowCoef = 0.0, highCoef = 0.0, low[2] {}, high[2] {};
    double env = 0.0, envAttack = 0.0, envRelease = 0.0;
    double gain = 1.0, dipAttack = 0.0, dipRelease = 0.0;
    bool sing = false;
};
} // namespace vt
