// The bloom stage ("3D Vocal"): a close plate around the track that opens on the big notes.
//
// The plate takes the track at the stage's place, with a short decay (a close, small space). How
// much of it is heard follows the voice: its level as the volume stage rides it (the ridden copy,
// when the volume stage ran before this stage in the sub-block; else the stage's own input)
// against its own slow level: 6 dB under its usual level the plate is at a third, 6 dB over it,
// fully open, so held and loud notes bloom and quiet words stay dry and close. A second, slower
// follower of that opening widens the plate's sides, so the bloom spreads around the listener.

#include "engine/Stages.h"
#include "modules/spaces/Scratch.h"

namespace vt
{
namespace
{
constexpr ModuleSlot kBloomSlot = moduleSlot ("bloom");
constexpr int kVolumeStage = stage ("volume");

void runBloom (EngineState& e, const SubBlock& sb, float* const* ch, int numCh, int n, double a) noexcept
{
    auto& b = e.bloom;
    if (! b.tank) // at rest, as with its ride off
        return;
    auto& plate = b.tank->plate;
    auto& scratch = b.tank->scratch;
    auto& inL = scratch[0];
    if (n <= 0 || (int) inL.size() < n)
        return;
    const bool ridden = sb.bloomCopy && e.stageStamps[(size_t) kVolumeStage] == e.sampleClock;
    const float* key = ridden ? e.bloomCopy.data() : nullptr;

    runPlateSpace (
        plate, b.smoother, b.inUse, ch, numCh, n, a, (int) inL.size(),
        [&b] {
            b.power = 1e-9;
            b.slowDb = -24.0;
            b.amount = b.second = 0.0;
        },
        [&] (float* l, float* r, int len) {
            auto& sendL = scratch[0];
            auto& sendR = scratch[1];
            auto& outL = scratch[2];
            auto& outR = scratch[3];
            auto& width = scratch[4];
            const int offset = (int) (l - ch[0]);
            for (int i = 0; i < len; ++i)
            {
                const double x = r != nullptr ? 0.5 * ((double) l[i] + r[i]) : (double) l[i];
                const double k = key != nullptr ? (double) key[offset + i] : x;
                const double p2 = k * k;
                b.power = p2 + (b.power - p2) * (p2 > b.power ? b.powerUp : b.powerDown);
                const double db = 10.0 * std::log10 (b.power + 1e-12);
                if (db > -60.0)
                    b.slowDb = db + (b.slowDb - db) * b.slowCoef;
                const double open = std::clamp ((db - b.slowDb + 6.0) / 12.0, 0.0, 1.0);
                b.amount = open + (b.amount - open) * (open > b.amount ? b.bloomUp : b.bloomDown);
                b.second = b.amount + (b.second - b.amount) * (b.amount > b.second ? b.secondUp : b.secondDown);
                const double send = 1.0 / 3.0 + 2.0 / 3.0 * b.amount;
                sendL[(size_t) i] = (float) ((double) l[i] * send);
                sendR[(size_t) i] = (float) ((r != nullptr ? (double) r[i] : (double) l[i]) * send);
                width[(size_t) i] = (float) b.second;
            }
            std::fill_n (outL.data(), len, 0.0f);
            std::fill_n (outR.data(), len, 0.0f);
            plate.gateTarget = a > 0.0 ? 1.0f : 0.0f;
            plate.decay = plateDecay (a, 0.3f, 0.05f);
            plate.process (sendL.data(), sendR.data(), outL.data(), outR.data(), len);
            for (int i = 0; i < len; ++i)
            {
                const double s = b.smoother.next (a);
                const double mid = 0.5 * ((double) outL[(size_t) i] + outR[(size_t) i]);
                const double side = 0.5 * ((double) outL[(size_t) i] - outR[(size_t) i])
                    * (1.0 + (double) width[(size_t) i]);
                addOutputs (l, r, i, s * 0.8, mid + side, mid - side);
            }
            b.inUse = true;
        });
}
} // namespace

void bloomStage (EngineState& e, const ParamCache& p, SubBlock& sb) noexcept
{
    runModule (e, p, sb, kBloomSlot, [&] (float* const* ch, int nc, int n, double a) { runBloom (e, sb, ch, nc, n, a); });
}
} // namespace vt
