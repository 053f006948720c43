// What the rack costs when nothing rides, and with the volume ride alone: every block through the
// processor at 48 kHz stereo on noise, at 16, 64 and 512 samples; the same through the built VST3
// beside Debian's x42 limiter ("dpl" stereo, x42-plugins: VT_SETUP_BENCH=1 tools/setup.sh), both
// rendered by the host tool in one run. What each further instance holds is bench/MemoryBench.cpp's.
//
//   build/bench/vantrel_bench --benchmark_filter=Idle --benchmark_counters_tabular=true
//
// and each block's instructions, repeatable on a shared machine (see bench/block-instructions.py):
//
//   valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=/tmp/vt-blocks/cg.out
//       build/bench/vantrel_bench --benchmark_filter='IdleBlocks/volume:0/block:64'   (one line)
//   python3 bench/block-instructions.py /tmp/vt-blocks 64
//
// IdleBlocks counters: median, 99.9th percentile and worst block in microseconds and the worst over
// the median, in wall time and (cpu_) in the thread's own run time, which leaves out the time the
// shared machine gave to others; the block's audio time and the real-time factor (audio time over
// the mean wall time).
// IdleVersusX42: real-time factors of the peer and of ours (no ride; volume ride) through the host
// tool, each the best of three renders of the same 20 s, and ours as a share of the peer's.

