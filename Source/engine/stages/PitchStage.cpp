// The pitch stage: one stage of the order for the six pitch rides (bend, twin, cute, fifth,
// hardtune, third). Every pitch and voice engine works on stretchers that share one latency, and
// the stage keeps the track aligned with it whether or not a pitch change is heard.

#include "engine/Stages.h"

#include <algorithm>

namespace vt
{
namespace
{
int choice (float v, int last) noexcept
{
    return v >= 0.0f ? std::min ((int) v, last) : 0;
}

/** The bend target of this block, in semitones: the wheel times the range while "bend" is
    effective, else 0. */
double bendTarget (const EngineState& e, const ParamCache& p) noexcept
{
    return e.block.effective.has (rack::bend.bit)
        ? (double) kBendRanges[(size_t) choice (valueOf (p.bendRange), 5)] * (double) valueOf (p.bend)
        : 0.0;
}
} // namespace

void pitchBlockStart (EngineState& e, const ParamCache&) noexcept
{
    // When the group comes into the ride set, the engines start from silence (the cute, fifth
    // and both tune engines with the bend engine); each voice engine also starts afresh on the
    // rising edge of its own effective ride, so none resumes from stale stretcher state.
    const auto& b = e.block;
    if (b.pitchGroupStarted)
    {
        e.bend.reset();
        e.cute.reset();
        e.fifth.reset();
        e.hardtune.reset();
        e.third.reset();
    }
    if (b.risen.has (rack::twin.bit))
        e.twin.reset();
    if (b.risen.has (rack::cute.bit))
        e.cute.reset();
    if (b.risen.has (rack::fifth.bit))
        e.fifth.reset();
    if (b.risen.has (rack::hardtune.bit))
        e.hardtune.reset();
    if (b.risen.has (rack::third.bit))
        e.third.reset();
}

void pitchStage (EngineState& e, const ParamCache& p, SubBlock& sb) noexcept
{
    const auto& b = e.block;
    const auto on = [&] (const ModuleSlot& s) { return b.effective.has (s.bit); };
    const bool anyVoice = on (rack::twin) || on (rack::cute) || on (rack::fifth) || on (rack::hardtune)
        || on (rack::third);

    // The voice engines read a copy of the stage input, taken here before the bend.
    const bool copied = anyVoice && (int) std::min (e.pitchInput[0].size(), e.pitchInput[1].size()) >= sb.n;
    if (copied)
        for (int c = 0; c < std::min (sb.numCh, 2); ++c)
            std::copy (sb.ch[c], sb.ch[c] + sb.n, e.pitchInput[(size_t) c].data());
    const float* in[2] = { e.pitchInput[0].data(), e.pitchInput[1].data() };

    // The bend engine runs while any pitch ride is in the set as stored, even at no bend and
    // while a solo leaves no pitch ride in effect: the reported latency holds the stretcher's
    // latency under the same condition.
    const double tune = bendTarget (e, p);
    if (holdsPitchRide (b.rides))
        e.bend.process (sb.ch, sb.numCh, sb.n, tune);

    if (! copied)
        return;

    // Then cute, fifth, hard tune, the harmony third and twin, each while its ride is effective,
    // on the channels as the bend left them; they carry the bend through their tune argument.
    const auto amount = [&] (const ModuleSlot& s) { return (double) b.amounts[(size_t) s.knob]; };
    if (on (rack::cute))
        runModule (e, p, sb, rack::cute,
                   [&] (float* const* ch, int nc, int n, double a) { e.cute.process (ch, nc, n, a, tune, in); });
    if (on (rack::fifth))
    {
        const bool down = valueOf (p.fifthDown) > 0.5f;
        runModule (e, p, sb, rack::fifth,
                   [&] (float* const* ch, int nc, int n, double a) { e.fifth.process (ch, nc, n, a, tune, down, in); });
    }
    if (on (rack::hardtune))
        e.hardtune.process (sb.ch, sb.numCh, sb.n, amount (rack::hardtune), tune, b.keyInUse, in);
    if (on (rack::third))
        e.third.process (sb.ch, sb.numCh, sb.n, amount (rack::third), tune, b.keyInUse, in);
    if (on (rack::twin))
    {
        // Twin has controls of its own: its amount is the "twin" control itself.
        const double twin = valueOf (p.twin), character = valueOf (p.twinChar);
        const int voices = choice (valueOf (p.twinVoices), 2) + 2;
        runModule (e, p, sb, rack::twin, [&] (float* const* ch, int nc, int n, double) {
            e.twin.process (ch, nc, n, twin, character, tune, voices, in);
        });
    }
}

void talkboxStage (EngineState& e, SubBlock& sb) noexcept
{
    e.talkbox.process (sb.ch, sb.numCh, sb.n, (double) e.block.amounts[(size_t) knobOf ("talkbox")], e.block.keyInUse);
}
} // namespace vt
