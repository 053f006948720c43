// What an instance holds and how long it takes to start, measured from outside: the host tool
// loads ten instances of the built VST3, one after the other, each restored, prepared at 512
// samples and run for 100 blocks, and reads the process's resident memory from /proc after each
// (vantrel-host instances). Beside it Debian's x42 limiter and Dragonfly Plate the same way
// (VT_SETUP_BENCH=1 tools/setup.sh installs them; without them their counters stay out).
//
//   build/bench/vantrel_bench --benchmark_filter='InstanceMemory|StorageOf|RideSetChange' --benchmark_counters_tabular=true
//
// IdleInstanceMemory/rate: what each further instance with no ride on adds (mib_per_instance), and
// the median time a further instance takes to be created and prepared (start_ms), with the peers'.
// InstanceMemoryWithRides/rides/rate: the same with 1, 10 and every ride in the set, restored
// from a saved state before the host prepares the instance.
// StorageOf/<module>/rate: the storage a module holds while its ride is in the set (mib), and the
// time it takes to make it off the render thread (make_ms).
// RideSetChange/rides/rate: the page's ride change on the message thread, with the storage it
// makes for the rides switched on; the next block plays them.

#include "BenchProcessor.h"

#include "engine/EngineState.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <typeindex>
#include <vector>