#include "BenchProcessor.h"
#include "support/Vst3State.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define VT_CALLGRIND 1
#else
#define VT_CALLGRIND 0
#endif

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace
{
using vt::bench::makeProcessor;
using vt::bench::PlayingHead;
using vt::bench::setParam;

constexpr double kRate = 48000.0;
constexpr double kSeconds = 20.0;

/** The time this thread has run: a block's figure without the time the shared machine gave to
    other processes while it ran. */
double threadSeconds() noexcept
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

void useVolumeRide (VantrelProcessor& p)
{
    p.setRides (vt::RideMask::bit (vt::rideBit ("volume")));
    setParam (p, "auto", 1.0f);
}

void IdleBlocks (benchmark::State& state)
{
    const bool volume = state.range (0) != 0;
    const int block = (int) state.range (1);

    auto processor = makeProcessor();
    auto& p = *processor;
    PlayingHead head (124.0);
    p.setPlayHead (&head);
    if (volume)
        useVolumeRide (p);
    p.setRateAndBufferSizeDetails (kRate, block);
    p.prepareToPlay (kRate, block);

    juce::Random random (1);
    juce::AudioBuffer<float> source (2, (int) kRate * 4);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (ch, i, 0.3f * (2.0f * random.nextFloat() - 1.0f));

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    // Under callgrind (started with --collect-atstart=no) each block's instructions are counted
    // alone and written out as a dump of their own, for 4 s of audio: bench/block-instructions.py
    // reads them. That count is the same on a busy machine as on an idle one.
#if VT_CALLGRIND
    const bool counting = RUNNING_ON_VALGRIND != 0;
#else
    const bool counting = false;
#endif
    const int blocks = (int) ((counting ? 4.0 : kSeconds) * kRate / block);
    std::vector<double> times ((size_t) blocks), cpu ((size_t) blocks);

    for (auto _ : state)
    {
        int pos = 0;
        double total = 0.0;
        for (int k = 0; k < blocks; ++k)
        {
            if (pos + block > source.getNumSamples())
                pos = 0;
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, source, ch, pos, block);
            pos += block;

            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = threadSeconds();
#if VT_CALLGRIND
            if (counting)
                CALLGRIND_TOGGLE_COLLECT;
#endif
            p.processBlock (buffer, midi);
#if VT_CALLGRIND
            if (counting)
            {
                CALLGRIND_TOGGLE_COLLECT;
                CALLGRIND_DUMP_STATS;
            }
#endif
            cpu[(size_t) k] = threadSeconds() - cpuStart;
            const double t = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            times[(size_t) k] = t;
            total += t;
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        state.SetIterationTime (total);
    }

    // The first half second is the processor settling in (the rider learning, first allocations
    // of the host's side); the figures are of the blocks after it.
    const auto skip = (std::ptrdiff_t) std::min ((size_t) (0.5 * kRate / block), times.size() / 4);
    const auto figures = [&] (std::vector<double> v, const std::string& prefix) {
        v.erase (v.begin(), v.begin() + skip);
        std::sort (v.begin(), v.end());
        const auto at = [&] (double q) { return v[std::min (v.size() - 1, (size_t) (q * (double) v.size()))]; };
        state.counters[prefix + "median_us"] = at (0.5) * 1e6;
        state.counters[prefix + "p999_us"] = at (0.999) * 1e6;
        state.counters[prefix + "worst_us"] = v.back() * 1e6;
        state.counters[prefix + "worst_x_median"] = v.back() / at (0.5);
        double sum = 0.0;
        for (const auto t : v)
            sum += t;
        return sum / (double) v.size();
    };
    const double mean = figures (times, "");
    figures (cpu, "cpu_");
    state.counters["budget_us"] = block / kRate * 1e6;
    state.counters["realtime"] = block / kRate / mean;
}

//==============================================================================
juce::File benchFolder()
{
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantrel-bench-idle");
    dir.createDirectory();
    return dir;
}

juce::File noiseInput()
{
    static const auto file = vt::bench::noiseWav ("vantrel-bench-idle-noise.wav", kSeconds, kRate);
    return file;
}

/** Renders through the host tool; the seconds the plug-in's process call took, or 0. */
double renderSeconds (const juce::StringArray& extra)
{
    juce::StringArray args { "render" };
    args.addArray (extra);
    args.addArray ({ "--in", noiseInput().getFullPathName(), "--out",
                     benchFolder().getChildFile ("out.wav").getFullPathName() });
    return vt::bench::hostToolProcessSeconds (args);
}

/** A VST3 host state of our plug-in with the volume ride on, made by the host tool. */
juce::File volumeState()
{
    static const auto file = [] {
        const auto base = benchFolder().getChildFile ("base.state"), result = benchFolder().getChildFile ("volume.state");
        renderSeconds ({ VT_PLAIN_VST3, "--block", "512", "--state-out", base.getFullPathName() });
        juce::MemoryBlock hostState;
        base.loadFileAsData (hostState);
        const auto written = vt::test::editVst3PluginState (hostState, [] (juce::XmlElement& state) {
            // The volume ride as a user rides it: on, with Auto riding the level (Auto is off in
            // a fresh instance, which would leave the ride holding 0 dB).
            state.setAttribute ("rides", "volume");
            auto* autoParam = state.getChildByAttribute ("id", "auto");
            if (autoParam == nullptr)
            {
                autoParam = state.createNewChildElement ("PARAM");
                autoParam->setAttribute ("id", "auto");
            }
            autoParam->setAttribute ("value", 1.0);
        });
        if (written.isEmpty())
            return juce::File();
        result.replaceWithData (written.getData(), written.getSize());
        return result;
    }();
    return file;
}

void IdleVersusX42 (benchmark::State& state)
{
    const juce::File peer ("/usr/lib/lv2/dpl.lv2");
    if (! peer.isDirectory())
    {
        state.SkipWithError ("x42 limiter not installed (VT_SETUP_BENCH=1 tools/setup.sh)");
        return;
    }
    const auto volume = volumeState();
    if (! volume.existsAsFile())
    {
        state.SkipWithError ("no state with the volume ride");
        return;
    }

    const juce::String block (state.range (0));
    const juce::StringArray runs[] {
        { peer.getFullPathName(), "--uri", "http://gareus.org/oss/lv2/dpl#stereo", "--block", block },
        { VT_PLAIN_VST3, "--block", block },
        { VT_PLAIN_VST3, "--block", block, "--state-in", volume.getFullPathName() },
    };
    double best[3] { 1e9, 1e9, 1e9 };
    for (auto _ : state)
    {
        // Interleaved, so a change in the machine's load falls on all three alike.
        double sum = 0.0;
        for (int i = 0; i < 3; ++i)
        {
            const double t = renderSeconds (runs[i]);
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
    state.counters["rt_x42"] = kSeconds / best[0];
    state.counters["rt_idle"] = kSeconds / best[1];
    state.counters["rt_volume"] = kSeconds / best[2];
    state.counters["idle_x_x42"] = best[0] / best[1];
    state.counters["volume_x_x42"] = best[0] / best[2];
}

} // namespace

BENCHMARK (IdleBlocks)
    ->ArgsProduct ({ { 0, 1 }, { 16, 64, 512 } })
    ->ArgNames ({ "volume", "block" })
    ->UseManualTime()
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (IdleVersusX42)->Arg (64)->Arg (512)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
