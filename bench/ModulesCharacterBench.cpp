// What the character, dynamics and beat-synced modules and the engine's own tone, character,
// dynamics and rhythm stages cost: each at amount 1 on stereo noise, 48 kHz, 64-sample blocks.
//
//   build/bench/vantrel_bench --benchmark_filter='Family' --benchmark_counters_tabular=true
//
// Counters: "rt" is the real-time factor (seconds of audio per second of processing) and
// "core_pct" the share of one core the module takes in real time (100 / rt).

#include "engine/stages/CharacterStages.h"
#include "engine/stages/DynamicsStages.h"
#include "engine/stages/RhythmStages.h"
#include "engine/stages/ToneStages.h"
#include "modules/beat/Limper.h"
#include "modules/beat/Magic.h"
#include "modules/beat/Reverser.h"
#include "modules/beat/Stutter.h"
#include "modules/character/Grit.h"
#include "modules/character/Mayhem.h"
#include "modules/character/Muscle.h"
#include "modules/character/Stripper.h"
#include "modules/character/Sub.h"
#include "modules/dynamics/Clipper.h"
#include "modules/dynamics/Loud.h"
#include "modules/dynamics/Press.h"
#include "modules/dynamics/Smasher.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Each module is registered by a static initializer along with a lambda that knows its process
// arguments. When the benchmark runs, runFamily makes the module, hands it stored noise block by
// block through that lambda and derives the counters from the audio length. The rate and block
// size are shared by the runner and the lambdas, so both must use these constants.
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
// 750 blocks of 64 samples are 48000 samples, a second only at this kRate and kBlock.
constexpr int kBlocksPerRun = 750; // one second

// Calls call (module, channels, ppq) once per block. The module lives for the whole call of the
// benchmark function, so its state carries over from one iteration to the next.
template <typename Module, typename Call>
void runFamily (benchmark::State& state, Call&& call)
{
    Module m;
    // Must come before the first process call, and stays outside the timed loop so that preparing
    // is not measured.
    m.prepare (kRate, 16384);
    // Channels lie block by block, not interleaved: block 1 has its left samples at 128 and its
    // right ones at 192, and block 749 ends at 96000, the vector's size.
    std::vector<float> source ((size_t) kBlock * kBlocksPerRun * 2);
    vt::Noise noise { 17 };
    for (auto& s : source)
        s = (float) (0.3 * noise.bipolar());
    std::vector<float> l ((size_t) kBlock), r ((size_t) kBlock);
    // Declared outside the iteration loop, so the position keeps rising while the noise repeats
    // every second.
    double ppq = 0.0;

    for (auto _ : state)
    {
        for (int b = 0; b < kBlocksPerRun; ++b)
        {
            // Refilled for every block because the modules get l and r to work on directly;
            // otherwise one block's output would be the next one's input. The copy is part of the
            // measured time.
            std::copy_n (source.begin() + (ptrdiff_t) (b * kBlock * 2), kBlock, l.begin());
            std::copy_n (source.begin() + (ptrdiff_t) (b * kBlock * 2 + kBlock), kBlock, r.begin());
            float* ch[2] { l.data(), r.data() };
            call (m, ch, ppq);
            // Two quarter notes per second, the 120 bpm the lambdas pass: 64 / 48000 * 2 is about
            // 0.00267 per block, 2 per iteration. Change both together.
            ppq += kBlock / kRate * 2.0;
        }
        benchmark::DoNotOptimize (l.data());
        benchmark::ClobberMemory();
    }
    const double seconds = (double) kBlock * kBlocksPerRun / kRate;
    // The library multiplies by the iterations and divides by the time taken: one second of audio
    // handled in 2 ms gives 500.
    state.counters["rt"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["core_pct"] = benchmark::Counter (100.0 / seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Module, typename Call>
void add (const char* name, Call call)
{
    // The callable is captured by value because the benchmark runs long after add has returned.
    benchmark::RegisterBenchmark (name, [call] (benchmark::State& state) { runFamily<Module> (state, call); });
}

// Fits only types whose process takes channels, channel count, block length and amount; others
// need add with a lambda of their own.
template <typename Module>
void addPlain (const char* name)
{
    add<Module> (name, [] (Module& m, float* const* ch, double) { m.process (ch, 2, kBlock, 1.0); });
}

const bool registered = []
{
    // Character modules.
    addPlain<vt::Mayhem> ("FamilyCharacter/mayhem");
    addPlain<vt::Stripper> ("FamilyCharacter/strip");
    addPlain<vt::Grit> ("FamilyCharacter/grit");
    addPlain<vt::Muscle> ("FamilyCharacter/muscle");
    add<vt::Sub> ("FamilyCharacter/sub", [] (vt::Sub& m, float* const* ch, double) { m.process (ch, 2, kBlock, 1.0, 1); });

    // Dynamics modules.
    add<vt::Press> ("FamilyDynamics/press", [] (vt::Press& m, float* const* ch, double) { m.process (ch, 2, kBlock, 1.0, true); });
    addPlain<vt::Smasher> ("FamilyDynamics/smash");
    add<vt::Clipper> ("FamilyDynamics/clip", [] (vt::Clipper& m, float* const* ch, double) { m.process (ch, 2, kBlock, 1.0, false); });
    addPlain<vt::Loud> ("FamilyDynamics/loud");

    // Beat-synced buffer modules, with the song playing at 120 bpm.
    add<vt::Stutter> ("FamilyBeat/stutter", [] (vt::Stutter& m, float* const* ch, double) { m.process (ch, 2, kBlock, true, 12000.0, 3, 0.5); });
    add<vt::Reverser> ("FamilyBeat/reverse", [] (vt::Reverser& m, float* const* ch, double ppq) { m.process (ch, 2, kBlock, 1.0, 1.0, 120.0, ppq); });
    add<vt::Limper> ("FamilyBeat/limp", [] (vt::Limper& m, float* const* ch, double ppq) { m.process (ch, 2, kBlock, 1.0, 0.5, 120.0, ppq); });
    add<vt::Magic> ("FamilyBeat/magic", [] (vt::Magic& m, float* const* ch, double ppq) { m.process (ch, 2, kBlock, 1.0, 120.0, ppq); });

    // The engine's own stages.
    addPlain<vt::Bright> ("FamilyStages/bright");
    addPlain<vt::Fat> ("FamilyStages/fat");
    addPlain<vt::Sexy> ("FamilyStages/sexy");
    addPlain<vt::Sunshine> ("FamilyStages/sunshine");
    addPlain<vt::Muffle> ("FamilyStages/muffle");
    addPlain<vt::Candy> ("FamilyStages/candy");
    addPlain<vt::Closer> ("FamilyStages/closer");
    add<vt::Comb> ("FamilyStages/comb", [] (vt::Comb& m, float* const* ch, double) { m.process (ch, 2, kBlock, 1.0, 9); });
    addPlain<vt::Smack> ("FamilyStages/smack");
    addPlain<vt::Deess> ("FamilyStages/deess");
    addPlain<vt::Tame> ("FamilyStages/tame");
    // The one stage here that follows the running position.
    add<vt::Chopper> ("FamilyStages/chopper", [] (vt::Chopper& m, float* const* ch, double ppq) { m.process (ch, 2, kBlock, 1.0, 2, 120.0, ppq); });
    addPlain<vt::TapeStop> ("FamilyStages/tapestop");
    return true;
}();
} // namespace
