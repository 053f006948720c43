// The pitch shifter in each mode the engines use, mono and stereo, at 48 and 96 kHz and in 64-
// and 512-sample chunks. "rt" is how many times faster than real time one instance runs: the
// rack holds up to eight (five stereo, three mono), so the sum of 1/rt over them is the share of
// one core they take. pitchShifterConfigure is what preparing costs, for a new shifter and for
// one prepared again at the same channel count and sample rate (as hosts do on every block size
// change).
#include "modules/pitch/PitchShifter.h"

#include <benchmark/benchmark.h>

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
} // namespace

BENCHMARK (pitchShifter)
    ->ArgNames ({ "mode", "ch", "rate", "chunk" })
    ->ArgsProduct ({ { plainShift, keepFormants, movedFormants }, { 1, 2 }, { 48000, 96000 }, { 64, 512 } })
    ->MinTime (0.5);

BENCHMARK (pitchShifterConfigure)
    ->ArgNames ({ "again", "ch", "rate" })
    ->ArgsProduct ({ { 0, 1 }, { 1, 2 }, { 48000, 192000 } })
    ->Unit (benchmark::kMillisecond);
