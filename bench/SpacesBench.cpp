// What the spaces and delays cost: each module at full amount on a stereo 48 kHz track in blocks
// of 64 and 512 samples, all nine echoes together, the re-preparation of the spaces when a drop
// lands, and, in the same run, Debian's Dragonfly Plate and Room reverbs rendered through the
// project's host tool for comparison.
//
//   build/bench/vantrel_bench --benchmark_filter='Space|Echo|Dragonfly|Landing' --benchmark_counters_tabular=true
//
// Counters: "rt" is the real-time factor (seconds of stereo audio per second of processing);
// "core_pct" the share of one core the module takes in real time. The landing block reports its
// mean and worst time beside an ordinary block of the same rack and the block's audio time. The Dragonfly rows need
// `VT_SETUP_BENCH=1 tools/setup.sh` (the package dragonfly-reverb-lv2); without it they skip.

#include "BenchProcessor.h"
#include "modules/delays/Echo.h"
#include "modules/delays/Parrot.h"
#include "modules/delays/Slapper.h"
#include "modules/spaces/Bloom.h"
#include "modules/spaces/Longhouse.h"
#include "modules/spaces/Moon.h"
#include "modules/spaces/Smoke.h"
#include "modules/spaces/Spring.h"
#include "modules/spaces/Warehouse.h"
#include "modules/spaces/Wet.h"
#include "modules/spaces/Wonderland.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

/** A few seconds of stereo noise at -10 dBFS, played in a loop. */
struct Source
{
    std::vector<float> l, r;

    Source()
    {
        juce::Random random (5);
        l.resize ((size_t) kRate * 2);
        r.resize (l.size());
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = 0.3f * (2.0f * random.nextFloat() - 1.0f);
            r[i] = 0.3f * (2.0f * random.nextFloat() - 1.0f);
        }
    }
};

/** rt (seconds of audio per second of processing) and core_pct (percent of one core in real time)
    of `samples` processed in `seconds`. */
void setRealtimeCounters (benchmark::State& state, int64_t samples, double seconds)
{
    const double audio = (double) samples / kRate;
    if (seconds > 0.0 && audio > 0.0)
    {
        state.counters["rt"] = audio / seconds;
        state.counters["core_pct"] = 100.0 * seconds / audio;
    }
    state.SetItemsProcessed (samples);
}

/** Runs `process (ch, n)` over the looped source in blocks of state.range(0). */
template <typename Process>
void runBlocks (benchmark::State& state, Process&& process)
{
    static const Source source;
    const int block = (int) state.range (0);
    std::vector<float> l ((size_t) block), r ((size_t) block);
    size_t pos = 0;
    int64_t samples = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        if (pos + (size_t) block > source.l.size())
            pos = 0;
        std::copy_n (source.l.begin() + (long) pos, block, l.begin());
        std::copy_n (source.r.begin() + (long) pos, block, r.begin());
        pos += (size_t) block;
        float* ch[2] { l.data(), r.data() };
        process (ch, block);
        benchmark::DoNotOptimize (l.data());
        samples += block;
    }
    setRealtimeCounters (state, samples,
                         std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
}

template <typename M>
void oneModule (benchmark::State& state)
{
    auto m = std::make_unique<M>();
    m->prepare (kRate, 16384);
    runBlocks (state, [&] (float* const* ch, int n) { m->process (ch, 2, n, 1.0); });
}

void SpaceWet (benchmark::State& s)
{
    oneModule<vt::Wet> (s);
}
void SpaceWonderland (benchmark::State& s)
{
    oneModule<vt::Wonderland> (s);
}
void SpaceLonghouse (benchmark::State& s)
{
    oneModule<vt::Longhouse> (s);
}
void SpaceWarehouse (benchmark::State& s)
{
    oneModule<vt::Warehouse> (s);
}
void SpaceMoon (benchmark::State& s)
{
    oneModule<vt::Moon> (s);
}
void SpaceSmoke (benchmark::State& s)
{
    oneModule<vt::Smoke> (s);
}
void SpaceSpring (benchmark::State& s)
{
    oneModule<vt::Spring> (s);
}

void SpaceSlap (benchmark::State& state)
{
    auto m = std::make_unique<vt::Slapper>();
    m->prepare (kRate, 16384);
    runBlocks (state, [&] (float* const* ch, int n) { m->process (ch, 2, n, 1.0, 1); });
}

