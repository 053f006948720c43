// How much of real time the engine takes: whole host blocks through the processor at 48 kHz,
// for the default state and for every ride and output setting at once (the pitch and voice rides
// have benchmarks of their own, in PitchBench.cpp).
//
//   build/bench/vantrel_bench --benchmark_filter=Engine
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

void engineBlocks (benchmark::State& state, int block, double rate, const std::function<void (VantrelProcessor&)>& setup)
{
    auto processor = makeProcessor();
    auto& p = *processor;

    PlayingHead head (124.0);
    p.setPlayHead (&head);

    setup (p);

    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);

    // A few seconds of noise, played in a loop, so the rider has something to ride.
    juce::Random random (1);
    juce::AudioBuffer<float> source (2, (int) rate * 4);
    for (int i = 0; i < source.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            source.setSample (ch, i, 0.3f * (2.0f * random.nextFloat() - 1.0f));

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
    engineBlocks (state, (int) state.range (0), 48000.0, [] (VantrelProcessor&) {});
}

void EngineEveryRide (benchmark::State& state)
{
    engineBlocks (state, (int) state.range (0), 48000.0, useEveryRide);
}

} // namespace

BENCHMARK (EngineDefault)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (EngineEveryRide)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