namespace
{
/** The host tool's "instances" report for a bundle, or a void var when it did not run. */
juce::var instances (const juce::StringArray& bundleAndOptions, double rate, int count)
{
    juce::ChildProcess tool;
    juce::StringArray args { VT_HOST_TOOL, "instances" };
    args.addArray (bundleAndOptions);
    args.addArray ({ "--rate", juce::String (rate), "--count", juce::String (count) });
    if (! tool.start (args, juce::ChildProcess::wantStdOut))
        return {};
    const auto json = juce::JSON::parse (tool.readAllProcessOutput());
    tool.waitForProcessToFinish (300000);
    return json.isObject() ? json : juce::var();
}

juce::File benchFolder()
{
    static const auto dir = [] {
        auto d = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantrel-bench-memory");
        d.createDirectory();
        return d;
    }();
    return dir;
}

/** A VST3 host's saved state of the plain build with these rides in the set. */
juce::File stateWith (vt::RideMask rides, const juce::String& name)
{
    const auto file = benchFolder().getChildFile (name + ".state");
    auto p = vt::bench::makeProcessor();
    p->setRides (rides);
    juce::MemoryBlock state;
    p->getStateInformation (state);
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (state.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (head, hostState);
    file.replaceWithData (hostState.getData(), hostState.getSize());
    return file;
}

vt::RideMask ridesOf (std::initializer_list<const char*> keys)
{
    vt::RideMask m;
    for (const char* key : keys)
        m = m.with (vt::rideBit (key));
    return m;
}

/** The rides of InstanceMemoryWithRides for a count: one, ten or every ride. */
vt::RideMask ridesFor (int count)
{
    if (count == 1)
        return ridesOf ({ "wet" });
    if (count == 10)
        return ridesOf (
            { "volume", "filter", "pump", "chorus", "drive", "wet", "longhouse", "tapeecho", "stutter", "reverse" });
    return vt::withoutRetired (~vt::RideMask {});
}

void report (benchmark::State& state, const juce::var& r, const std::string& prefix)
{
    state.counters[prefix + "mib_per_instance"] = (double) r["furtherInstanceMiB"];
    state.counters[prefix + "start_ms"] = (double) r["medianStartMs"];
}

void IdleInstanceMemory (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    for (auto _ : state)
    {
        const auto ours = instances ({ VT_PLAIN_VST3 }, rate, 10);
        if (! ours.isObject())
        {
            state.SkipWithError ("the host tool gave no report");
            return;
        }
        report (state, ours, "");
        if (juce::File ("/usr/lib/lv2/dpl.lv2").isDirectory())
            report (state,
                    instances ({ "/usr/lib/lv2/dpl.lv2", "--uri", "http://gareus.org/oss/lv2/dpl#stereo" }, rate, 10),
                    "x42_");
        if (juce::File ("/usr/lib/lv2/DragonflyPlateReverb.lv2").isDirectory())
            report (state, instances ({ "/usr/lib/lv2/DragonflyPlateReverb.lv2" }, rate, 10), "plate_");
    }
}

void InstanceMemoryWithRides (benchmark::State& state)
{
    const int count = (int) state.range (0);
    const double rate = (double) state.range (1);
    const auto song = stateWith (ridesFor (count), "rides-" + std::to_string (count));

    for (auto _ : state)
    {
        const auto r = instances ({ VT_PLAIN_VST3, "--state-in", song.getFullPathName() }, rate, count > 10 ? 4 : 6);
        if (! r.isObject())
        {
            state.SkipWithError ("the host tool gave no report");
            return;
        }
        report (state, r, "");
    }
}

void rideSetChange (benchmark::State& state, vt::RideMask rides, double rate)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto p = vt::bench::makeProcessor();
        p->setRateAndBufferSizeDetails (rate, 512);
        p->prepareToPlay (rate, 512);
        state.ResumeTiming();
        p->setRides (rides);
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
}

void RideSetChange (benchmark::State& state)
{
    rideSetChange (state, ridesFor ((int) state.range (0)), (double) state.range (1));
}

/** A pitch ride switched on from the page: its stretchers made and primed on the message thread. */
const bool pitchRideChanges = [] {
    for (const char* key : { "bend", "twin", "cute", "fifth", "hardtune", "third" })
    {
        const auto rides = ridesOf ({ key });
        auto* b = benchmark::RegisterBenchmark (
            (std::string ("RideSetChange/") + key).c_str(),
            [rides] (benchmark::State& state) { rideSetChange (state, rides, (double) state.range (0)); });
        b->ArgName ("rate")->Arg (48000)->Arg (96000)->Iterations (5)->Unit (benchmark::kMillisecond);
    }
    return true;
}();

size_t heapInUse() noexcept
{
    const auto m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

/** The storage of one module of the rack (or the bloom stage's plate) at a rate. */
template <typename Module>
void storageOf (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    double mib = 0.0, ms = 0.0;
    // Made as the engine makes it, for a module prepared as the engine prepares it (which makes
    // no storage itself).
    auto module = std::make_unique<Module>();
    module->storage().provide();
    module->prepare (rate, 16384);
    for (auto _ : state)
    {
        const auto before = heapInUse();
        const auto start = std::chrono::steady_clock::now();
        auto made = vt::makeStorageFor (*module, rate, 16384);
        ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        mib = (double) (heapInUse() - before) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize (made.get());
    }
    state.counters["mib"] = mib;
    state.counters["make_ms"] = ms;
}

const bool registered = [] {
    // One benchmark per class with storage, by the first key that holds it (the nine echoes share
    // one); the pitch engines share a kind of storage, which holds what their set-ups make.
    std::vector<std::type_index> seen;
    const auto add = [&] (auto tag, const char* key) {
        using Module = typename decltype (tag)::type;
        if constexpr (vt::holdsStorage<Module>)
        {
            const std::type_index kind (typeid (Module));
            if (std::find (seen.begin(), seen.end(), kind) != seen.end())
                return;
            seen.push_back (kind);
            auto* b = benchmark::RegisterBenchmark ((std::string ("StorageOf/") + key).c_str(), storageOf<Module>);
            for (const int rate : { 44100, 48000, 88200, 96000, 176400, 192000 })
                b->Arg (rate);
            b->Iterations (1)->Unit (benchmark::kMillisecond);
        }
    };
#define VT_RACK_STORAGE_BENCH(member, Type, key) add (std::common_type<vt::Type> {}, key);
    VT_RACK_MODULES (VT_RACK_STORAGE_BENCH)
    VT_RACK_STAGES (VT_RACK_STORAGE_BENCH)
#undef VT_RACK_STORAGE_BENCH
    add (std::common_type<vt::Bloom> {}, "bloom");
    return true;
}();

/** Every ride there is: the ride set with every key that is not retired. */
const int kEveryRide = [] {
    int n = 0;
    const auto every = vt::withoutRetired (~vt::RideMask {});
    for (int bit = 0; bit < 128; ++bit)
        n += every.has (bit) ? 1 : 0;
    return n;
}();
} // namespace

BENCHMARK (IdleInstanceMemory)->Arg (48000)->Arg (96000)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (InstanceMemoryWithRides)
    ->ArgsProduct ({ { 1, 10, kEveryRide }, { 48000, 96000 } })
    ->ArgNames ({ "rides", "rate" })
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (RideSetChange)
    ->ArgsProduct ({ { 1, 10, kEveryRide }, { 48000, 96000 } })
    ->ArgNames ({ "rides", "rate" })
    ->Iterations (5)
    ->Unit (benchmark::kMillisecond);
