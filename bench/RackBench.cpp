// Every class of the rack list (Source/engine/RackList.h) at amount 1, 48 kHz stereo, in
// 64-sample blocks, with the song playing at 120 bpm:
//
//   build/bench/vantrel_bench --benchmark_filter=rack/ --benchmark_counters_tabular=true
//
// and "stages/oneKnobAndTimeAllOn": the one-knob and time and rhythm stages of the engine all on
// together, in stage-loop fashion, one after the other on each block.
//
// Counters: "core_pct" is the share of one core the module takes in real time (processing time
// over audio time, in percent), "rt" the real-time factor. The benchmarks follow from the list:
// a class joins them with its line there.

#include "support/RackEntries.h"

#include "CoreShare.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

/** The entries one after the other on each block, as the stage loop runs them. */
void runRackEntries (benchmark::State& state, std::vector<const vt::test::RackEntry*> entries)
{
    std::vector<std::unique_ptr<vt::test::RackInstance>> modules;
    for (const auto* entry : entries)
    {
        modules.push_back (entry->make());
        modules.back()->prepare (kRate, 16384);
    }

    // One second of noise, looped, fed through in place from a copy.
    const int length = (int) kRate;
    std::vector<float> source[2], work[2];
    std::mt19937 random (1);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    for (int c = 0; c < 2; ++c)
    {
        source[c].resize ((size_t) length);
        for (auto& x : source[c])
            x = noise (random);
        work[c].assign ((size_t) kBlock, 0.0f);
    }

    vt::test::RackContext context;
    context.sampleRate = kRate;
    float* ch[2] { work[0].data(), work[1].data() };
    int pos = 0;
    int64_t samples = 0;

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            std::copy (source[c].begin() + pos, source[c].begin() + pos + kBlock, work[c].begin());
        for (auto& module : modules)
            module->process (ch, 2, kBlock, 1.0, context);
        benchmark::DoNotOptimize (work[0].data());
        benchmark::ClobberMemory();
        context.ppq += (double) kBlock / kRate * context.bpm / 60.0;
        pos = pos + 2 * kBlock > length ? 0 : pos + kBlock;
        samples += kBlock;
    }

    vt::bench::reportCoreShare (state, start, samples, kRate);
}

void runRackEntry (benchmark::State& state, const vt::test::RackEntry* entry)
{
    runRackEntries (state, { entry });
}

/** The one-knob stages and the time and rhythm stages the engine computes, all on together. */
void runOwnStages (benchmark::State& state)
{
    static const std::vector<std::string> names { "taco",         "stinger",     "expander",  "ace",         "wawayee",
                                                  "phoneBass",    "far",         "lift",      "night",       "lustrous",
                                                  "unimaginable", "compu",       "acacia",    "posse",       "deHarsh",
                                                  "autopan",      "slider",      "escalator", "runningWild", "swinger",
                                                  "riser",        "timeMachine", "insideOut", "backwards" };
    std::vector<const vt::test::RackEntry*> entries;
    for (const auto& entry : vt::test::rackEntries())
        if (std::find (names.begin(), names.end(), entry.name) != names.end())
            entries.push_back (&entry);
    runRackEntries (state, entries);
}

const bool registered = []
{
    for (const auto& entry : vt::test::rackEntries())
        benchmark::RegisterBenchmark (("rack/" + entry.name).c_str(), runRackEntry, &entry);
    benchmark::RegisterBenchmark ("stages/oneKnobAndTimeAllOn", runOwnStages);
    return true;
}();
} // namespace
