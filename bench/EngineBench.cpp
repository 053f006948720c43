// How much of real time the engine takes: whole host blocks through the processor at 48 kHz,
// for the default state and for every ride and output setting at once; and the pitch and voice
// rides, each alone and all together, on a sung-like tone at 48 and 96 kHz.
//
//   build/bench/vantrel_bench --benchmark_filter=Engine
//   build/bench/vantrel_bench --benchmark_filter=EnginePitch --benchmark_counters_tabular=true
//
// Counters: "realtime" is the real-time factor (audio time over processing time, mean); "mean_us"
// and "worst_us" are the mean and the slowest block; "budget_us" is the block's audio time.

#include "BenchProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

namespace
{
using vt::bench::makeProcessor;
using vt::bench::PlayingHead;
using vt::bench::setParam;

constexpr double kRate = 48000.0;

void useEveryRide (VantrelProcessor& p)
{
    p.setRides (~vt::RideMask {});
    setParam (p, "auto", 1.0f);
    setParam (p, "ride", -3.0f);
    setParam (p, "backDark", 1.0f);
    setParam (p, "gainMatch", 1.0f);
    setParam (p, "fnLows", 3.0f);
    setParam (p, "outGain", 2.0f);
    setParam (p, "outMix", 0.8f);
    setParam (p, "fnSpace", -3.0f);
    setParam (p, "fnRhythm", 1.2f);
    for (const auto* key : vt::kOneKnobKeys)
        setParam (p, key, 0.5f);
}

void engineBlocks (benchmark::State& state, int block, double rate, const std::function<void (VantrelProcessor&)>& setup,
                   int signal)
{
    auto processor = makeProcessor();
    auto& p = *processor;

    PlayingHead head (124.0);
    p.setPlayHead (&head);

    setup (p);

    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);

    // A few seconds of noise (signal 0), played in a loop, so the rider has something to ride;
    // or, for the pitch rides, a tone with a voice's harmonics and vibrato, so the trackers hear a
    // pitch (1); or silence (2).
    juce::Random random (1);
    juce::AudioBuffer<float> source (2, (int) rate * 4);
    double phase = 0.0;
    for (int i = 0; i < source.getNumSamples(); ++i)
    {
        phase += 220.0 * (1.0 + 0.01 * std::sin (2.0 * 3.14159265 * 5.0 * i / rate)) / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin (2.0 * 3.14159265 * h * phase) / h;
        for (int ch = 0; ch < 2; ++ch)
            source.setSample (ch, i, signal == 1   ? (float) (0.2 * v) + 0.02f * (2.0f * random.nextFloat() - 1.0f)
                                     : signal == 0 ? 0.3f * (2.0f * random.nextFloat() - 1.0f)
                                                   : 0.0f);
    }

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    int pos = 0;
    double worst = 0.0, total = 0.0;
    int64_t blocks = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        if (pos + block > source.getNumSamples())
            pos = 0;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, pos, block);
        pos += block;
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        p.processBlock (buffer, midi);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        worst = std::max (worst, seconds);
        total += seconds;
        ++blocks;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const double budget = block / rate;
    const double mean = total / (double) std::max<int64_t> (blocks, 1);
    state.counters["realtime"] = budget / mean;
    state.counters["mean_us"] = mean * 1e6;
    state.counters["worst_us"] = worst * 1e6;
    state.counters["budget_us"] = budget * 1e6;
    state.SetItemsProcessed (blocks * block);
}

void EngineDefault (benchmark::State& state)
{
    engineBlocks (state, (int) state.range (0), 48000.0, [] (VantrelProcessor&) {}, 0);
}

void EngineEveryRide (benchmark::State& state)
{
    engineBlocks (state, (int) state.range (0), 48000.0, useEveryRide, 0);
}

// The pitch and voice rides: each alone (with the bend engine's aligned delay, which runs
// whenever one is on), all six pitch rides together, all six at amount 0 (the voice engines
// then cost nothing and only the aligned delay runs), and all six on a silent track (the
// stretchers pause).
constexpr const char* kPitchCases[][6] = {
    { "bend" }, { "cute" }, { "fifth" }, { "hardtune" }, { "third" }, { "twin" }, { "talkbox" },
    { "bend", "twin", "cute", "fifth", "hardtune", "third" }, { "bend", "twin", "cute", "fifth", "hardtune", "third" },
    { "bend", "twin", "cute", "fifth", "hardtune", "third" }
};
constexpr int kPitchAtZero = 8;
constexpr int kPitchSilent = 9;

void EnginePitch (benchmark::State& state)
{
    const int which = (int) state.range (0);
    const double rate = (double) state.range (1);
    const int block = (int) state.range (2);
    engineBlocks (state, block, rate, [which] (VantrelProcessor& p)
    {
        vt::RideMask rides;
        for (const char* key : kPitchCases[which])
            if (key != nullptr)
                rides = rides.with (vt::rideBit (key));
        p.setRides (rides);
        const float amount = which == kPitchAtZero ? 0.0f : 0.7f;
        for (const char* key : { "cute", "fifth", "hardtune", "third", "twin", "talkbox" })
            setParam (p, key, amount);
        setParam (p, "bend", which == kPitchAtZero ? 0.0f : 0.3f);
        setParam (p, "twinVoices", 2.0f);
    }, which == kPitchSilent ? 2 : 1);
    std::string label;
    for (const char* key : kPitchCases[which])
        if (key != nullptr)
            label += (label.empty() ? "" : "+") + std::string (key);
    state.SetLabel (which == kPitchAtZero ? "all pitch rides at 0" : which == kPitchSilent ? "all pitch rides, silence" : label);
}
} // namespace

BENCHMARK (EngineDefault)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (EngineEveryRide)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (EnginePitch)
    ->ArgNames ({ "case", "rate", "block" })
    ->ArgsProduct ({ { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, { 48000, 96000 }, { 64, 512 } })
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (1.0);
