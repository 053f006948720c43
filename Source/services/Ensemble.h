#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace vt
{
/** One instance's entry in the table that the instances of one build in one process share.
    The owner's render thread writes the readings and the heartbeat, each as one atomic store
    per block; other instances leave give-way requests in it from their message threads. */
struct EnsembleSlot
{
    std::atomic<bool> used { false };

    /** Millisecond-counter time of the owner's last audio block; 0 until its first block. */
    std::atomic<uint32_t> heartbeat { 0 };

    /** The owner's track level and its low, mid and high band levels, dB; -100 = no reading. */
    std::atomic<float> level { -100.0f };
    std::array<std::atomic<float>, 3> bands { { -100.0f, -100.0f, -100.0f } };

    /** The owner's hand ride in dB while its volume ride is effective, else 0. */
    std::atomic<float> handDb { 0.0f };

    /** Whether the owner's volume ride is effective. */
    std::atomic<bool> vol { false };

    /** The latest give-way request: its amount in dB and the count of requests ever made. The
        serial is written last, so an owner that sees a new serial also sees its amount. */
    std::atomic<float> requestDb { 0.0f };
    std::atomic<int32_t> requestSerial { 0 };

    /** Guards the two texts; held only while one of them is copied or replaced. */
    juce::SpinLock lock;
    juce::String trackName;
    juce::String requesterName;
};

/** The table of the instances of one build loaded in one process: 64 slots, claimed by each
    instance when it is built and freed when it is destroyed. */
class Ensemble
{
public:
    static constexpr int kNumSlots = 64;

    /** A heartbeat younger than this makes a claimed slot a live peer. */
    static constexpr uint32_t kLiveMs = 2000;

    /** The give-way amounts that a suggestion can carry: never louder, at most half the power. */
    static constexpr float kMinGiveDb = -3.010299956639812f; // 10 log10 (0.5)
    static constexpr float kMaxGiveDb = 0.0f;

    /** One give-way suggestion: the peer, its display name, the amount and its volume-ride flag. */
    struct Give
    {
        int32_t slot = -1;
        juce::String name;
        float db = 0.0f;
        bool vol = false;
    };

    /** The table of one build, created on first use (from any thread, the render thread
        included). The two builds are separate bundles with their own tables; keying by build
        keeps that true where both live in one binary. */
    static Ensemble& get (bool midiBuild) noexcept;

    /** Takes the first free slot and resets it; -1 when all 64 are in use. */
    int claim() noexcept;

    /** Resets a claimed slot and frees it; ignores numbers outside 0 to 63. */
    void release (int slot) noexcept;

    /** The slot, or nullptr for a number outside 0 to 63. */
    EnsembleSlot* slotAt (int slot) noexcept;
    const EnsembleSlot* slotAt (int slot) const noexcept;

    /** The host's track name of a slot, else "Vantrel " and its number from 1; empty for a
        number outside 0 to 63. */
    juce::String nameOf (int slot) const;

    /** Replaces a slot's track name (an empty name included); out-of-range numbers do nothing. */
    void setTrackName (int slot, const juce::String& name);

    /** Leaves a give-way request in a slot: the requester's name, then the amount, then the
        serial. The amount is kept within the range a suggestion can carry, so a request can
        lower a peer by at most about 3 dB and never raise it. Out-of-range slots are ignored;
        nothing else is checked (the slot need not be in use). */
    void request (int slot, const juce::String& requesterName, double db);

    /** The owner's per-block publication: lock-free single stores, heartbeat last. */
    void publish (int slot, float level, float low, float mid, float high, float handDb,
                  bool volumeRide, uint32_t nowMs) noexcept;

    /** Whether slot k belongs to a living instance other than `own` whose last block came
        less than two seconds before `nowMs`. */
    bool isLivePeer (int k, int own, uint32_t nowMs) const noexcept;

    /** The number of live peers of `own` (-1 counts every live slot). */
    int countLivePeers (int own, uint32_t nowMs) const noexcept;

    /** The peers that sound like the own track, with the amount each should give way after the
        own hand ride rose by `riseDb`; empty when there is nothing to suggest. */
    juce::Array<Give> suggest (int own, float riseDb, uint32_t nowMs) const;

    /** Clamps an amount from outside to the range a give-way can carry (non-numbers give 0). */
    static float clampGiveDb (double db) noexcept;

private:
    Ensemble() = default;

    static void clearSlot (EnsembleSlot&) noexcept;

    std::array<EnsembleSlot, kNumSlots> slots;

    JUCE_DECLARE_NON_COPYABLE (Ensemble)
};
} // namespace vt
