#include "modules/pitch/VoiceEngines.h"

#include "modules/Blocks.h"
#include "modules/pitch/PitchTools.h"

#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
/** sin (w * j + phase) for j = 0, 1, 2 ...: a phasor turned by w per sample, exact enough over a
    block and started afresh at each, so the slow delay sweeps cost no sine per sample. */
struct SlowSine
{
    double s, c, ws, wc;

    SlowSine (double w, double phase) noexcept
        : s (std::sin (phase)), c (std::cos (phase)), ws (std::sin (w)), wc (std::cos (w))
    {}

    double next() noexcept
    {
        const double v = s;
        const double s1 = s * wc + c * ws;
        c = c * wc - s * ws;
        s = s1;
        return v;
    }
};
} // namespace

//==============================================================================
void CuteEngine::prepare (double rate, int maxBlock)
{
    voice.prepare (rate, maxBlock, 2, hostBlock);
}

void CuteEngine::reset() noexcept
{
    voice.reset();
}

void CuteEngine::process (float* const* ch, int numCh, int n, double amount, double tune,
                          const float* const* source) noexcept
{
    if (! voice.ready() || n > voice.capacity() || n < 1)
        return;

    // Faded out, the stretcher still hears the voice (it rests, keeping the newest of it).
    const bool idle = voice.faded (amount);
    const double a = std::clamp (amount, 0.0, 1.0);
    if (numCh >= 1)
    {
        voice.take (source != nullptr ? source : ch, numCh, 0, n);
        voice.stretcher.setTransposeFactor (transposeFactor (2.0 * a + tune));
        voice.stretcher.setFormantFactor (transposeFactor (6.0 * a), true);
        voice.run (n);
    }
    if (idle)
        return;

    const double target = std::min (2.5 * a, 1.0);
    const int outCh = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        const double mix = voice.nextMix (target, i);
        for (int c = 0; c < outCh; ++c)
        {
            const double out = ch[c][i];
            ch[c][i] = (float) (out + ((double) voice.wet (c)[i] - out) * mix);
        }
    }
}

//==============================================================================
void FifthEngine::prepare (double rate, int maxBlock)
{
    voice.prepare (rate, maxBlock, 1, hostBlock);
}

void FifthEngine::reset() noexcept
{
    voice.reset();
}

void FifthEngine::process (float* const* ch, int numCh, int n, double amount, double tune, bool down,
                           const float* const* source) noexcept
{
    if (! voice.ready() || n > voice.capacity() || n < 1)
        return;

    const bool idle = voice.faded (amount);
    if (numCh >= 1)
    {
        voice.take (source != nullptr ? source : ch, numCh, 0, n);
        voice.stretcher.setTransposeFactor (transposeFactor (tune + (down ? -5.0 : 7.0)));
        voice.stretcher.setFormantFactor (1.0f, false);
        voice.run (n);
    }
    if (idle)
        return;

    const double target = std::clamp (amount, 0.0, 1.0);
    const int outCh = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        const double mix = voice.nextMix (target, i);
        for (int c = 0; c < outCh; ++c)
            ch[c][i] = (float) ((double) ch[c][i] + 0.8 * mix * (double) voice.wet (c)[i]);
    }
}

//==============================================================================
void TwinEngine::Storage::prepare (double rate, int maxBlock)
{
    StretcherStorage::prepare (rate, maxBlock);
    const auto length = (size_t) (0.05 * rate) + 8;
    for (auto& r : ring)
        r.assign (length, 0.0f);
}

void TwinEngine::prepare (double rate, int maxBlock)
{
    sampleRate = rate;
    prepareStretchers (held, shifters(), setups(), rate, maxBlock);
    time = 0.0;
    mixCoef = voiceMixCoef (rate);
    reset();
}

void TwinEngine::attach (PitchWorker& w)
{
    worker = &w;
    for (auto& v : voice)
        w.add (v.stretcher);
}

// Without its storage it leaves the track as with its ride off; cores just handed over are put
// in place here, and the voices start from them afresh.
bool TwinEngine::ready() noexcept
{
    if (! held)
        return false;
    called = true;
    bool waiting = false;
    for (const auto& c : held->cores)
        waiting = waiting || c != nullptr;
    if (waiting && held->install (shifters()))
        reset();
    return voice[0].stretcher.isConfigured() && voice[1].stretcher.isConfigured() && voice[2].stretcher.isConfigured();
}

void TwinEngine::reset() noexcept
{
    for (auto& v : voice)
    {
        v.stretcher.reset();
        v.level = 0.0;
        v.sounding = -1;
    }
    if (held)
        for (auto& r : held->ring)
            std::fill (r.begin(), r.end(), 0.0f);
    ringPos = 0;
    time = 0.0;
    mix = 0.0;
    silent = true;
}

// The read point is `delaySamples` behind the write position, between two samples of the ring:
// no floor and no modulo per sample, since the delay is positive and shorter than the ring.
double TwinEngine::readRing (int v, int position, double delaySamples) const noexcept
{
    const auto& r = held->ring[(size_t) v];
    const int size = (int) r.size();
    const int whole = (int) delaySamples;
    const double f = delaySamples - whole;
    int newer = position - whole;
    if (newer < 0)
        newer += size;
    const int older = newer == 0 ? size - 1 : newer - 1;
    return (double) r[(size_t) newer] * (1.0 - f) + (double) r[(size_t) older] * f;
}

// Faded out: every voice rests (keeping the newest input) and the delays hold silence, so
// nothing from before comes back when the amount does.
void TwinEngine::fadedOut() noexcept
{
    mix = 0.0;
    for (auto& v : voice)
    {
        v.level = 0.0;
        v.sounding = -1;
        if (! v.stretcher.isResting())
            v.stretcher.rest();
    }
    if (! silent)
    {
        for (auto& r : held->ring)
            std::fill (r.begin(), r.end(), 0.0f);
        silent = true;
    }
}

