#pragma once

// The stretcher set-up every pitch and voice engine shares, and the stereo voice the cute, fifth
// and tune engines are built on.

#include "modules/pitch/PitchShifter.h"
#include "modules/pitch/PitchWorker.h"

#include <cmath>
#include <vector>

namespace vt
{
/** The analysis block every stretcher of the pitch and voice engines is configured with:
    int(0.072 x rate) samples, with a quarter of it as the interval. */
inline int stretchBlockFor (double sampleRate) noexcept
{
    return (int) (0.072 * sampleRate);
}

/** Configures a stretcher of the pitch group: the same block and interval for all, so they share
    one latency. hostBlock: the largest host call, when the stretchers run on a worker. */
inline void configureStretcher (PitchShifter& s, int channels, double sampleRate, int hostBlock = 0)
{
    const int block = stretchBlockFor (sampleRate);
    s.configure (channels, sampleRate, block, block / 4, hostBlock);
}

/** A transposition in semitones as the stretchers take it: 2^(st / 12), in single precision. */
inline float transposeFactor (double semitones) noexcept
{
    return std::pow (2.0f, (float) semitones / 12.0f);
}

/** The 25 ms one-pole every voice engine fades its wet level with. */
inline double voiceMixCoef (double sampleRate) noexcept
{
    return std::exp (-1.0 / (0.025 * sampleRate));
}

/** A stretcher with its input and output scratches, fed from the stage's dry copy. Two channels
    keep a stereo track's image. One channel shifts the pair's mid ((L + R) / 2) and gives it to
    both sides, for half the cost: the engines that add a voice to the track use it, since an
    added harmony voice needs no image of its own.

    Its wet level starts only once the stretcher's output carries the voice: after a restart (the
    ride coming on) that is a latency later, after the amount has come back from 0 a join, since
    the stretcher rests meanwhile and starts again from the input it kept. So the track never
    crossfades into the stretcher's start-up silence, and nothing the stretcher held from before
    its rest comes back. */
struct StereoVoice
{
    PitchShifter stretcher;
    std::vector<float> inL, inR, outL, outR;
    int channels = 2;
    double sampleRate = 48000.0;
    double mix = 0.0;     // the smoothed wet level
    double mixCoef = 0.0; // its 25 ms one-pole
    bool waiting = true;  // for the stretcher's output to carry the voice

    void prepare (double rate, int maxBlock, int numChannels = 2, int hostBlock = 0)
    {
        sampleRate = rate;
        channels = numChannels == 1 ? 1 : 2;
        configureStretcher (stretcher, channels, rate, hostBlock);
        for (auto* b : { &inL, &inR, &outL, &outR })
            b->assign ((size_t) std::max (1, maxBlock), 0.0f);
        mixCoef = voiceMixCoef (rate);
        reset();
    }

    void attach (PitchWorker& worker) { worker.add (stretcher); }

    void reset() noexcept
    {
        stretcher.reset();
        mix = 0.0;
        waiting = true;
    }

    /** The engine has nothing to do: its amount is off and its wet level has died away (which
        then snaps to 0). The stretcher rests, keeping the newest input, until the amount comes
        back; the engine still hands it the input. */
    bool faded (double amount) noexcept
    {
        if (amount <= 0.0 && mix < 0.00001)
        {
            mix = 0.0;
            if (! stretcher.isResting())
                stretcher.rest();
            waiting = true;
            return true;
        }
        if (stretcher.isResting())
            stretcher.wake();
        return false;
    }

    /** One sample's step of the wet level towards target; the level holds while the stretcher's
        output (sample i of the last run) is not the voice yet. */
    double nextMix (double target, int i) noexcept
    {
        if (waiting)
        {
            if (i < stretcher.lastSoundFrom())
                return mix;
            waiting = false;
        }
        mix += (target - mix) * (1.0 - mixCoef);
        return mix;
    }

    int capacity() const noexcept { return (int) outL.size(); }

    /** Copies n samples from `offset` of the source (channel 0 and, when there are two, channel
        1; a mono source feeds both) into the input scratches. */
    void take (const float* const* in, int numIn, int offset, int n) noexcept
    {
        const float* l = in[0] + offset;
        const float* r = in[numIn >= 2 ? 1 : 0] + offset;
        if (channels == 1)
        {
            if (numIn >= 2)
                for (int i = 0; i < n; ++i)
                    inL[(size_t) i] = 0.5f * (l[i] + r[i]);
            else
                std::copy (l, l + n, inL.data());
            return;
        }
        std::copy (l, l + n, inL.data());
        std::copy (r, r + n, inR.data());
    }

    /** Stretches the n samples taken into the output scratches (at rest: keeps them). */
    void run (int n) noexcept
    {
        const float* in[2] = { inL.data(), inR.data() };
        float* out[2] = { outL.data(), outR.data() };
        stretcher.process (in, out, n);
    }

    const float* wet (int channel) const noexcept { return channel == 0 || channels == 1 ? outL.data() : outR.data(); }
};
} // namespace vt