void SpaceParrot (benchmark::State& state)
{
    auto m = std::make_unique<vt::Parrot>();
    m->prepare (kRate, 16384);
    runBlocks (state, [&] (float* const* ch, int n) { m->process (ch, 2, n, 1.0, 120.0); });
}

/** One echo mode (state.range(1)) at one beat, 120 bpm. */
void EchoMode (benchmark::State& state)
{
    auto m = std::make_unique<vt::Echo> ((int) state.range (1));
    m->prepare (kRate);
    runBlocks (state, [&] (float* const* ch, int n) { m->process (ch, 2, n, 1.0, 1.0, 120.0); });
}

/** All nine echoes in series, as the rack runs them with every delay ride on. */
void EchoAllNine (benchmark::State& state)
{
    std::vector<std::unique_ptr<vt::Echo>> echoes;
    for (int mode = 0; mode < vt::Echo::numModes; ++mode)
    {
        echoes.push_back (std::make_unique<vt::Echo> (mode));
        echoes.back()->prepare (kRate);
    }
    runBlocks (state, [&] (float* const* ch, int n) {
        for (auto& e : echoes)
            e->process (ch, 2, n, 1.0, 1.0, 120.0);
    });
}

/** The spaces a landed drop prepares again, after they have played: the wet plate, the three
    rooms, the bloom plate, the slap, the spring and the nine echoes. */
void LandingRePrepare (benchmark::State& state)
{
    auto wet = std::make_unique<vt::Wet>();
    auto longhouse = std::make_unique<vt::Longhouse>();
    auto warehouse = std::make_unique<vt::Warehouse>();
    auto moon = std::make_unique<vt::Moon>();
    auto bloom = std::make_unique<vt::Bloom>();
    auto slap = std::make_unique<vt::Slapper>();
    auto spring = std::make_unique<vt::Spring>();
    std::vector<std::unique_ptr<vt::Echo>> echoes;
    for (int mode = 0; mode < vt::Echo::numModes; ++mode)
        echoes.push_back (std::make_unique<vt::Echo> (mode));

    auto prepareAll = [&] {
        wet->prepare (kRate, 16384);
        longhouse->prepare (kRate, 16384);
        warehouse->prepare (kRate, 16384);
        moon->prepare (kRate, 16384);
        bloom->prepare (kRate, 16384);
        slap->prepare (kRate, 16384);
        spring->prepare (kRate, 16384);
        for (auto& e : echoes)
            e->prepare (kRate);
    };
    prepareAll();

    static const Source source;
    std::vector<float> l (source.l.begin(), source.l.begin() + 4800), r (source.r.begin(), source.r.begin() + 4800);
    float* ch[2] { l.data(), r.data() };
    wet->process (ch, 2, 4800, 1.0);
    longhouse->process (ch, 2, 4800, 1.0);
    warehouse->process (ch, 2, 4800, 1.0);
    moon->process (ch, 2, 4800, 1.0);
    slap->process (ch, 2, 4800, 1.0, 1);
    spring->process (ch, 2, 4800, 1.0);
    for (auto& e : echoes)
        e->process (ch, 2, 4800, 1.0, 1.0, 120.0);

    for (auto _ : state)
    {
        prepareAll();
        benchmark::ClobberMemory();
    }
    state.counters["budget64_us"] = 64.0 / kRate * 1e6;
}

/** The block in which a drop lands, through the whole processor: every space and echo on at
    full amount with the track playing, the drop closed until its return has fallen away, then
    released, so that the block re-prepares them all; beside it an ordinary block of the same
    rack. */
