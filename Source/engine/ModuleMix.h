#pragma once

// The module case of the stage loop: how one module object is run at its place in the order,
// blended with the track by its Mix parameter and, for the spaces, by the "Space" group fader.

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>

namespace vt
{
/** The two dry-copy buffers of the mix path and how many samples each holds. */
struct MixScratch
{
    float* dry[2] { nullptr, nullptr };
    int capacity = 0;
    int settle = 12000; // samples of unchanged output after which a module gone off has faded
};

/** A linear gain across one sub-block: start at its first sample, end after its last. */
struct GainRamp
{
    double start = 1.0, end = 1.0;

    bool unity() const noexcept { return start == 1.0 && end == 1.0; }
};

/** The common end of the space group (the spaces and delays): what every such module's change
    to the track is scaled by, on top of its Mix.
    - fader: the "Space" fader's gain across the sub-block (a linear ramp);
    - wet: the steer of gap duck and depth, one gain per sample (null: unity).
    The drop flow's send and return curves act inside the module's call, around the module
    itself (DropFlow::around), so what a space adds there is already shaped by the drop when the
    stage scales it here: out = dry + (wet - dry) * mix * fader * steer. */
struct SpaceEnd
{
    SpaceEnd() = default;
    SpaceEnd (GainRamp faderRamp) noexcept : fader (faderRamp) {}

    GainRamp fader;
    const float* wet = nullptr;

    bool unity() const noexcept { return fader.unity() && wet == nullptr; }
};

/** The "Space" fader: its gain glides linearly to the fader's value over a fixed ramp length;
    advance() gives the ramp across the next sub-block. */
struct SpaceFader
{
    double gain = 1.0;
    double target = 1.0;
    double step = 0.0;
    int rampLength = 1200;

    void prepare (double sampleRate) noexcept
    {
        rampLength = std::max (1, (int) std::lround (0.025 * sampleRate));
        gain = target = 1.0;
        step = 0.0;
    }

    GainRamp advance (float faderDb, int n) noexcept
    {
        const double t = faderDb == 0.0f ? 1.0 : std::pow (10.0, (double) faderDb / 20.0);
        if (t != target)
        {
            target = t;
            step = (target - gain) / (double) rampLength;
        }

        GainRamp r { gain, gain };
        if (gain != target)
        {
            gain += step * (double) n;
            if ((step > 0.0 && gain > target) || (step < 0.0 && gain < target) || step == 0.0)
                gain = target;
            r.end = gain;
        }
        return r;
    }
};

/** A reference to a module's process call, process (channels, numChannels, numSamples, amount),
    that costs no allocation: it points at a callable that lives for the duration of the call it
    is passed to (typically a lambda written in the argument list). */
class ModuleProcess
{
public:
    template <typename F, typename = std::enable_if_t<! std::is_same_v<std::decay_t<F>, ModuleProcess>>>
    ModuleProcess (F&& f) noexcept
        : object ((void*) std::addressof (f)),
          call ([] (void* o, float* const* ch, int numCh, int n, double amount)
                { (*static_cast<std::remove_reference_t<F>*> (o)) (ch, numCh, n, amount); })
    {
    }

    void operator() (float* const* ch, int numCh, int n, double amount) const { call (object, ch, numCh, n, amount); }

private:
    void* object;
    void (*call) (void*, float* const*, int, int, double);
};

/** A module's Mix parameter as the stage sees it: this sub-block's value and the engine's
    memory of the value applied in the previous one. A module without a Mix parameter has none
    (prev null). */
struct MixSlot
{
    float value = 1.0f;
    float* prev = nullptr;
    int* unchanged = nullptr; // while it fades out: the samples it has left the track as it came
};

/** Runs one module stage.
    - Not effective: the module still runs, with amount 0, so its tail dies out through its own
      bypass (under the group gain). It fades out at the mix it had: only once it has left the
      track unchanged for `settle` samples does its mix memory return to 1 (at once, it made
      what it still added jump to the full mix).
    - Effective: with a mix of 1 now and in the previous sub-block (and a space end at unity) the
      module runs directly on the channels; otherwise the first two channels are copied, the
      module runs, and the result is blended with the copy: out = dry + (wet - dry) * m * g, m
      moving linearly from the previous mix to this one across the sub-block, g the space end's
      gains (SpaceEnd).
    `process` is called as process (channels, numChannels, numSamples, amount). */
template <typename Process>
void runModuleStage (float* const* ch, int numCh, int n, bool effective, double amount, MixSlot mix,
                     const MixScratch& scratch, const SpaceEnd& group, Process&& process) noexcept
{
    bool fading = false;
    if (! effective)
    {
        amount = 0.0;
        fading = mix.prev != nullptr && *mix.prev < 0.999f && mix.unchanged != nullptr;
        if (fading)
            mix.value = *mix.prev;
        else
        {
            if (mix.prev != nullptr)
                *mix.prev = 1.0f;
            mix.prev = nullptr;
        }
    }
    else if (mix.unchanged != nullptr)
        *mix.unchanged = 0;

    const float m1 = mix.prev != nullptr ? mix.value : 1.0f;
    const float m0 = mix.prev != nullptr ? *mix.prev : 1.0f;
    const bool fullMix = m1 >= 0.999f && m0 >= 0.999f;

    if ((fullMix && group.unity()) || numCh <= 0 || n <= 0 || scratch.capacity < n)
    {
        process (ch, numCh, n, amount);
        return;
    }

    const int copied = std::min (numCh, 2);
    for (int c = 0; c < copied; ++c)
        std::copy (ch[c], ch[c] + n, scratch.dry[c]);

    process (ch, numCh, n, amount);

    // With a full mix the blend is the group gain alone.
    const double mixFrom = fullMix ? 1.0 : (double) m0;
    const double mixTo = fullMix ? 1.0 : (double) m1;
    const double last = n > 1 ? (double) (n - 1) : 1.0;
    bool same = true;
    for (int i = 0; i < n; ++i)
    {
        const double t = n > 1 ? (double) i / last : 1.0;
        double m = (mixFrom + (mixTo - mixFrom) * t) * (group.fader.start + (group.fader.end - group.fader.start) * t);
        if (group.wet != nullptr)
            m *= (double) group.wet[i];
        for (int c = 0; c < copied; ++c)
        {
            const double dry = scratch.dry[c][i];
            same = same && (double) ch[c][i] == dry;
            ch[c][i] = (float) (dry + ((double) ch[c][i] - dry) * m);
        }
    }

    if (mix.prev != nullptr)
        *mix.prev = m1;
    if (fading)
    {
        *mix.unchanged = same ? *mix.unchanged + n : 0;
        if (*mix.unchanged >= scratch.settle)
        {
            *mix.prev = 1.0f;
            *mix.unchanged = 0;
        }
    }
}
} // namespace vt
