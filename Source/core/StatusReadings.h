#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace vt
{
/** What block processing publishes for the status object: each value a single atomic that the
    render thread stores once per block and the message thread loads once per request, so two
    values may come from different blocks. The start values are what a request made before the
    first block reports. */
struct StatusReadings
{
    // Meters of the last block (linear peaks) and the volume rider.
    std::atomic<float> inPeak { 0.0f };
    std::atomic<float> outPeak { 0.0f };
    std::atomic<float> level { -100.0f };
    std::atomic<float> target { -100.0f };
    std::atomic<float> autoDb { 0.0f };
    std::atomic<float> handDb { 0.0f };
    std::atomic<bool> gated { true };
    std::atomic<bool> learned { false };

    /** Millisecond-counter time at the start of the latest block; 0 before the first. */
    std::atomic<uint32_t> blockStartMs { 0 };

    // Side chain, bass finder and analysis flags.
    std::atomic<bool> sideChain { false };
    std::atomic<bool> key { false };
    std::atomic<bool> finding { false };
    std::atomic<bool> dropClosed { false };
    std::atomic<float> matchGain { 1.0f };
    std::atomic<bool> followLive { false };
    std::atomic<int32_t> keyHeard { -1 };
    std::atomic<float> keyConf { 0.0f };
    std::atomic<int32_t> keyUsed { -1 };
    std::atomic<float> roomDip { 0.0f };
    std::atomic<bool> roomSing { false };
    std::atomic<bool> fullMix { false };
    std::atomic<int32_t> moves { 0 };

    // Transport as the engine last read it.
    std::atomic<float> bpm { 120.0f };
    std::atomic<int32_t> beatsPerBar { 4 };
    std::atomic<double> ppq { -1.0 };

    // Input analysis: band levels in dB, onsets per second, share of quiet, side over mid power.
    std::atomic<float> senseAll { -100.0f };
    std::atomic<float> senseLo { -100.0f };
    std::atomic<float> senseMid { -100.0f };
    std::atomic<float> senseHi { -100.0f };
    std::atomic<float> onsets { 0.0f };
    std::atomic<float> gaps { 0.0f };
    std::atomic<float> side { 0.0f };

    /** The taste watch's energies of the input and the output side (whole, mud, harsh, low). */
    std::array<std::atomic<double>, 4> tasteIn {};
    std::array<std::atomic<double>, 4> tasteOut {};
};
} // namespace vt
