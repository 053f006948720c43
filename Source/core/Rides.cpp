#include "core/Rides.h"

#include "core/KeyTables.h"

#include <algorithm>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vt
{
namespace
{
template <size_t N>
constexpr RideMask maskOf (const std::array<const char*, N>& keys) noexcept
{
    RideMask m;
    for (const char* k : keys)
        m = m.with (rideBit (k));
    return m;
}

// The pitch and voice engines share one stretcher latency, counted once however many are on.
constexpr RideMask kPitchRides = maskOf (std::array<const char*, 6> {
    "bend", "twin", "cute", "fifth", "hardtune", "third" });

// Rides whose sound rings on long after the input stops: spaces, delays, granular and pitch
// voices that keep their buffers.
constexpr RideMask kLongTailRides = maskOf (std::array<const char*, 40> {
    "wet", "magic", "twin", "reverse", "rain", "granary", "air", "longhouse", "warehouse",
    "locust", "diamonds", "haas", "slap", "moon", "fifth", "wonderland", "parrot", "smoke", "far",
    "night", "lustrous", "unimaginable", "acacia", "wild", "posse", "spring", "tapeecho",
    "stereodelay", "pandelay", "pingpong", "dub", "polite", "revecho", "analog", "rhythm", "bloom",
    "backwards", "depth", "roomgate", "lowroom" });

static_assert (kLongTailRides == RideMask { 0x0a1c381802982000ull, 0x00d004101ff7b91cull },
               "long-tail rides");

constexpr int kCleanBit = rideBit ("clean");
constexpr int kDeroomBit = rideBit ("deroom");
constexpr int kDeclickBit = rideBit ("declick");
constexpr int kMakeRoomBit = rideBit ("makeroom");
constexpr int kVolumeBit = rideBit ("volume");

static_assert (kCleanBit == 40 && kDeroomBit == 108 && kDeclickBit == 55 && kMakeRoomBit == 121
               && kVolumeBit == 0, "ride bits");

/** The decimal value of a text of digits, or false when it does not fit 64 bits. */
bool parseDecimal (const juce::String& digits, uint64_t& value) noexcept
{
    value = 0;
    for (auto p = digits.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto d = (uint64_t) (*p - '0');
        if (value > (UINT64_MAX - d) / 10)
            return false;
        value = value * 10 + d;
    }
    return true;
}

int defaultOrderIndexOf (const juce::String& key) noexcept
{
    for (size_t i = 0; i < kDefaultOrder.size(); ++i)
        if (key == kDefaultOrder[i])
            return (int) i;
    return -1;
}
/** Calls found (index) for each piece of the text between commas that is one of the keys, in
    the text's order, until it returns false. The pieces are compared where they are: a text
    from a file or a song may hold millions of them. */
template <size_t N, typename Found>
void forEachKey (const juce::String& text, const std::array<const char*, N>& keys, Found&& found)
{
    std::unordered_map<std::string_view, int> index;
    size_t longest = 0;
    for (size_t i = 0; i < N; ++i)
    {
        index.emplace (keys[i], (int) i);
        longest = std::max (longest, std::string_view (keys[i]).size());
    }

    const std::string_view all (text.toRawUTF8(), text.getNumBytesAsUTF8());

    for (size_t start = 0; start <= all.size();)
    {
        const auto end = std::min (all.find (',', start), all.size());
        const auto length = end - start;

        if (length > 0 && length <= longest)
            if (const auto k = index.find (all.substr (start, length)); k != index.end() && ! found (k->second))
                return;

        start = end + 1;
    }
}
} // namespace

//==============================================================================
juce::String ridesToText (RideMask m)
{
    juce::StringArray keys;
    for (int i = 0; i < kNumRideKeys; ++i)
        if (m.has (i))
            keys.add (kRideKeys[(size_t) i]);
    return keys.joinIntoString (",");
}

RideMask ridesFromText (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return {};

    if (trimmed.containsOnly ("0123456789"))
    {
        // A number too large for the low word was never written by any version: read nothing.
        uint64_t value = 0;
        return parseDecimal (trimmed, value) ? RideMask { value, 0 } : RideMask {};
    }

    RideMask m;
    forEachKey (trimmed, kRideKeys, [&] (int bit) {
        m = m.with (bit);
        return true;
    });
    return m;
}

RideMask ridesFromKeys (const juce::StringArray& keys)
{
    RideMask m;
    for (const auto& k : keys)
        m = m.with (rideBitOf (k));
    return m;
}

bool holdsPitchRide (RideMask m) noexcept { return m.intersects (kPitchRides); }

int32_t rideLatency (RideMask m, int32_t pitchLatency, int32_t makeRoomLatency) noexcept
{
    int32_t total = 0;
    if (holdsPitchRide (m))
        total += pitchLatency;
    if (m.has (kCleanBit))
        total += kCleanDelay;
    if (m.has (kDeroomBit))
        total += kDeroomDelay;
    if (m.has (kDeclickBit))
        total += kDeclickDelay;
    if (m.has (kMakeRoomBit))
        total += makeRoomLatency;
    return total;
}

double rideTailSeconds (RideMask m) noexcept
{
    if (m.intersects (kLongTailRides))
        return 12.0;
    if (! m.without (kVolumeBit).empty())
        return 1.0;
    return 0.0;
}

//==============================================================================
SharedRideMask::SharedRideMask (RideMask initial) noexcept
    : lo (initial.lo), hi (initial.hi)
{
}

void SharedRideMask::store (RideMask m) noexcept
{
    // An odd sequence marks a store in progress; taking it from even to odd also keeps a second
    // writer out until this one has finished.
    for (int attempt = 0;; ++attempt)
    {
        auto s = sequence.load();
        if ((s & 1u) == 0 && sequence.compare_exchange_weak (s, s + 1))
            break;
        if (attempt >= 64)
            std::this_thread::yield();
    }

    hi.store (m.hi);
    lo.store (m.lo);
    sequence.fetch_add (1);
}

bool SharedRideMask::readOnce (uint32_t& s, RideMask& result) const noexcept
{
    s = sequence.load();
    if ((s & 1u) != 0)
        return false;

    const RideMask m { lo.load(), hi.load() };
    if (sequence.load() != s)
        return false;

    result = m;
    return true;
}

bool SharedRideMask::tryLoad (RideMask& result) const noexcept
{
    // A store holds the sequence odd for two word stores; a few attempts span it unless the
    // writer was pre-empted in between.
    uint32_t s = 0;
    for (int attempt = 0; attempt < 64; ++attempt)
        if (readOnce (s, result))
            return true;
    return false;
}

RideMask SharedRideMask::load() const noexcept
{
    RideMask m;
    uint32_t s = 0;
    for (int attempt = 0; ! readOnce (s, m); ++attempt)
        if (attempt >= 64)
            std::this_thread::yield();
    return m;
}

//==============================================================================
juce::StringArray normaliseOrder (const juce::StringArray& keys)
{
    std::array<bool, kNumOrderKeys> held {};
    std::vector<int> order; // indexes into kDefaultOrder
    order.reserve ((size_t) kNumOrderKeys);

    for (const auto& k : keys)
    {
        const int i = defaultOrderIndexOf (k);
        if (i >= 0 && ! held[(size_t) i])
        {
            held[(size_t) i] = true;
            order.push_back (i);
        }
    }

    for (int d = 0; d < kNumOrderKeys; ++d)
    {
        if (held[(size_t) d])
            continue;

        auto at = order.begin();
        for (int before = d - 1; before >= 0; --before)
        {
            if (held[(size_t) before])
            {
                at = std::find (order.begin(), order.end(), before) + 1;
                break;
            }
        }

        order.insert (at, d);
        held[(size_t) d] = true;
    }

    juce::StringArray result;
    result.ensureStorageAllocated (kNumOrderKeys);
    for (int i : order)
        result.add (kDefaultOrder[(size_t) i]);
    return result;
}

StageOrder StageOrder::fromKeys (const juce::StringArray& keys)
{
    StageOrder o;
    std::array<bool, kNumStages> seen {};

    for (const auto& k : normaliseOrder (keys))
    {
        const int stage = stageOf (k);
        if (stage < 0 || seen[(size_t) stage])
            continue;
        seen[(size_t) stage] = true;
        o.stages[(size_t) o.count++] = (uint8_t) stage;
    }

    return o;
}

juce::StringArray orderFromText (const juce::String& text)
{
    // The known keys once each, in the text's order: all that normalising keeps of it. Once
    // every key is there, the rest of the text can change nothing.
    std::array<bool, kNumOrderKeys> held {};
    juce::StringArray keys;

    forEachKey (text, kDefaultOrder, [&] (int i) {
        if (! held[(size_t) i])
        {
            held[(size_t) i] = true;
            keys.add (kDefaultOrder[(size_t) i]);
        }
        return keys.size() < kNumOrderKeys;
    });

    return normaliseOrder (keys);
}
} // namespace vt
