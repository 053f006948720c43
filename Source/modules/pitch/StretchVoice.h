#pragma once

// The stretcher set-up every pitch and voice engine shares, and the stereo voice the cute, fifth
// and tune engines are built on.

#include "modules/Storage.h"
#include "modules/pitch/PitchShifter.h"
#include "modules/pitch/PitchWorker.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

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

/** The set-up of a stretcher of the pitch group: the same block for all, so they share one
    latency. hostBlock: the largest host call, when the stretchers run on a worker. */
inline PitchShifter::Setup stretcherSetup (int channels, double sampleRate, int hostBlock = 0) noexcept
{
    return { channels, sampleRate, stretchBlockFor (sampleRate), hostBlock };
}

/** Configures a stretcher of the pitch group, its core made and primed at once. */
inline void configureStretcher (PitchShifter& s, int channels, double sampleRate, int hostBlock = 0)
{
    const int block = stretchBlockFor (sampleRate);
    s.configure (channels, sampleRate, block, block / 4, hostBlock);
}

/** What a pitch or voice engine holds only while its ride is in the set (modules/Storage.h): the
    cores of its N stretchers, made and primed off the render thread and put in place by the
    engine's first call after the hand-over, and its scratches. Given up, it holds the cores
    again, which the worker may still read until it has passed the mark taken then. */
template <int N, int Scratches>
struct StretcherStorage
{
    std::array<PitchShifter::CorePtr, N> cores;
    std::array<std::vector<float>, Scratches> scratch;
    PitchWorker* worker = nullptr; // that knew the cores, until it has passed `mark`
    std::uint64_t mark = 0;

    /** Sizes the scratches for calls of maxBlock samples (and a frame); the cores are made by
        the engine, which knows their set-up (completeStorage). */
    void prepare (double sampleRate, int maxBlock)
    {
        const auto length = (size_t) std::max ({ 1, maxBlock, (int) (sampleRate / 30.0) + 1 });
        for (auto& s : scratch)
            if (s.size() != length)
                s.assign (length, 0.0f);
            else
                std::fill (s.begin(), s.end(), 0.0f);
    }

    /** The worker holds no address of its cores any more; otherwise nudges it through a pass. */
    bool mayFree() const noexcept
    {
        if (worker == nullptr || worker->hasPassed (mark))
            return true;
        worker->kick();
        return false;
    }

    /** Off the render thread: a core made and primed for each set-up that has none here. */
    void makeCores (const std::array<PitchShifter::Setup, N>& setups)
    {
        for (size_t i = 0; i < (size_t) N; ++i)
            if (cores[i] == nullptr)
                cores[i] = PitchShifter::makeCore (setups[i]);
    }

    /** Puts the cores waiting here in place in the shifters that have none (on the render
        thread, or on the preparing one), once the worker that knew them has passed. True when
        any was put in place: those shifters start afresh. */
    bool install (const std::array<PitchShifter*, N>& shifters) noexcept
    {
        if (! mayFree())
            return false;
        worker = nullptr;
        bool any = false;
        for (size_t i = 0; i < (size_t) N; ++i)
            if (cores[i] != nullptr && ! shifters[i]->isConfigured() && shifters[i]->install (cores[i]))
                any = true;
        return any;
    }

    /** Render thread: takes the shifters' cores back, to be given up with the storage. */
    void takeBack (const std::array<PitchShifter*, N>& shifters, PitchWorker* knownBy) noexcept
    {
        for (size_t i = 0; i < (size_t) N; ++i)
            if (cores[i] == nullptr)
                cores[i] = shifters[i]->release();
        worker = knownBy;
        mark = knownBy != nullptr ? knownBy->passMark() : 0;
    }
};

/** The preparation of an engine's storage and stretchers (not the render thread, no worker
    running): with its storage, each shifter keeps its core or gets one, made here; without, it
    has none. */
