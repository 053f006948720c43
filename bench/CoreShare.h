#pragma once

// The counters the real-time benchmarks report: "rt", seconds of audio per second of
// processing, and "core_pct", the share of one core the work takes in real time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace vt::bench
{
inline void reportCoreShare (benchmark::State& state, std::chrono::steady_clock::time_point start, int64_t samples,
                             double sampleRate)
{
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const double audioSeconds = (double) samples / sampleRate;
    if (seconds > 0.0 && audioSeconds > 0.0)
    {
        state.counters["rt"] = audioSeconds / seconds;
        state.counters["core_pct"] = 100.0 * seconds / audioSeconds;
    }
}
} // namespace vt::bench
