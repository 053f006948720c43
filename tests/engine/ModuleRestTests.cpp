// The module case of the stage loop at rest: a module whose ride is not effective is called
// straight from its stage case when nothing of the mix is in its way. That short way must leave
// the track, the module and the mix memory exactly as the whole mix path does, whatever the ride,
// the Mix parameter, the sends, the space end and the drop curves do around it.

#include "engine/Stages.h"
#include "support/ParameterHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kCapacity = 2048;

/** What the stage loop needs of the engine's state around one module. */
std::unique_ptr<vt::EngineState> preparedState()
{
    auto e = std::make_unique<vt::EngineState>();
    e->sampleRate = kRate;
    e->blockCapacity = kCapacity;
    e->prepareRack (kRate, kCapacity);
    for (auto& strip : e->strips)
        strip.prepare (kRate);
    e->drop.prepare (kRate, kCapacity);
    for (auto* d : { &e->dryCopy[0], &e->dryCopy[1], &e->stripDry[0], &e->stripDry[1] })
        d->assign ((size_t) kCapacity, 0.0f);
    e->prevMix.fill (1.0f);
    e->transport.bpm = 124.0;
    return e;
}

/** Runs one module through runModule (which takes the short way at rest) and, on a twin state,
    through the whole mix path, sub-block by sub-block, and answers the first sub-block after
    which the two differ (-1: never). `makeProcess (state, hold)` gives the module's process call
    on that state. */
template <typename MakeProcess>
int firstDifference (vt::test::ParameterHost& host, const std::string& key, const vt::ModuleSlot& slot, int numCh,
                     MakeProcess&& makeProcess)
{
    auto a = preparedState();
    auto b = preparedState();
    const auto& p = host.cache;

    const int sizes[] = { 1, 37, 64, 613, 1600, 5, 480 };
    const float mixes[] = { 1.0f, 0.5f, 0.999f, 0.0f };
    std::vector<float> steer ((size_t) kCapacity);
    for (size_t i = 0; i < steer.size(); ++i)
        steer[i] = 0.6f + 0.3f * (float) i / (float) kCapacity;

    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-0.4f, 0.4f);
    std::vector<float> chA[2], chB[2];
    for (int k = 0; k < 240; ++k)
    {
        const int n = sizes[k % 7];
        for (int c = 0; c < 2; ++c)
        {
            chA[c].resize ((size_t) n);
            for (auto& x : chA[c])
                x = noise (random);
            chB[c] = chA[c];
        }

        // The ride, the Mix parameter, the sends, the space end and the drop each change on a
        // schedule of their own, so every combination meets the ride going on and off.
        const bool on = (k / 3) % 2 == 1;
        if (slot.mix >= 0)
            host.set (key + "Mix", mixes[(k / 4) % 4]);
        if (slot.strip >= 0)
        {
            const bool sends = (k / 5) % 3 == 2;
            host.set (key + "Hp", sends ? 0.3f : 0.0f);
            host.set (key + "Lp", sends ? 0.2f : 0.0f);
            host.set (key + "Duck", (k / 5) % 3 == 1 ? 0.5f : 0.0f);
        }
        const bool steered = (k / 7) % 2 == 1, faded = (k / 9) % 2 == 1;
        const bool hold = on && (k / 2) % 2 == 0;

        for (auto* e : { a.get(), b.get() })
        {
            e->block.effective = on ? vt::RideMask::bit (slot.bit) : vt::RideMask {};
            if (slot.knob >= 0)
                e->block.amounts[(size_t) slot.knob] = on ? 0.7f : 0.0f;
            e->block.spaceEnd = vt::SpaceEnd (faded ? vt::GainRamp { 0.8, 0.7 } : vt::GainRamp {});
            e->block.spaceEnd.wet = steered ? steer.data() : nullptr;
            e->drop.step (true, false, (k / 11) % 2 == 1 ? 0.9 : 0.0, n);
        }

        vt::SubBlock sbA, sbB;
        sbA.n = sbB.n = n;
        sbA.numCh = sbB.numCh = numCh;
        sbA.ch[0] = chA[0].data();
        sbB.ch[0] = chB[0].data();
        sbA.ch[1] = numCh > 1 ? chA[1].data() : nullptr;
        sbB.ch[1] = numCh > 1 ? chB[1].data() : nullptr;

        auto processA = makeProcess (*a, hold);
        auto processB = makeProcess (*b, hold);
        vt::runModule (*a, p, sbA, slot, processA);
        vt::runModuleThroughMix (*b, p, sbB, slot, vt::ModuleProcess (processB));

        for (int c = 0; c < numCh; ++c)
            if (std::memcmp (chA[c].data(), chB[c].data(), sizeof (float) * (size_t) n) != 0)
                return k;
        if (a->prevMix != b->prevMix)
            return k;
    }
    return -1;
}

/** A module without arguments of its own, as its stage case calls it. */
template <typename Module>
auto plain (Module vt::EngineState::*member)
{
    return [member] (vt::EngineState& e, bool) {
        return [&module = e.*member] (float* const* ch, int nc, int n, double a) { module.process (ch, nc, n, a); };
    };
}
} // namespace

TEST (ModuleAtRest, TheShortWayLeavesWhatTheWholeMixPathLeaves)
{
    vt::test::ParameterHost host;
    host.set ("tapeechoTime", 2.0f);

    const auto echo = [] (vt::EngineState& e, bool) {
        return [&e] (float* const* ch, int nc, int n, double a) { e.tapeEcho.process (ch, nc, n, a, 0.5, e.transport.bpm); };
    };
    const auto stutter = [] (vt::EngineState& e, bool hold) {
        return [&e, hold] (float* const* ch, int nc, int n, double) {
            e.stutter.process (ch, nc, n, hold, e.sampleRate * 60.0 / e.transport.bpm * 0.25, 1, 0.6);
        };
    };

    for (const int numCh : { 2, 1 })
    {
        SCOPED_TRACE (numCh == 2 ? "stereo" : "mono");
        // A space with a strip and a Mix, a delay with a strip and no Mix, a module with a Mix only,
        // and one with arguments of its own that keeps recording while off.
        EXPECT_EQ (firstDifference (host, "wet", vt::rack::wet, numCh, plain (&vt::EngineState::wet)), -1) << "wet";
        EXPECT_EQ (firstDifference (host, "longhouse", vt::rack::longhouse, numCh, plain (&vt::EngineState::longhouse)), -1)
            << "longhouse";
        EXPECT_EQ (firstDifference (host, "tapeecho", vt::rack::tapeEcho, numCh, echo), -1) << "tapeecho";
        EXPECT_EQ (firstDifference (host, "chorus", vt::rack::chorus, numCh, plain (&vt::EngineState::chorus)), -1) << "chorus";
        EXPECT_EQ (firstDifference (host, "stutter", vt::rack::stutter, numCh, stutter), -1) << "stutter";
    }
}
