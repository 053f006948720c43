// Every class of the rack list (Source/engine/RackList.h) at amount 1, 48 kHz stereo, in
// 64-sample blocks, with the song playing at 120 bpm:
//
//   build/bench/vantrel_bench --benchmark_filter=rack/ --benchmark_counters_tabular=true
//
// Counters: "core_pct" is the share of one core the module takes in real time (processing time
// over audio time, in percent), "rt" the real-time factor. The benchmarks follow from the list:
// a class joins them with its line there.

#include "support/RackEntries.h"

#include "CoreShare.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

void runRackEntry (benchmark::State& state, const vt::test::RackEntry* entry)
{
    auto module = entry->make();
    module->prepare (kRate, 16384);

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
        module->process (ch, 2, kBlock, 1.0, context);
        benchmark::DoNotOptimize (work[0].data());
        benchmark::ClobberMemory();
        context.ppq += (double) kBlock / kRate * context.bpm / 60.0;
        pos = pos + 2 * kBlock > length ? 0 : pos + kBlock;
        samples += kBlock;
    }

    vt::bench::reportCoreShare (state, start, samples, kRate);
}

const bool registered = []
{
    for (const auto& entry : vt::test::rackEntries())
        benchmark::RegisterBenchmark (("rack/" + entry.name).c_str(), runRackEntry, &entry);
    return true;
}();
} // namespace
