// The pitch stage: one stage of the order for the six pitch rides (bend, twin, cute, fifth,
// hardtune, third). Every pitch and voice engine works on stretchers that share one latency, and
// the stage keeps the track aligned with it whether or not a pitch change is heard.

#include "engine/Stages.h"

#include <algorithm>

namespace vt
{
namespace
{
constexpr ModuleSlot kBend = moduleSlot ("bend");
constexpr ModuleSlot kTwin = moduleSlot ("twin");
constexpr ModuleSlot kCute = moduleSlot ("cute");
constexpr ModuleSlot kFifth = moduleSlot ("fifth");
constexpr ModuleSlot kHardtune = moduleSlot ("hardtune");
constexpr ModuleSlot kThird = moduleSlot ("third");
constexpr int kTalkboxKnob = knobOf ("talkbox");

int choice (float v, int last) noexcept { return v >= 0.0f ? std::min ((int) v, last) : 0; }
} // namespace

void pitchBlockStart (EngineState& e, const ParamCache& p) noexcept
{
    auto& b = e.block;
    e.bend.target = b.effective.has (kBend.bit)
                        ? (float) kBendRanges[(size_t) choice (valueOf (p.bendRange), 5)] * valueOf (p.bend)
                        : 0.0f;

    // When the group comes into the ride set, the engines start from silence (the cute, fifth
    // and both tune engines with the bend engine); each voice engine also starts afresh on the
    // rising edge of its own effective ride, so none resumes from stale stretcher state.
    auto& v = e.voices;
    if (b.pitchGroupStarted)
    {
        e.bend.reset();
        v.cute.reset();
        v.fifth.reset();
        v.hardtune.reset();
        v.third.reset();
    }
    if (b.risen.has (kTwin.bit))
        v.twin.reset();
    if (b.risen.has (kCute.bit))
        v.cute.reset();
    if (b.risen.has (kFifth.bit))
        v.fifth.reset();
    if (b.risen.has (kHardtune.bit))
        v.hardtune.reset();
    if (b.risen.has (kThird.bit))
        v.third.reset();
}

void pitchStage (EngineState& e, const ParamCache& p, SubBlock& sb) noexcept
{
    auto& b = e.block;
    auto& v = e.voices;
    const auto on = [&] (const ModuleSlot& s) { return b.effective.has (s.bit); };
    const bool anyVoice = on (kTwin) || on (kCute) || on (kFifth) || on (kHardtune) || on (kThird);

    // The voice engines read a copy of the stage input, taken here before the bend.
    const bool copied = anyVoice && (int) v.input[0].size() >= sb.n;
    if (copied)
        for (int c = 0; c < std::min (sb.numCh, 2); ++c)
            std::copy (sb.ch[c], sb.ch[c] + sb.n, v.input[(size_t) c].data());
    const float* in[2] = { v.input[0].data(), v.input[1].data() };

    // The bend engine runs while any pitch ride is in the set as stored, even at no bend and
    // while a solo leaves no pitch ride in effect: the reported latency holds the stretcher's
    // latency under the same condition.
    if (holdsPitchRide (b.rides))
        e.bend.process (sb.ch, sb.numCh, sb.n);

    if (! copied)
        return;

    // Then cute, fifth, hard tune, the harmony third and twin, each while its ride is effective,
    // on the channels as the bend left them; they carry the bend through their tune argument.
    const double tune = (double) e.bend.target;
    const auto amount = [&] (const ModuleSlot& s) { return (double) b.amounts[(size_t) s.knob]; };
    if (on (kCute))
        runModule (e, p, sb, kCute, [&] (float* const* ch, int nc, int n, double a) { v.cute.process (ch, nc, n, a, tune, in); });
    if (on (kFifth))
    {
        const bool down = valueOf (p.fifthDown) > 0.5f;
        runModule (e, p, sb, kFifth, [&] (float* const* ch, int nc, int n, double a) { v.fifth.process (ch, nc, n, a, tune, down, in); });
    }
    if (on (kHardtune))
        v.hardtune.process (sb.ch, sb.numCh, sb.n, amount (kHardtune), tune, b.keyInUse, in);
    if (on (kThird))
        v.third.process (sb.ch, sb.numCh, sb.n, amount (kThird), tune, b.keyInUse, in);
    if (on (kTwin))
    {
        // Twin has controls of its own: its amount is the "twin" control itself.
        const double twin = valueOf (p.twin), character = valueOf (p.twinChar);
        const int voices = choice (valueOf (p.twinVoices), 2) + 2;
        runModule (e, p, sb, kTwin, [&] (float* const* ch, int nc, int n, double)
                   { v.twin.process (ch, nc, n, twin, character, tune, voices, in); });
    }
}

void talkboxStage (EngineState& e, SubBlock& sb) noexcept
{
    e.voices.talkbox.process (sb.ch, sb.numCh, sb.n, (double) e.block.amounts[(size_t) kTalkboxKnob], e.block.keyInUse);
}
} // namespace vt