void TwinEngine::process (float* const* ch, int numCh, int n, double amount, double character, double tune, int voices,
                          const float* const* source) noexcept
{
    if (! ready() || n > (int) held->scratch[3].size() || n < 1)
        return;
    auto& x = *held;
    float* monoIn = x.scratch[3].data();

    const bool idle = amount <= 0.0 && mix < 0.00001;
    if (idle)
        fadedOut();

    const int active = std::clamp (voices, 2, 4) - 1;
    const float* const* in = source != nullptr ? source : ch;
    // Without channels the voices hear silence; the levels and the delays still move.
    if (numCh >= 2)
        for (int i = 0; i < n; ++i)
            monoIn[i] = 0.5f * (in[0][i] + in[1][i]);
    else if (numCh == 1)
        std::copy (in[0], in[0] + n, monoIn);
    else
        std::fill (monoIn, monoIn + n, 0.0f);

    time += (double) n / sampleRate;

    for (int v = 0; v < 3; ++v)
    {
        auto& vc = voice[(size_t) v];
        if (! idle)
        {
            // A voice that comes in from silence starts from the input its stretcher kept; one
            // above the count rests once its level has died away.
            if (v < active && vc.stretcher.isResting())
            {
                vc.stretcher.wake();
                vc.sounding = -1;
            }
            if (v >= active && vc.level < 0.00001 && ! vc.stretcher.isResting())
            {
                vc.level = 0.0;
                vc.sounding = -1;
                vc.stretcher.rest();
            }
        }
        const double drift = 0.09 * std::sin (kTwoPi * kRate[(size_t) v] * time + kPh[(size_t) v])
            + 0.05 * std::sin (kTwoPi * 2.6 * kRate[(size_t) v] * time + 1.3 + kPh[(size_t) v]);
        vc.stretcher.setTransposeFactor (transposeFactor (kOff[(size_t) v] + drift + tune));
        vc.stretcher.setFormantFactor (transposeFactor (kForm[(size_t) v] + 5.0 * character), true);
        const float* mono[1] = { monoIn };
        float* out[1] = { x.scratch[(size_t) v].data() };
        vc.stretcher.process (mono, out, n);
    }
    if (idle)
        return;
    silent = false;

    const double step = 1.0 - mixCoef;
    const int size = (int) x.ring[0].size();
    const double spread = active == 1 ? 1.0 : 1.15 / std::sqrt ((double) active);
    int p = ringPos;
    // The delay sweeps at time + j / sampleRate, in samples.
    const auto sweep = [&] (double hz, double phase) {
        return SlowSine (kTwoPi * hz / sampleRate, kTwoPi * hz * time + phase);
    };
    SlowSine sweep0 = sweep (0.17, 0.0), sweep0r = sweep (0.13, 2.0), sweep1 = sweep (0.13, 2.1),
             sweep2 = sweep (0.11, 4.0);
    const double fs = sampleRate;
    const int soundFrom[3] = { voice[0].stretcher.lastSoundFrom(), voice[1].stretcher.lastSoundFrom(),
                               voice[2].stretcher.lastSoundFrom() };
    // A voice's level moves once its delay reads what its stretcher made of the voice.
    const int readBehind = (int) std::ceil (0.035 * fs) + 2;
    const auto follow = [&] (int v, double target, int j) {
        auto& vc = voice[(size_t) v];
        if (vc.sounding < readBehind)
        {
            if (vc.sounding < 0 && j < soundFrom[v])
                return;
            ++vc.sounding;
            return;
        }
        vc.level += (target - vc.level) * step;
    };
    for (int j = 0; j < n; ++j)
    {
        const double sin0 = sweep0.next(), sin0r = sweep0r.next(), sin1 = sweep1.next(), sin2 = sweep2.next();
        follow (0, 1.0, j);
        mix += (amount - mix) * step;
        follow (1, active >= 2 ? 1.0 : 0.0, j);
        follow (2, active >= 3 ? 1.0 : 0.0, j);

        for (int v = 0; v < 3; ++v)
            x.ring[(size_t) v][(size_t) p] = x.scratch[(size_t) v][(size_t) j];

        double l = 0.0, r = 0.0;
        if (const double lv = voice[0].level; lv >= 0.000001)
        {
            if (active == 1)
            {
                l = lv * 0.85 * readRing (0, p, (0.016 + 0.004 * sin0) * fs);
                r = lv * 0.85 * readRing (0, p, (0.021 + 0.004 * sin0r) * fs);
            }
            else
            {
                const double v0 = lv * readRing (0, p, (0.017 + 0.004 * sin0) * fs);
                l += v0;
                r += 0.15 * v0;
            }
        }
        if (const double lv = voice[1].level; lv >= 0.000001)
        {
            const double v1 = lv * readRing (1, p, (0.024 + 0.004 * sin1) * fs);
            l += 0.15 * v1;
            r += v1;
        }
        if (const double lv = voice[2].level; lv >= 0.000001)
        {
            const double v2 = 0.6 * lv * readRing (2, p, (0.031 + 0.004 * sin2) * fs);
            l += v2;
            r += v2;
        }

        const double g = 0.75 * mix * spread;
        if (numCh >= 2)
        {
            ch[0][j] = (float) ((double) ch[0][j] + l * g);
            ch[1][j] = (float) ((double) ch[1][j] + r * g);
        }
        else if (numCh == 1)
            ch[0][j] = (float) ((double) ch[0][j] + 0.5 * (l + r) * g);

        p = p + 1 == size ? 0 : p + 1;
    }
    ringPos = p;
}
} // namespace vt
