#pragma once

// The stretcher set-up every pitch and voice engine shares, and the stereo voice the cute, fifth
// and tune engines are built on.

#include "modules/pitch/PitchShifter.h"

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
    one latency. */
inline void configureStretcher (PitchShifter& s, int channels, double sampleRate)
{
    const int block = stretchBlockFor (sampleRate);
    s.configure (channels, sampleRate, block, block / 4);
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
    added harmony voice needs no image of its own. */
struct StereoVoice
{
    PitchShifter stretcher;
    std::vector<float> inL, inR, outL, outR;
    int channels = 2;
    double sampleRate = 48000.0;
    double mix = 0.0;     // the smoothed wet level
    double mixCoef = 0.0; // its 25 ms one-pole

    void prepare (double rate, int maxBlock, int numChannels = 2)
    {
        sampleRate = rate;
        channels = numChannels == 1 ? 1 : 2;
        configureStretcher (stretcher, channels, rate);
        for (auto* b : { &inL, &inR, &outL, &outR })
            b->assign ((size_t) std::max (1, maxBlock), 0.0f);
        mix = 0.0;
        mixCoef = voiceMixCoef (rate);
        stretcher.reset();
    }

    void reset() noexcept
    {
        stretcher.reset();
        mix = 0.0;
    }

    /** The engine has nothing to do: its amount is off and its wet level has died away (which
        then snaps to 0). The stretcher is not called again until the amount comes back. */
    bool faded (double amount) noexcept
    {
        if (amount <= 0.0 && mix < 0.00001)
        {
            mix = 0.0;
            return true;
        }
        return false;
    }

    /** One sample's step of the wet level towards target. */
    double nextMix (double target) noexcept
    {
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

    /** Stretches the n samples taken into the output scratches. */
    void run (int n) noexcept
    {
        const float* in[2] = { inL.data(), inR.data() };
        float* out[2] = { outL.data(), outR.data() };
        stretcher.process (in, out, n);
    }

    const float* wet (int channel) const noexcept { return channel == 0 || channels == 1 ? outL.data() : outR.data(); }
};
} // namespace vt
