// The pitch and voice rides, each alone, all six together and with every ride of the rack, at 48
// and 96 kHz in blocks of 64 and 512 samples, stereo, on a sung-like tone (harmonics with
// vibrato); beside Rubber Band's own LV2 plug-in (R3 and R2, +2 semitones, formants kept, through
// the host tool):
//
//   build/bench/vantrel_bench --benchmark_filter='Pitch' --benchmark_counters_tabular=true
//
// PitchCost: what the work costs, all of it on one thread (the pitch worker stopped, so each call
// stretches for itself, as without a worker), blocks sent as fast as they go: core_pct is the
// share of one core, p999_pct and worst_pct the block at the 99.9th percentile and the worst, in
// % of the block's duration, realtime the real-time factor. Thread CPU time throughout, so the
// time a shared machine gives to others is left out.
// PitchRealtime: as a host plays it, the worker running and the blocks sent when they are due:
// the audio thread's blocks (mean_pct, p999_pct, worst_pct of the block's duration), what the
// worker takes beside (worker_pct of a core), and output that was due but not made (underruns,
// samples; 0 when the worker keeps up). VT_BENCH_SECONDS sets the seconds played (default 4).
// PitchPeer: Rubber Band's LV2 plug-in rendered offline (core_pct, from the wall time of its calls)
// and played in real time (the audio thread's blocks), through the host tool; PitchHost: the
// built VST3 played in real time the same way (the worker's time as other_pct; worst_at_s where
// the worst block began).

#include "BenchProcessor.h"

#include "engine/EngineState.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using vt::bench::makeProcessor;
using vt::bench::PlayingHead;
using vt::bench::setParam;

double threadSeconds() noexcept
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double playSeconds()
{
    const char* s = std::getenv ("VT_BENCH_SECONDS");
    return s != nullptr && std::atof (s) > 0.0 ? std::atof (s) : 4.0;
}

struct PitchCase
{
    const char* name;
    std::vector<const char*> rides;
    int twinVoices = 2; // the "twinVoices" choice: 0 Double, 2 Quad
    bool everyRide = false;
};

const std::vector<PitchCase>& cases()
{
    static const std::vector<PitchCase> all {
        { "none", {} },
        { "bend", { "bend" } },
        { "cute", { "cute" } },
        { "fifth", { "fifth" } },
        { "hardtune", { "hardtune" } },
        { "third", { "third" } },
        { "twin", { "twin" }, 0 },
        { "twinquad", { "twin" }, 2 },
        { "talkbox", { "talkbox" } },
        { "allsix", { "bend", "twin", "cute", "fifth", "hardtune", "third" } },
        { "rack", {}, 2, true },
    };
    return all;
}

void setUp (VantrelProcessor& p, const PitchCase& c)
{
    if (c.everyRide)
    {
        p.setRides (~vt::RideMask {});
        setParam (p, "auto", 1.0f);
        for (const auto* key : vt::kOneKnobKeys)
            setParam (p, key, 0.5f);
    }
    else
    {
        vt::RideMask rides;
        for (const char* key : c.rides)
            rides = rides.with (vt::rideBit (key));
        p.setRides (rides);
    }
    for (const char* key : { "cute", "fifth", "hardtune", "third", "twin", "talkbox" })
        setParam (p, key, 0.7f);
    setParam (p, "bend", 0.3f);
    setParam (p, "twinVoices", (float) c.twinVoices);
}

/** Four seconds of a sung-like tone, stereo, looped. */
juce::AudioBuffer<float> voice (double rate)
{
    juce::Random random (1);
    juce::AudioBuffer<float> source (2, (int) rate * 4);
    double phase = 0.0;
    for (int i = 0; i < source.getNumSamples(); ++i)
    {
        phase += 220.0 * (1.0 + 0.01 * std::sin (2.0 * 3.14159265 * 5.0 * i / rate)) / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin (2.0 * 3.14159265 * h * phase) / h;
        for (int ch = 0; ch < 2; ++ch)
            source.setSample (ch, i, (float) (0.2 * v) + 0.02f * (2.0f * random.nextFloat() - 1.0f));
    }
    return source;
}

struct Blocks
{
    std::vector<double> seconds;
    double total = 0.0;

    void report (benchmark::State& state, double blockSeconds, const char* prefix) const
    {
        if (seconds.empty())
            return;
        auto sorted = seconds;
        std::sort (sorted.begin(), sorted.end());
        const double audio = blockSeconds * (double) sorted.size();
        const std::string p (prefix);
        state.counters[p + "pct"] = 100.0 * total / audio;
        state.counters["p999_pct"] = 100.0 * sorted[(size_t) (0.999 * (double) (sorted.size() - 1))] / blockSeconds;
        state.counters["worst_pct"] = 100.0 * sorted.back() / blockSeconds;
    }
};

/** Runs `seconds` of the tone through a prepared processor in blocks, paced in real time or not,
    timing each block on this thread. */