template <typename S, size_t N>
void prepareStretchers (Held<S>& held, const std::array<PitchShifter*, N>& shifters,
                        const std::array<PitchShifter::Setup, N>& setups, double sampleRate, int maxBlock)
{
    for (size_t i = 0; i < N; ++i)
        shifters[i]->prepare (setups[i]);
    held.prepare (sampleRate, maxBlock);
    if (! held)
    {
        for (auto* s : shifters)
            s->release(); // freed here
        return;
    }
    for (size_t i = 0; i < N; ++i)
        if (! shifters[i]->isConfigured() && held->cores[i] == nullptr)
            held->cores[i] = PitchShifter::makeCore (setups[i]);
    held->install (shifters);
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

/** The same for an engine with one stretcher. */
template <typename S>
void prepareStretchers (Held<S>& held, PitchShifter& shifter, const PitchShifter::Setup& setup, double sampleRate,
                        int maxBlock)
{
    prepareStretchers (held, std::array<PitchShifter*, 1> { &shifter }, std::array<PitchShifter::Setup, 1> { setup },
                       sampleRate, maxBlock);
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
    using Storage = StretcherStorage<1, 4>; // the core; input left and right, output left and right

    PitchShifter stretcher;
    Held<Storage> held;
    PitchWorker* worker = nullptr;
    int channels = 2;
    int hostBlock = 0;
    double sampleRate = 48000.0;
    double mix = 0.0;     // the smoothed wet level
    double mixCoef = 0.0; // its 25 ms one-pole
    bool waiting = true;  // for the stretcher's output to carry the voice
    mutable bool called = false; // since the hand-over last asked whether it rests

    PitchShifter::Setup setup() const noexcept { return stretcherSetup (channels, sampleRate, hostBlock); }

    void prepare (double rate, int maxBlock, int numChannels = 2, int hostBlockSamples = 0)
    {
        sampleRate = rate;
        channels = numChannels == 1 ? 1 : 2;
        hostBlock = hostBlockSamples;
        prepareStretchers (held, stretcher, setup(), rate, maxBlock);
        mixCoef = voiceMixCoef (rate);
        reset();
    }

    void attach (PitchWorker& w)
    {
        worker = &w;
        w.add (stretcher);
    }

    void completeStorage (Storage& s) const { s.makeCores ({ setup() }); }
    void returnStorage() noexcept { held->takeBack ({ &stretcher }, worker); }

    /** Nothing of it sounds: its wet level has died, or its engine has not been called since the
        last look (its stage calls it only while its ride is in effect). */
    bool resting() const noexcept { return ! std::exchange (called, false) || mix <= 0.0; }

    /** At the start of each call: whether it can play. Without its storage it cannot, and its
        engine leaves the track as with the ride off; a core just handed over is put in place
        here, and the voice starts from it afresh. */
    bool ready() noexcept
    {
        if (! held)
            return false;
        called = true;
        if (held->cores[0] != nullptr && held->install ({ &stretcher }))
        {
            mix = 0.0;
            waiting = true;
        }
        return stretcher.isConfigured();
    }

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

    /** The longest call it takes (0 without its storage). */
    int capacity() const noexcept { return held ? (int) held->scratch[2].size() : 0; }

    /** Copies n samples from `offset` of the source (channel 0 and, when there are two, channel
        1; a mono source feeds both) into the input scratches. */
    void take (const float* const* in, int numIn, int offset, int n) noexcept
    {
        const float* l = in[0] + offset;
        const float* r = in[numIn >= 2 ? 1 : 0] + offset;
        float* inL = held->scratch[0].data();
        if (channels == 1)
        {
            if (numIn >= 2)
                for (int i = 0; i < n; ++i)
                    inL[i] = 0.5f * (l[i] + r[i]);
            else
                std::copy (l, l + n, inL);
            return;
        }
        std::copy (l, l + n, inL);
        std::copy (r, r + n, held->scratch[1].data());
    }

    /** Stretches the n samples taken into the output scratches (at rest: keeps them). */
    void run (int n) noexcept
    {
        auto& x = held->scratch;
        const float* in[2] = { x[0].data(), x[1].data() };
        float* out[2] = { x[2].data(), x[3].data() };
        stretcher.process (in, out, n);
    }

    const float* wet (int channel) const noexcept
    {
        return held->scratch[channel == 0 || channels == 1 ? 2 : 3].data();
    }
};

/** What an engine with one stretched voice hands to its voice: the host's block, the worker, the
    storage the rack makes for it, and what the stage reads of it. */
class OneVoiceEngine
{
public:
    /** The host's largest call, for a stretcher that runs on a worker (0: it does not); at the
        next prepare. */
    void setHostBlock (int samples) noexcept { hostBlock = samples; }
    void attach (PitchWorker& worker) { voice.attach (worker); }

    /** Its stretcher's core and scratches, held only while its ride is in the set
        (modules/Storage.h); the engine makes them off the render thread with completeStorage. */
    using Storage = StereoVoice::Storage;
    Held<Storage>& storage() noexcept { return voice.held; }
    bool resting() const noexcept { return voice.resting(); }
    void completeStorage (Storage& s) const { voice.completeStorage (s); }
    void returnStorage() noexcept { voice.returnStorage(); }

    double wetLevel() const noexcept { return voice.mix; }
    /** Faded out at amount 0: the stretcher rests until the amount comes back. */
    bool isResting() const noexcept { return voice.stretcher.isResting(); }
    const PitchShifter& shifter() const noexcept { return voice.stretcher; }

protected:
    StereoVoice voice;
    int hostBlock = 0;
};
} // namespace vt
