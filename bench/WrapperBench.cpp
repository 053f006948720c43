// What the plug-in formats add to each process call: the plain build at rest rendered through
// its VST3 and its LV2 by the host tool (JUCE's own hosting), at 64 and 512 samples, each the
// best of three interleaved renders of the same 10 s of noise.
//
//   build/bench/vantrel_bench --benchmark_filter=FormatCalls --benchmark_counters_tabular=true
//
// Counters: the real-time factors through each format and what a VST3 call costs more than an
// LV2 call, in microseconds. Both wrappers run the same processor; the difference is JUCE's:
// most of it is the host's side, which looks at every parameter the VST3 edit controller lists
// on every call (JUCE's stand-ins for MIDI controllers among them, which MIDI learn needs).

#include "BenchProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kSeconds = 10.0;

void FormatCalls (benchmark::State& state)
{
    static const auto input = vt::bench::noiseWav ("vantrel-bench-formats-noise.wav", kSeconds, kRate);
    const auto output = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantrel-bench-formats-out.wav");

    const int block = (int) state.range (0);
    const char* bundles[] { VT_PLAIN_VST3, VT_PLAIN_LV2 };
    double best[2] { 1e9, 1e9 };

    for (auto _ : state)
    {
        double sum = 0.0;
        for (int i = 0; i < 2; ++i)
        {
            const double t = vt::bench::hostToolProcessSeconds ({ "render", bundles[i], "--block", juce::String (block),
                                                                  "--in", input.getFullPathName(),
                                                                  "--out", output.getFullPathName() });
            if (t <= 0.0)
            {
                state.SkipWithError ("the host tool gave no timing");
                return;
            }
            best[i] = std::min (best[i], t);
            sum += t;
        }
        state.SetIterationTime (sum);
    }

    const double calls = kSeconds * kRate / block;
    state.counters["rt_vst3"] = kSeconds / best[0];
    state.counters["rt_lv2"] = kSeconds / best[1];
    state.counters["vst3_more_us_per_call"] = (best[0] - best[1]) / calls * 1e6;
}
} // namespace

BENCHMARK (FormatCalls)->Arg (64)->Arg (512)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
