#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace vt
{
/** Number of ride keys; bits 122 to 127 of a ride set have no key. */
inline constexpr int kNumRideKeys = 122;

/** Number of keys that have a place in the stage order, and the number of stages they fall on. */
inline constexpr int kNumOrderKeys = 116;
inline constexpr int kNumStages = 110;

/** A set of rides: bit i stands for entry i of kRideKeys. Bits 0 to 63 are `lo`, bit 64 + k is
    bit k of `hi`. All bits clear is the empty set. */
struct RideMask
{
    uint64_t lo = 0;
    uint64_t hi = 0;

    static constexpr RideMask bit (int index) noexcept
    {
        if (index < 0 || index > 127)
            return {};
        return index < 64 ? RideMask { uint64_t { 1 } << index, 0 }
                          : RideMask { 0, uint64_t { 1 } << (index - 64) };
    }

    constexpr bool has (int index) const noexcept { return intersects (bit (index)); }
    constexpr bool empty() const noexcept { return lo == 0 && hi == 0; }
    constexpr bool intersects (RideMask o) const noexcept { return (lo & o.lo) != 0 || (hi & o.hi) != 0; }

    constexpr RideMask with (int index) const noexcept { return *this | bit (index); }
    constexpr RideMask without (int index) const noexcept { return *this & ~bit (index); }

    constexpr RideMask operator| (RideMask o) const noexcept { return { lo | o.lo, hi | o.hi }; }
    constexpr RideMask operator& (RideMask o) const noexcept { return { lo & o.lo, hi & o.hi }; }
    constexpr RideMask operator~() const noexcept { return { ~lo, ~hi }; }
    constexpr bool operator== (RideMask o) const noexcept { return lo == o.lo && hi == o.hi; }
    constexpr bool operator!= (RideMask o) const noexcept { return ! (*this == o); }
};

/** The rides a set taken from the page or a saved state may hold: every ride key but the
    retired "highlight", "tuck" and "contrast". Bits 122 to 127 are never kept. */
inline constexpr RideMask kAcceptedRides { ~uint64_t { 0 }, 0x03fe5fffffffffffull };

/** The set with the retired bits and the bits without a key cleared. */
constexpr RideMask withoutRetired (RideMask m) noexcept { return m & kAcceptedRides; }

/** The ride text: the keys of the set bits in bit order, joined by "," with no spaces. */
juce::String ridesToText (RideMask);

/** Reads a ride text. The whole text is trimmed; a text of decimal digits alone is the old
    numeric form (its value is the low word). Otherwise the pieces between commas are compared
    exactly, untrimmed, with the ride keys; pieces that match none are ignored. No bit is
    cleared here. */
RideMask ridesFromText (const juce::String&);

/** The set of the given keys, compared exactly; texts that are no ride key are ignored. */
RideMask ridesFromKeys (const juce::StringArray&);

/** True while the set holds any of the pitch group's rides (bend, twin, cute, fifth, hardtune,
    third): the pitch stage then delays the track by its stretcher latency. */
bool holdsPitchRide (RideMask) noexcept;

/** The fixed delays of the repair rides, in samples: the spectral repairs work in frames of
    1024 samples and delay the track by one frame each; the de-clicker looks 128 samples ahead. */
inline constexpr int32_t kCleanDelay = 1024;
inline constexpr int32_t kDeroomDelay = 1024;
inline constexpr int32_t kDeclickDelay = 128;

/** The latency, in samples, of the rides that delay the sound: the pitch group's stretcher
    latency while any pitch ride is in the set, the repair delays above, and the make-room
    look-ahead. */
int32_t rideLatency (RideMask, int32_t pitchLatency, int32_t makeRoomLatency) noexcept;

/** How long the sound goes on after the input stops, for the rides as stored. */
double rideTailSeconds (RideMask) noexcept;

//==============================================================================
/** The ride set shared between the message thread (and a host's state thread), which replace
    it, and the render thread, which reads it once per block. The two words are published under a
    sequence counter so that no reader ever sees one word of one set with the other word of
    another. Writers exclude each other; readers never block a writer. */
class SharedRideMask
{
public:
    explicit SharedRideMask (RideMask initial = {}) noexcept;

    /** Replaces the set. Any thread; not for the render thread. */
    void store (RideMask) noexcept;

    /** A consistent copy, or false when a store was in progress on every one of a few attempts.
        Never waits, never allocates: for the render thread. */
    bool tryLoad (RideMask& result) const noexcept;

    /** A consistent copy; spins (yielding) while a store is in progress. Not for the render
        thread. */
    RideMask load() const noexcept;

private:
    bool readOnce (uint32_t& sequence, RideMask& result) const noexcept;

    std::atomic<uint32_t> sequence { 0 };
    std::atomic<uint64_t> lo { 0 }, hi { 0 };
};

//==============================================================================
/** Lists every order key once: keeps the known keys in the given order (exact comparison,
    repeats dropped), then inserts each missing key of kDefaultOrder right after the nearest key
    before it in kDefaultOrder that the list holds, or at the front. */
juce::StringArray normaliseOrder (const juce::StringArray& keys);

/** Reads an order text: the order keys among its pieces between commas (compared exactly,
    untrimmed), normalised as normaliseOrder does. A text from a file or a song may hold
    millions of pieces: they are looked at where they are, never made into texts of their own. */
juce::StringArray orderFromText (const juce::String& text);

/** The processing order as stage numbers. */
struct StageOrder
{
    std::array<uint8_t, kNumStages> stages {};
    int32_t count = 0;

    /** The stages of the normalised keys, in order; keys that share a stage run at the place of
        the first of them. */
    static StageOrder fromKeys (const juce::StringArray& keys);

    bool operator== (const StageOrder& o) const noexcept { return count == o.count && stages == o.stages; }
    bool operator!= (const StageOrder& o) const noexcept { return ! (*this == o); }
};
} // namespace vt
