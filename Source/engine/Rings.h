#pragma once

// The two rings the render thread fills for the page: trace points (one per frame) and scope
// pairs (every fourth output sample pair). The render thread is the only writer; it writes an
// entry whole and only then advances the count, so a reader that looks at entries below the
// count it loaded sees finished entries (the newest ring-size entries of them are current).

#include <array>
#include <atomic>
#include <cstdint>

namespace vt
{
/** What one trace point holds, by field index; the page reads the fields by position. */
namespace trace
{
    inline constexpr int kLevel = 0;        // rider level, dB
    inline constexpr int kTotalGain = 1;    // automatic + hand ride, dB
    inline constexpr int kHandRide = 2;     // hand ride, dB
    inline constexpr int kBend = 3;         // semitones
    inline constexpr int kLowpass = 4;
    inline constexpr int kHighpass = 5;
    inline constexpr int kPan = 6;
    inline constexpr int kWidth = 7;
    inline constexpr int kFilterMod = 8;
    inline constexpr int kTremGain = 9;
    inline constexpr int kStutterHold = 10;
    inline constexpr int kDrive = 11;
    inline constexpr int kAmounts = 12;     // 112 effective one-knob amounts, one-knob order
    inline constexpr int kSongPosition = 124;
    inline constexpr int kInputPeak = 125;
    inline constexpr int kFields = 126;
} // namespace trace

using TracePoint = std::array<float, trace::kFields>;

/** A ring of entries with a count of entries ever written. The count is a signed 32-bit value;
    it is advanced in unsigned arithmetic, so it wraps cleanly and count mod size stays the
    write position across the wrap (the sizes divide 2^32). */
template <typename Entry, int Size>
struct CountedRing
{
    static constexpr int kSize = Size;
    static_assert ((Size & (Size - 1)) == 0, "ring sizes are powers of two");

    std::array<Entry, Size> entries {};
    std::atomic<int32_t> count { 0 };

    /** Render thread: the entry the next write goes to. */
    Entry& next() noexcept { return entries[slotOf (count.load (std::memory_order_relaxed))]; }

    /** Render thread: publish the entry that next() returned. */
    void advance() noexcept
    {
        const auto c = (uint32_t) count.load (std::memory_order_relaxed);
        count.store ((int32_t) (c + 1u), std::memory_order_release);
    }

    /** Readers: the number of entries ever written. */
    int32_t written() const noexcept { return count.load (std::memory_order_acquire); }

    /** The slot that entry number n (counting from 0) lives in. */
    static int slotOf (int32_t n) noexcept { return (int) ((uint32_t) n & (uint32_t) (Size - 1)); }

    /** Readers: entry number n; valid while n is one of the newest Size entries below written(). */
    const Entry& at (int32_t n) const noexcept { return entries[slotOf (n)]; }

    /** How many entries a reader that has seen `seen` entries can take now, at most `limit`
        (the newest ones), and the number of the first of them. */
    struct Span
    {
        int32_t first;
        int count;
    };

    Span newestSince (int32_t seen, int limit) const noexcept
    {
        const auto now = (uint32_t) written();
        const auto fresh = now - (uint32_t) seen;
        auto cap = (uint32_t) (limit < Size ? limit : Size);
        if (cap > now)
            cap = now; // fewer entries than that were ever written
        const auto take = (int) (fresh < cap ? fresh : cap);
        return { (int32_t) (now - (uint32_t) take), take };
    }

    void clear() noexcept
    {
        entries = {};
        count.store (0, std::memory_order_release);
    }
};

struct ScopePair
{
    float left = 0.0f, right = 0.0f;
};

using TraceRing = CountedRing<TracePoint, 512>;
using ScopeRing = CountedRing<ScopePair, 1024>;
} // namespace vt