Blocks play (VantrelProcessor& p, double rate, int block, double seconds, bool paced)
{
    const auto source = voice (rate);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    Blocks b;
    const int count = (int) (seconds * rate / block);
    b.seconds.reserve ((size_t) count);
    // The first second is left out: the stretchers start from silence.
    const int settle = (int) (rate / block);
    const auto start = std::chrono::steady_clock::now();
    int pos = 0;
    for (int i = 0; i < settle + count; ++i)
    {
        if (pos + block > source.getNumSamples())
            pos = 0;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, pos, block);
        pos += block;
        if (paced)
            std::this_thread::sleep_until (start + std::chrono::duration<double> ((double) i * block / rate));
        const double t0 = threadSeconds();
        p.processBlock (buffer, midi);
        const double t = threadSeconds() - t0;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        if (i >= settle)
        {
            b.seconds.push_back (t);
            b.total += t;
        }
    }
    return b;
}

/** A processor set up for a case and prepared, with a transport that plays. */
struct Rig
{
    PlayingHead head { 124.0 };
    std::unique_ptr<VantrelProcessor> processor = makeProcessor();

    Rig (const PitchCase& c, double rate, int block)
    {
        processor->setPlayHead (&head);
        setUp (*processor, c);
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
    }

    vt::PitchWorker& worker() { return processor->getEngineState().pitchWorker; }
};

void pitchCost (benchmark::State& state, const PitchCase& c, double rate, int block)
{
    for (auto _ : state)
    {
        Rig rig (c, rate, block);
        // Every call stretches for itself: the whole cost on this thread.
        rig.worker().stop();
        const auto b = play (*rig.processor, rate, block, 6.0, false);
        b.report (state, block / rate, "core_");
        state.counters["realtime"] = (double) b.seconds.size() * block / rate / b.total;
        state.counters["underruns"] = (double) rig.worker().underruns();
    }
}

void pitchRealtime (benchmark::State& state, const PitchCase& c, double rate, int block)
{
    for (auto _ : state)
    {
        Rig rig (c, rate, block);
        const double seconds = playSeconds();
        const double workerBefore = rig.worker().cpuSeconds();
        const auto b = play (*rig.processor, rate, block, seconds, true);
        b.report (state, block / rate, "mean_");
        // The worker notes its time whenever it goes to sleep: let it.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        state.counters["worker_pct"] = 100.0 * (rig.worker().cpuSeconds() - workerBefore) / (seconds + 1.0);
        state.counters["underruns"] = (double) rig.worker().underruns();
    }
}

//==============================================================================
// Through the host tool.

juce::File toneWav (double rate)
{
    const auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("vantrel-bench-voice-" + juce::String ((int) rate) + ".wav");
    if (f.existsAsFile())
        return f;
    const auto source = voice (rate);
    juce::AudioBuffer<float> audio (2, source.getNumSamples() * 2);
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 2; ++k)
            audio.copyFrom (ch, k * source.getNumSamples(), source, ch, 0, source.getNumSamples());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (f.createOutputStream().release(), rate, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return f;
}

/** Rubber Band's LV2 bundle under a home of its own, with its R3 plug-in under the URI its library
    answers to (the bundle's description names another). */
juce::File peerHome()
{
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantrel-bench-rubberband");
    const auto bundle = home.getChildFile (".lv2/rubberband.lv2");
    const juce::File installed ("/usr/lib/lv2/rubberband.lv2");
    if (! installed.isDirectory())
        return {};
    if (! bundle.isDirectory())
    {
        bundle.createDirectory();
        installed.getChildFile ("lv2-rubberband.so").copyFileTo (bundle.getChildFile ("lv2-rubberband.so"));
        for (const char* ttl : { "manifest.ttl", "lv2-rubberband.ttl" })
            bundle.getChildFile (ttl).replaceWithText (installed.getChildFile (ttl).loadFileAsString().replace (
                "rubberband:r3stereo", "<http://breakfastquay.com/rdf/lv2-rubberband-r3#stereo>"));
    }
    return home;
}

juce::var runHostTool (const juce::StringArray& arguments, const juce::StringPairArray& env = {})
{
    juce::ChildProcess tool;
    juce::StringArray args;
    if (env.size() > 0)
    {
        args.add ("env");
        for (const auto& key : env.getAllKeys())
            args.add (key + "=" + env[key]);
    }
    args.add (VT_HOST_TOOL);
    args.addArray (arguments);
    if (! tool.start (args, juce::ChildProcess::wantStdOut))
        return {};
    const auto json = juce::JSON::parse (tool.readAllProcessOutput());
    tool.waitForProcessToFinish (300000);
    return json;
}

void reportPlayed (benchmark::State& state, const juce::var& json)
{
    const auto cpu = json.getProperty ("blockCpu", {});
    const double audio = (double) json.getProperty ("audioSeconds", 1.0);
    state.counters["mean_pct"] = (double) cpu.getProperty ("meanPct", 0.0);
    state.counters["p999_pct"] = (double) cpu.getProperty ("p999Pct", 0.0);
    state.counters["worst_pct"] = (double) cpu.getProperty ("worstPct", 0.0);
    state.counters["worst_at_s"] = (double) cpu.getProperty ("worstAtSeconds", 0.0);
    state.counters["other_pct"] = 100.0 * (double) json.getProperty ("otherThreadsCpuSeconds", 0.0) / audio;
}

