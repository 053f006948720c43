#include "services/Ensemble.h"

#include <cmath>

namespace vt
{
Ensemble& Ensemble::get (bool midiBuild) noexcept
{
    if (midiBuild)
    {
        static Ensemble midiTable;
        return midiTable;
    }

    static Ensemble plainTable;
    return plainTable;
}

void Ensemble::clearSlot (EnsembleSlot& s) noexcept
{
    s.heartbeat.store (0);
    for (auto& band : s.bands)
        band.store (-100.0f);
    s.level.store (-100.0f);
    s.handDb.store (0.0f);
    s.vol.store (false);
    s.requestDb.store (0.0f);

    // The serial keeps counting across owners, so a request never reuses an old number.
    juce::String oldTrack, oldRequester;
    const juce::SpinLock::ScopedLockType sl (s.lock);
    s.trackName.swapWith (oldTrack);
    s.requesterName.swapWith (oldRequester);
}

int Ensemble::claim() noexcept
{
    for (int i = 0; i < kNumSlots; ++i)
    {
        bool expected = false;

        // One attempt per slot: a slot taken by another instance at the same moment is passed over.
        if (slots[(size_t) i].used.compare_exchange_strong (expected, true))
        {
            clearSlot (slots[(size_t) i]);
            return i;
        }
    }

    return -1;
}

void Ensemble::release (int slot) noexcept
{
    if (auto* s = slotAt (slot))
    {
        clearSlot (*s);
        s->used.store (false);
    }
}

EnsembleSlot* Ensemble::slotAt (int slot) noexcept
{
    return juce::isPositiveAndBelow (slot, kNumSlots) ? &slots[(size_t) slot] : nullptr;
}

const EnsembleSlot* Ensemble::slotAt (int slot) const noexcept
{
    return juce::isPositiveAndBelow (slot, kNumSlots) ? &slots[(size_t) slot] : nullptr;
}

juce::String Ensemble::nameOf (int slot) const
{
    const auto* s = slotAt (slot);

    if (s == nullptr)
        return {};

    juce::String name;
    {
        const juce::SpinLock::ScopedLockType sl (s->lock);
        name = s->trackName;
    }

    return name.isNotEmpty() ? name : "Vantrel " + juce::String (slot + 1);
}

void Ensemble::setTrackName (int slot, const juce::String& name)
{
    if (auto* s = slotAt (slot))
    {
        // Copy outside the lock, so only the pointer swap happens while it is held.
        juce::String copy (name);
        const juce::SpinLock::ScopedLockType sl (s->lock);
        s->trackName.swapWith (copy);
    }
}

float Ensemble::clampGiveDb (double db) noexcept
{
    if (! std::isfinite (db))
        return 0.0f;

    return juce::jlimit (kMinGiveDb, kMaxGiveDb, (float) db);
}

void Ensemble::request (int slot, const juce::String& requesterName, double db)
{
    auto* s = slotAt (slot);

    if (s == nullptr)
        return;

    {
        juce::String copy (requesterName);
        const juce::SpinLock::ScopedLockType sl (s->lock);
        s->requesterName.swapWith (copy);
    }

    s->requestDb.store (clampGiveDb (db));
    s->requestSerial.fetch_add (1);
}

void Ensemble::publish (int slot, float level, float low, float mid, float high, float handDb,
                        bool volumeRide, uint32_t nowMs) noexcept
{
    auto* s = slotAt (slot);

    if (s == nullptr)
        return;

    // Once per block of every instance: plain stores, the heartbeat last with release, so a peer
    // that sees it fresh sees these values too.
    constexpr auto relaxed = std::memory_order_relaxed;
    s->level.store (level, relaxed);
    s->bands[0].store (low, relaxed);
    s->bands[1].store (mid, relaxed);
    s->bands[2].store (high, relaxed);
    s->handDb.store (handDb, relaxed);
    s->vol.store (volumeRide, relaxed);

    // 0 means "no block yet", so a block at counter time 0 is stamped 1.
    s->heartbeat.store (nowMs != 0 ? nowMs : 1u, std::memory_order_release);
}

bool Ensemble::isLivePeer (int k, int own, uint32_t nowMs) const noexcept
{
    const auto* s = slotAt (k);

    if (s == nullptr || k == own || ! s->used.load())
        return false;

    const auto beat = s->heartbeat.load();

    if (beat == 0)
        return false;

    // A peer's render thread may stamp its block just after this reader took its time, so a
    // heartbeat slightly ahead counts as fresh rather than two seconds old.
    const auto age = (int32_t) (nowMs - beat);
    return age < (int32_t) kLiveMs && age > -(int32_t) kLiveMs;
}

int Ensemble::countLivePeers (int own, uint32_t nowMs) const noexcept
{
    int count = 0;

    for (int k = 0; k < kNumSlots; ++k)
        if (isLivePeer (k, own, nowMs))
            ++count;

    return count;
}

namespace
{
struct Shape
{
    double u[3] {};
    double energy = 0.0;
};

// The band levels relative to the loudest band, as powers, and the sum of their squares.
Shape shapeOf (const EnsembleSlot& s) noexcept
{
    const double b[3] { (double) s.bands[0].load(), (double) s.bands[1].load(),
                        (double) s.bands[2].load() };
    const double top = std::max ({ b[0], b[1], b[2] });

    Shape shape;
    for (int i = 0; i < 3; ++i)
    {
        shape.u[i] = std::pow (10.0, (b[i] - top) / 10.0);
        shape.energy += shape.u[i] * shape.u[i];
    }

    return shape;
}
} // namespace

juce::Array<Ensemble::Give> Ensemble::suggest (int own, float riseDb, uint32_t nowMs) const
{
    juce::Array<Give> gives;
    const auto* mine = slotAt (own);

    if (mine == nullptr || ! (riseDb >= 1.0f))
        return gives;

    const double ownLevel = mine->level.load();
    const auto ownShape = shapeOf (*mine);

    struct Listed
    {
        int slot;
        bool vol;
    };

    std::array<Listed, kNumSlots> listed {};
    int numListed = 0;
    double peerPower = 0.0;

    for (int k = 0; k < kNumSlots; ++k)
    {
        if (! isLivePeer (k, own, nowMs))
            continue;

        const auto& peer = slots[(size_t) k];
        const double level = peer.level.load();

        if (std::abs (level - ownLevel) > 15.0 || level < -60.0)
            continue;

        const auto shape = shapeOf (peer);

        if (! (ownShape.energy > 0.0 && shape.energy > 0.0))
            continue;

        const double dot = ownShape.u[0] * shape.u[0] + ownShape.u[1] * shape.u[1]
                         + ownShape.u[2] * shape.u[2];
        const double similarity = dot / std::sqrt (shape.energy * ownShape.energy);

        if (! (similarity >= 0.8))
            continue;

        listed[(size_t) numListed++] = { k, peer.vol.load() };
        peerPower += std::pow (10.0, level / 10.0);
    }

    if (numListed == 0 || ! (peerPower > 0.0))
        return gives;

    const double r = std::pow (10.0, (double) riseDb / 10.0);
    const double g = 1.0 - (r - 1.0) * std::pow (10.0, ownLevel / 10.0) / peerPower;
    const auto amount = (float) (g < 0.5 ? 10.0 * std::log10 (0.5)
                                         : 10.0 * std::log10 (std::min (1.0, g)));

    if (amount > -0.2f)
        return gives;

    for (int i = 0; i < numListed; ++i)
        gives.add ({ listed[(size_t) i].slot, nameOf (listed[(size_t) i].slot), amount,
                     listed[(size_t) i].vol });

    return gives;
}
} // namespace vt
