// The drop flow of every sub-block, and the fresh start of the spaces when a drop lands.

#include "engine/Stages.h"

namespace vt
{
namespace
{
constexpr int kPredropBit = rideBit ("predrop");
constexpr int kPredropKnob = knobOf ("predrop");

constexpr bool landsAfresh (const char* key) noexcept
{
    return keys_detail::indexIn (kDropLandingKeys, key) >= 0;
}
} // namespace

void dropFlow (EngineState& e, const ParamCache& p, const SubBlock& sb) noexcept
{
    const bool predrop = e.block.effective.has (kPredropBit);
    e.drop.step (predrop, valueOf (p.predropFlow) > 0.5f, (double) e.block.amounts[(size_t) kPredropKnob], sb.n);
    if (! e.drop.takeLanded())
        return;

    // Each space prepares again into the storage it already has, which drops its tail; the
    // long lines only reset their write counts, so the landing fits in one block.
    const auto& effective = e.block.effective;
    const double rate = e.sampleRate;
    const int capacity = e.blockCapacity;
    e.forEachRackEntry ([&] (auto& object, const char* key) {
        if (landsAfresh (key) && effective.has (rideBit (key)))
            object.prepare (rate, capacity);
    });
    if (effective.has (rideBit ("bloom")))
        e.bloom.prepare (rate, capacity);
}
} // namespace vt