void pitchPeer (benchmark::State& state, bool r3, double rate, int block)
{
    const auto home = peerHome();
    if (home == juce::File())
    {
        state.SkipWithError ("rubberband-lv2 is not installed (VT_SETUP_BENCH=1 tools/setup.sh)");
        return;
    }
    const auto in = toneWav (rate);
    const auto out = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantrel-bench-peer.wav");
    const juce::String uri = r3 ? "http://breakfastquay.com/rdf/lv2-rubberband-r3#stereo"
                                : "http://breakfastquay.com/rdf/lv2-rubberband#stereo";
    juce::StringPairArray env;
    env.set ("HOME", home.getFullPathName());
    // +2 semitones with formants kept, all wet: what the cute ride does.
    const juce::StringArray common { "render",  home.getChildFile (".lv2/rubberband.lv2").getFullPathName(),
                                     "--uri",   uri,
                                     "--in",    in.getFullPathName(),
                                     "--out",   out.getFullPathName(),
                                     "--block", juce::String (block),
                                     "--set",   "Semitones=0.5833",
                                     "--set",   "Formant Preserving=1",
                                     "--set",   "Wet-Dry Mix=0" };
    for (auto _ : state)
    {
        const auto offline = runHostTool (common, env);
        const double seconds = (double) offline.getProperty ("processSeconds", 0.0);
        if (seconds <= 0.0)
        {
            state.SkipWithError ("the host tool gave no time for the peer");
            return;
        }
        state.counters["core_pct"] = 100.0 * seconds / 8.0;
        auto played = common;
        played.add ("--realtime");
        reportPlayed (state, runHostTool (played, env));
    }
}

void pitchHost (benchmark::State& state, const PitchCase& c, double rate, int block)
{
    const auto in = toneWav (rate);
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantrel-bench-host-user");
    dir.deleteRecursively();
    dir.createDirectory();
    // The rack case's ride set is every ride, as a user's saved set would name them.
    juce::StringArray keys;
    if (c.everyRide)
        for (const char* k : vt::kRideKeys)
            keys.add (k);
    for (const char* k : c.rides)
        keys.add (k);
    dir.getChildFile ("default-rides.txt").replaceWithText (keys.joinIntoString (","));
    juce::StringPairArray env;
    env.set ("VANTREL_USER_DIR", dir.getFullPathName());
    const auto out = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantrel-bench-host.wav");
    juce::StringArray args { "render",    VT_PLAIN_VST3,         "--in",    in.getFullPathName(),
                             "--out",     out.getFullPathName(), "--block", juce::String (block),
                             "--realtime" };
    for (const char* name : { "Cute", "5th", "Hard Tune", "Harmony 3rd", "Twin", "Talkbox" })
        args.addArray ({ "--set", juce::String (name) + "=0.7" });
    args.addArray ({ "--set", "Pitch Bend=0.65", "--set", "Twin Voices=" + juce::String (c.twinVoices / 2.0) });
    for (auto _ : state)
        reportPlayed (state, runHostTool (args, env));
}

const bool registered = [] {
    const auto name = [] (const std::string& what, const std::string& c, double rate, int block) {
        return what + "/" + c + "/" + std::to_string ((int) (rate / 1000)) + "k/" + std::to_string (block);
    };
    for (const auto& c : cases())
        for (const double rate : { 48000.0, 96000.0 })
            for (const int block : { 64, 512 })
            {
                benchmark::RegisterBenchmark (name ("PitchCost", c.name, rate, block).c_str(),
                                              [&c, rate, block] (benchmark::State& s) { pitchCost (s, c, rate, block); })
                    ->Iterations (1)
                    ->Unit (benchmark::kMillisecond);
                benchmark::RegisterBenchmark (
                    name ("PitchRealtime", c.name, rate, block).c_str(),
                    [&c, rate, block] (benchmark::State& s) { pitchRealtime (s, c, rate, block); })
                    ->Iterations (1)
                    ->Unit (benchmark::kMillisecond);
            }
    for (const bool r3 : { true, false })
        for (const double rate : { 48000.0, 96000.0 })
            for (const int block : { 64, 512 })
                benchmark::RegisterBenchmark (
                    name ("PitchPeer", r3 ? "rubberbandR3" : "rubberbandR2", rate, block).c_str(),
                    [r3, rate, block] (benchmark::State& s) { pitchPeer (s, r3, rate, block); })
                    ->Iterations (1)
                    ->Unit (benchmark::kMillisecond);
    for (const auto& c : cases())
        if (c.everyRide || ! c.rides.empty())
            for (const int block : { 64, 512 })
                benchmark::RegisterBenchmark (name ("PitchHost", c.name, 48000.0, block).c_str(),
                                              [&c, block] (benchmark::State& s) { pitchHost (s, c, 48000.0, block); })
                    ->Iterations (1)
                    ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
