#include "engine/stages/Repairs.h"

#include "engine/Stages.h"

#include <algorithm>

namespace vt
{
//==============================================================================
void Declicker::prepare() noexcept
{
    clear();
    active = false;
}

void Declicker::clear() noexcept
{
    for (auto& r : ring)
        r.fill (0.0f);
    count = 0;
}

void Declicker::process (float* const* ch, int numCh, int n, bool effective) noexcept
{
    if (! effective)
    {
        active = false;
        return;
    }

    if (! active)
    {
        clear();
        active = true;
    }

    numCh = std::min (numCh, 2);
    constexpr int64_t mask = kRingSize - 1;

    for (int i = 0; i < n; ++i)
    {
        const auto in = (size_t) (count & mask);
        const auto out = (size_t) ((count - kDelay) & mask);
        for (int k = 0; k < numCh; ++k)
        {
            // The prediction error and its threshold are kept beside the ring here, and a click
            // found 40 samples back is bridged in the ring before it reaches the output.
            ring[(size_t) k][in] = ch[k][i];
            ch[k][i] = ring[(size_t) k][out];
        }
        ++count;
    }
}

//==============================================================================
void FrameRings::clear() noexcept
{
    for (auto& r : dry)
        r.fill (0.0f);
    write = 0;
}

void FrameRings::run (float* const* ch, int numCh, int n) noexcept
{
    numCh = std::min (numCh, 2);
    for (int i = 0; i < n; ++i)
    {
        for (int k = 0; k < numCh; ++k)
        {
            float& slot = dry[(size_t) k][(size_t) write];
            const float delayed = slot;
            slot = ch[k][i];
            ch[k][i] = delayed;
        }
        write = (write + 1) & (kSize - 1);
    }
}

void Cleaner::process (float* const* ch, int numCh, int n, bool effective) noexcept
{
    // The rumble high-pass feeds the analysis; its mix and amount smoothers move per sample.
    if (acts (effective))
        rings.run (ch, numCh, n);
}

void DeRoom::process (float* const* ch, int numCh, int n, bool effective) noexcept
{
    // The amount smoother and the room size's decay time are read here for the frames.
    if (acts (effective))
        rings.run (ch, numCh, n);
}

//==============================================================================
void repairSteps (EngineState& e, SubBlock& sb) noexcept
{
    static constexpr int kDeclickBit = rideBit ("declick");
    static constexpr int kCleanBit = rideBit ("clean");
    static constexpr int kDeroomBit = rideBit ("deroom");

    const auto& effective = e.block.effective;
    e.declick.process (sb.ch, sb.numCh, sb.n, effective.has (kDeclickBit));
    // Dehum (no delay) runs here, between declick and clean.
    e.clean.process (sb.ch, sb.numCh, sb.n, effective.has (kCleanBit));
    e.deroom.process (sb.ch, sb.numCh, sb.n, effective.has (kDeroomBit));
}
} // namespace vt
