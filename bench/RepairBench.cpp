// The repair steps and the lo-fi and texture modules at amount 1, stereo, at 48 and 96 kHz in
// blocks of 64 and 512 samples:
//
//   build/bench/vantrel_bench --benchmark_filter='repair/|media/' --benchmark_counters_tabular=true
//
// Counters: "core_pct" is the mean share of one core (processing time over audio time, in
// percent); "worst_pct" the slowest block's time over that block's own duration, in percent
// (the spectral steps bunch their work every 256 samples, so their worst block is what a host's
// deadline sees), and "p999_pct" the same for the block slower than 99.9 % of them (what is
// left of the worst once the machine's own interruptions are taken out).

#include "engine/stages/Repairs.h"
#include "support/RackEntries.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using Process = std::function<void (float* const*, int)>;

/** Feeds one second of noise, looped, through `process` in blocks of `block` samples. */
void measure (benchmark::State& state, double rate, int block, const Process& process)
{
    const int length = (int) rate;
    std::vector<float> source[2], work[2];
    std::mt19937 random (1);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    for (int c = 0; c < 2; ++c)
    {
        source[c].resize ((size_t) length);
        for (auto& x : source[c])
            x = noise (random);
        work[c].assign ((size_t) block, 0.0f);
    }

    float* ch[2] { work[0].data(), work[1].data() };
    int pos = 0;
    int64_t samples = 0;
    double busy = 0.0;
    std::vector<double> times;
    times.reserve (1 << 22);
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            std::copy (source[c].begin() + pos, source[c].begin() + pos + block, work[c].begin());
        const auto t0 = Clock::now();
        process (ch, block);
        const double t = std::chrono::duration<double> (Clock::now() - t0).count();
        benchmark::DoNotOptimize (work[0].data());
        benchmark::ClobberMemory();
        busy += t;
        if (times.size() < times.capacity())
            times.push_back (t);
        pos = pos + 2 * block > length ? 0 : pos + block;
        samples += block;
    }

    const double audio = (double) samples / rate;
    if (busy > 0.0 && audio > 0.0 && ! times.empty())
    {
        const double budget = (double) block / rate;
        std::sort (times.begin(), times.end());
        state.counters["core_pct"] = 100.0 * busy / audio;
        state.counters["worst_pct"] = 100.0 * times.back() / budget;
        state.counters["p999_pct"] = 100.0 * times[(size_t) (0.999 * (double) (times.size() - 1))] / budget;
    }
}

/** The four repair steps, as the engine holds them. */
struct Repairs
{
    vt::Declicker declick;
    vt::Dehummer dehum;
    vt::Cleaner clean;
    vt::DeRoom deroom;
};

void repairBench (benchmark::State& state, const std::string& step, double rate, int block)
{
    auto r = std::make_unique<Repairs>();
    r->declick.prepare (rate);
    r->dehum.prepare (rate);
    r->clean.prepare (rate);
    r->deroom.prepare (rate);
    const bool all = step == "all";
    measure (state, rate, block, [&] (float* const* ch, int n) {
        if (all || step == "declick")
            r->declick.process (ch, 2, n, 1.0, true);
        if (all || step == "dehum")
            r->dehum.process (ch, 2, n, 1.0);
        if (all || step == "clean")
            r->clean.process (ch, 2, n, 1.0, 1.0, true);
        if (all || step == "deroom")
            r->deroom.process (ch, 2, n, 1.0, 1, true);
    });
}

void moduleBench (benchmark::State& state, const vt::test::RackEntry* entry, double rate, int block)
{
    auto m = entry->make();
    m->prepare (rate, 16384);
    vt::test::RackContext context;
    context.sampleRate = rate;
    measure (state, rate, block, [&] (float* const* ch, int n) { m->process (ch, 2, n, 1.0, context); });
}

const bool registered = [] {
    const auto name = [] (const std::string& what, double rate, int block) {
        return what + "/" + std::to_string ((int) (rate / 1000)) + "k/" + std::to_string (block);
    };
    for (const char* step : { "declick", "dehum", "clean", "deroom", "all" })
        for (const double rate : { 48000.0, 96000.0 })
            for (const int block : { 64, 512 })
                benchmark::RegisterBenchmark (name (std::string ("repair/") + step, rate, block).c_str(),
                                              [=] (benchmark::State& s) { repairBench (s, step, rate, block); });

    const std::vector<std::string> media { "spy",     "phoner", "cassette", "vhs",      "lokey",
                                           "granary", "rain",   "bongo",    "diamonds", "air" };
    for (const auto& entry : vt::test::rackEntries())
        if (std::find (media.begin(), media.end(), entry.name) != media.end())
            for (const double rate : { 48000.0, 96000.0 })
                for (const int block : { 64, 512 })
                    benchmark::RegisterBenchmark (
                        name ("media/" + entry.name, rate, block).c_str(),
                        [e = &entry, rate, block] (benchmark::State& s) { moduleBench (s, e, rate, block); });
    return true;
}();
} // namespace
