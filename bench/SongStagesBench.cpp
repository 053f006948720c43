// Every arrangement, key and drop stage on together at amount 1, with the space end's steer
// (gap duck and depth) and Keep place, 48 kHz stereo in 64-sample blocks, the song playing at
// 120 bpm in a section marked "open up" and a snare-like key in the side chain:
//
//   build/bench/vantrel_bench --benchmark_filter=SongStages --benchmark_counters_tabular=true
//
// "core_pct" is the share of one core they take together in real time.

#include "engine/stages/Arrangement.h"
#include "engine/stages/KeyStages.h"
#include "engine/stages/MakeRoom.h"
#include "engine/stages/SongStages.h"

#include "CoreShare.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

namespace
{
void SongStagesTogether (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 64;

    vt::Highlight highlight;
    vt::SectionLift sectionLift;
    vt::Tuck tuck;
    vt::Contrast contrast;
    vt::SteadyLead steadyLead;
    vt::Arcs arcs;
    vt::ChorusLift chorusLift;
    vt::HatDuck hatDuck;
    vt::BassLock bassLock;
    vt::RoomGate roomGate;
    vt::PreDrop preDrop;
    vt::LowRoom lowRoom;
    vt::OpenUp openUp;
    vt::MakeRoom makeRoom;
    vt::SpaceSteer steer;
    vt::KeepPlace keep;

    const auto prepareAll = [&] (auto&... s) { (s.prepare (rate, 16384), ...); };
    prepareAll (highlight, sectionLift, tuck, contrast, steadyLead, arcs, chorusLift, hatDuck, bassLock, roomGate,
                preDrop, lowRoom, openUp, makeRoom, steer, keep);

    const int length = (int) rate;
    std::vector<float> source[2], work[2], key ((size_t) length);
    std::mt19937 random (1);
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);
    for (int c = 0; c < 2; ++c)
    {
        source[c].resize ((size_t) length);
        for (auto& x : source[c])
            x = noise (random);
        work[c].assign ((size_t) block, 0.0f);
    }
    for (int i = 0; i < length; ++i)
        key[(size_t) i] = i % 24000 < 960 ? noise (random) : 0.0f; // a hit every half second

    vt::SongContext c;
    c.ppq = 0.0;
    c.sectionAmount = 0.8f;
    c.sectionOpenUp = true;
    float* ch[2] { work[0].data(), work[1].data() };
    int pos = 0;
    int64_t samples = 0;

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        for (int k = 0; k < 2; ++k)
            std::copy (source[k].begin() + pos, source[k].begin() + pos + block, work[k].begin());
        c.key = key.data() + pos;

        benchmark::DoNotOptimize (steer.make (ch, 2, block, 1.0, 1.0, c));
        const auto run = [&] (auto& s) { s.process (ch, 2, block, 1.0, c); };
        run (bassLock);
        keep.measureIn (ch, 2, block);
        run (contrast);
        keep.apply (ch, 2, block, true);
        run (hatDuck);
        makeRoom.process (ch, 2, block, 1.0, true, c);
        run (roomGate);
        run (lowRoom);
        run (preDrop);
        run (openUp);
        run (highlight);
        run (sectionLift);
        run (tuck);
        run (steadyLead);
        run (arcs);
        run (chorusLift);

        benchmark::DoNotOptimize (work[0].data());
        benchmark::ClobberMemory();
        c.ppq += (double) block / rate * 2.0;
        pos = pos + 2 * block > length ? 0 : pos + block;
        samples += block;
    }

    vt::bench::reportCoreShare (state, start, samples, rate);
}
BENCHMARK (SongStagesTogether);
} // namespace