void LandingBlock (benchmark::State& state)
{
    const int block = (int) state.range (0);
    auto processor = vt::bench::makeProcessor();
    auto& p = *processor;
    vt::bench::PlayingHead head (120.0);
    p.setPlayHead (&head);

    vt::RideMask rides;
    for (const char* key : { "predrop", "wet",    "wonderland", "longhouse", "warehouse",   "moon",     "smoke",
                             "spring",  "slap",   "parrot",     "tapeecho",  "stereodelay", "pandelay", "pingpong",
                             "dub",     "polite", "revecho",    "analog",    "rhythm",      "bloom" })
    {
        rides = rides.with (vt::rideBitOf (key));
        vt::bench::setParam (p, key, 1.0f);
    }
    p.setRides (rides);
    p.setRateAndBufferSizeDetails (kRate, block);
    p.prepareToPlay (kRate, block);

    static const Source source;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    size_t pos = 0;
    auto next = [&] (bool timed) {
        if (pos + (size_t) block > source.l.size())
            pos = 0;
        buffer.copyFrom (0, 0, source.l.data() + pos, block);
        buffer.copyFrom (1, 0, source.r.data() + pos, block);
        pos += (size_t) block;
        const auto start = std::chrono::steady_clock::now();
        p.processBlock (buffer, midi);
        return timed ? std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() : 0.0;
    };
    auto blocksOf = [&] (double seconds) { return std::max (1, (int) (seconds * kRate / block)); };

    vt::bench::setParam (p, "predrop", 0.5f);
    for (int b = 0; b < blocksOf (1.0); ++b)
        next (false);

    double landing = 0.0, worst = 0.0, ordinary = 0.0;
    int64_t landings = 0;
    for (auto _ : state)
    {
        vt::bench::setParam (p, "predrop", 0.9f);
        for (int b = 0; b < blocksOf (0.2); ++b)
            next (false);
        vt::bench::setParam (p, "predrop", 0.1f);
        const double t = next (true);
        landing += t;
        worst = std::max (worst, t);
        ordinary += next (true);
        ++landings;
        state.SetIterationTime (t);
    }
    const double budget = block / kRate;
    state.counters["landing_us"] = landing / (double) std::max<int64_t> (landings, 1) * 1e6;
    state.counters["worst_us"] = worst * 1e6;
    state.counters["ordinary_us"] = ordinary / (double) std::max<int64_t> (landings, 1) * 1e6;
    state.counters["budget_us"] = budget * 1e6;
}

//==============================================================================
// The peers, through the host tool: the time spent in their processBlock alone.

juce::File peerInput (double seconds)
{
    static const auto file = vt::bench::noiseWav ("vantrel-bench-noise.wav", seconds, kRate);
    return file;
}

void peer (benchmark::State& state, const char* bundle)
{
    const juce::File plugin (bundle);
    if (! plugin.isDirectory())
    {
        state.SkipWithError ("not installed (VT_SETUP_BENCH=1 tools/setup.sh)");
        return;
    }
    constexpr double seconds = 20.0;
    const auto in = peerInput (seconds);
    const auto out = in.getSiblingFile ("vantrel-bench-peer-out.wav");
    double total = 0.0;
    for (auto _ : state)
    {
        const double t = vt::bench::hostToolProcessSeconds ({ "render", plugin.getFullPathName(), "--in",
                                                              in.getFullPathName(), "--out", out.getFullPathName(),
                                                              "--block", juce::String (state.range (0)) });
        if (t <= 0.0)
        {
            state.SkipWithError ("the host tool gave no timing");
            return;
        }
        state.SetIterationTime (t);
        total += t;
    }
    out.deleteFile();
    const double perRun = total / (double) std::max<int64_t> (1, state.iterations());
    state.counters["rt"] = seconds / perRun;
    state.counters["core_pct"] = 100.0 * perRun / seconds;
}

void DragonflyPlate (benchmark::State& s)
{
    peer (s, "/usr/lib/lv2/DragonflyPlateReverb.lv2");
}
void DragonflyRoom (benchmark::State& s)
{
    peer (s, "/usr/lib/lv2/DragonflyRoomReverb.lv2");
}
} // namespace

#define VT_SPACE_BENCH(f) BENCHMARK (f)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond)
VT_SPACE_BENCH (SpaceWet);
VT_SPACE_BENCH (SpaceWonderland);
VT_SPACE_BENCH (SpaceLonghouse);
VT_SPACE_BENCH (SpaceWarehouse);
VT_SPACE_BENCH (SpaceMoon);
VT_SPACE_BENCH (SpaceSmoke);
VT_SPACE_BENCH (SpaceSpring);
VT_SPACE_BENCH (SpaceSlap);
VT_SPACE_BENCH (SpaceParrot);
VT_SPACE_BENCH (EchoAllNine);
BENCHMARK (EchoMode)
    ->ArgsProduct ({ { 512 }, { 0, 1, 2, 3, 4, 5, 6, 7, 8 } })
    ->ArgNames ({ "block", "mode" })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (LandingRePrepare)->Unit (benchmark::kMicrosecond);
BENCHMARK (LandingBlock)->Arg (64)->Arg (512)->UseManualTime()->Iterations (40)->Unit (benchmark::kMicrosecond);
BENCHMARK (DragonflyPlate)->Arg (64)->Arg (512)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (DragonflyRoom)->Arg (64)->Arg (512)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
