// Cost of the key finder and taste watch per second of stereo input, and of one status request
// with a full table of live peers.
#include "modules/analysis/KeyFind.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
std::vector<float> tones (double rate, int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        x[(size_t) i] = (float) (0.2 * std::sin (6.283185307 * 261.63 * t) + 0.2 * std::sin (6.283185307 * 329.63 * t));
    }
    return x;
}

// The finder and its input are set up before the timed loop, so only pushes and the key read are
// measured. The finder's state carries over from one iteration to the next.
void keyFindSecond (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    vt::KeyFind finder;
    finder.prepare (rate);
    const auto x = tones (rate, 512);
    const float* chans[] { x.data(), x.data() };
    // Truncates to whole blocks: 48000 / 512 = 93.75 gives 93, and 96000 / 512 = 187.5 gives 187.
    const int blocks = (int) (rate / 512);

    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
            finder.push (chans, 2, 512);
        benchmark::DoNotOptimize (finder.getKey());
    }

    state.SetLabel ("one second of stereo input");
}

void tasteWatchSecond (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    vt::TasteWatch watch;
    watch.prepare (rate);
    const auto x = tones (rate, 512);
    const float* chans[] { x.data(), x.data() };
    const int blocks = (int) (rate / 512);

    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            // Both sides get the same samples and coefficient, so each block costs two pushes.
            watch.input.push (chans, 2, 512, watch.getCoefficient());
            watch.output.push (chans, 2, 512, watch.getCoefficient());
        }
        benchmark::DoNotOptimize (watch.output.getEnergies());
    }

    state.SetLabel ("one second, both sides");
}

void statusWithFullTable (benchmark::State& state)
{
    std::vector<std::unique_ptr<VantrelProcessor>> instances;
    for (int i = 0; i < vt::Ensemble::kNumSlots; ++i)
        instances.push_back (std::make_unique<VantrelProcessor> (vt::kPlainBuild));

    uint32_t now = 100000;
    // All instances read the same counter by reference, so advancing it moves their clocks
    // together without waiting.
    for (auto& p : instances)
        p->setMillisecondClock ([&now] { return now; });

    auto& own = *instances.front();
    auto& table = own.getEnsemble();

    for (auto _ : state)
    {
        // The step equals the divisor used for the hand ride, so the ride climbs 0.1 per pass:
        // 100033 / 33 = 3031, 3031 % 120 = 31, giving 3.1. After 11.9 it restarts at 0.
        now += 33;
        // Restamps every slot with the current time; these writes are timed along with the
        // request.
        for (int k = 0; k < vt::Ensemble::kNumSlots; ++k)
            table.publish (k, -20.0f, -22.0f, -24.0f, -30.0f, 0.0f, true, now);

        // A rising hand ride, so every request computes a suggestion over all peers.
        own.readings.handDb = (float) ((now / 33) % 120) * 0.1f;
        benchmark::DoNotOptimize (own.getStatus());
    }
}
} // namespace

BENCHMARK (keyFindSecond)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
BENCHMARK (tasteWatchSecond)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
BENCHMARK (statusWithFullTable)->Unit (benchmark::kMicrosecond);
