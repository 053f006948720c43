// The pitch shifter in each mode the engines use, mono and stereo, at 48 and 96 kHz and in 64-
// and 512-sample chunks. "rt" is how many times faster than real time one instance runs: the
// rack holds up to eight (five stereo, three mono), so the sum of 1/rt over them is the share of
// one core they take. pitchShifterConfigure is what preparing costs, for a new shifter and for
// one prepared again at the same channel count and sample rate (as hosts do on every block size
// change).
#include "modules/pitch/PitchShifter.h"
#include "modules/pitch/ShiftResampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
enum Mode
{
    plainShift,    // bend, fifth
    keepFormants,  // tune
    movedFormants, // cute, twin
};

void pitchShifter (benchmark::State& state)
{
    const auto mode = (Mode) state.range (0);
    const int channels = (int) state.range (1);
    const double sampleRate = (double) state.range (2);
    const int chunk = (int) state.range (3);

    vt::PitchShifter p;
    const int block = (int) (0.072 * sampleRate);
    p.configure (channels, sampleRate, block, block / 4);

    const int length = (int) sampleRate; // one second, looped
    std::vector<float> left ((size_t) length), right ((size_t) length), outL ((size_t) chunk), outR ((size_t) chunk);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-0.2f, 0.2f);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        left[(size_t) i] = (float) (0.3 * std::sin (2.0 * 3.14159265 * 220.0 * t)) + noise (rng);
        right[(size_t) i] = (float) (0.3 * std::sin (2.0 * 3.14159265 * 330.0 * t)) + noise (rng);
    }

    // A voice moving slowly around +3 semitones, as the engines drive it: a new setting per chunk.
    long position = 0;
    double phase = 0.0;
    for (auto _ : state)
    {
        phase += chunk / sampleRate;
        const float st = (float) (3.0 + 0.5 * std::sin (2.0 * 3.14159265 * 0.3 * phase));
        p.setTransposeFactor (std::pow (2.0f, st / 12.0f));
        if (mode == keepFormants)
            p.setFormantFactor (1.0f, true);
        else if (mode == movedFormants)
            p.setFormantFactor (std::pow (2.0f, (st + 2.0f) / 12.0f), true);

        const long at = position % (length - chunk);
        const float* in[2] = { left.data() + at, right.data() + at };
        float* out[2] = { outL.data(), outR.data() };
        p.process (in, out, chunk);
        benchmark::DoNotOptimize (outL.data());
        position += chunk;
    }
    state.SetItemsProcessed (state.iterations() * chunk);
    state.counters["rt"] = benchmark::Counter ((double) chunk / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

void pitchShifterConfigure (benchmark::State& state)
{
    const bool again = state.range (0) != 0;
    const int channels = (int) state.range (1);
    const double sampleRate = (double) state.range (2);
    const int block = (int) (0.072 * sampleRate);

    vt::PitchShifter kept;
    kept.configure (channels, sampleRate, block, block / 4);
    for (auto _ : state)
    {
        if (again)
        {
            kept.configure (channels, sampleRate, block, block / 4);
        }
        else
        {
            vt::PitchShifter p;
            p.configure (channels, sampleRate, block, block / 4);
            benchmark::DoNotOptimize (p.latency());
        }
    }
}
/** The shifter's own resampler at a steady step, in pieces of 512 input samples as the pitch thread
    feeds it: two semitones up (between two of its kernel bands: two kernels per output), a fifth
    up, and back to the input rate from a divided one. "lanes" 8 where the processor has them, 4. */
void shiftResampler (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    const double step = (double) state.range (1) / 1000.0;
    const bool wide = vt::ShiftResampler::useWideLanes (state.range (2) == 8);
    if (wide != (state.range (2) == 8))
    {
        state.SkipWithError ("no eight lanes here");
        return;
    }
    vt::ShiftResampler r;
    r.prepare (channels, std::min (step, 1.0), std::max (step, 1.0), 512);
    r.glideTo (step, 0);
    std::vector<float> left (512), right (512), outL (2048), outR (2048);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = noise (rng);
        right[i] = noise (rng);
    }
    const float* in[2] = { left.data(), right.data() };
    float* out[2] = { outL.data(), outR.data() };
    std::int64_t made = 0;
    for (auto _ : state)
    {
        r.write (in, 512);
        made += r.read (out, 2048);
        benchmark::DoNotOptimize (outL.data());
    }
    vt::ShiftResampler::useWideLanes (true);
    state.SetItemsProcessed (made);
}
} // namespace

BENCHMARK (shiftResampler)
    ->ArgNames ({ "ch", "step_milli", "lanes" })
    ->ArgsProduct ({ { 1, 2 }, { 1122, 1498, 500 }, { 4, 8 } });

BENCHMARK (pitchShifter)
    ->ArgNames ({ "mode", "ch", "rate", "chunk" })
    ->ArgsProduct ({ { plainShift, keepFormants, movedFormants }, { 1, 2 }, { 48000, 96000 }, { 64, 512 } })
    ->MinTime (0.5);

BENCHMARK (pitchShifterConfigure)
    ->ArgNames ({ "again", "ch", "rate" })
    ->ArgsProduct ({ { 0, 1 }, { 1, 2 }, { 48000, 192000 } })
    ->Unit (benchmark::kMillisecond);
