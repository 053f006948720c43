#pragma once

// What the engine tells the rest of the plug-in, and what the rest asks of it. Every value is a
// single atomic: the render thread writes the readings (by exchange, once per block unless said)
// and the message thread reads them for the status object and the timer; the requests go the
// other way and the engine takes them by exchange, so one set during a block is seen by the next.

#include <atomic>
#include <cstdint>

namespace vt
{
/** Readings published by the render thread. The start values are what a status request sees
    before the first block: no level yet (-100 dB), the gate closed, 120 bpm in 4. */
struct Published
{
    // Volume rider ("level", "target", "autoDb", "handDb", "gated", "learned").
    std::atomic<float> level { -100.0f };
    std::atomic<float> target { -100.0f };
    std::atomic<float> autoDb { 0.0f };
    std::atomic<float> handDb { 0.0f };
    std::atomic<bool> gated { true };
    std::atomic<bool> learned { false };

    // Linear peaks of the last block ("in", "out").
    std::atomic<float> inPeak { 0.0f };
    std::atomic<float> outPeak { 0.0f };

    // Transport ("bpm", "beatsPerBar", "ppq"); "playing" is derived from lastBlockMs.
    std::atomic<float> bpm { 120.0f };
    std::atomic<int32_t> beatsPerBar { 4 };
    std::atomic<double> barQuarters { 4.0 };
    std::atomic<double> barOffset { 0.0 };
    std::atomic<double> lastPpq { -1.0 };
    std::atomic<uint32_t> lastBlockMs { 0 };

    // Side-chain use ("sideChain" in the MIDI build, "key" in the plain build).
    std::atomic<bool> sideChain { false };
    std::atomic<bool> key { false };

    // Key in use ("keyHeard", "keyConf", "keyUsed").
    std::atomic<int32_t> keyHeard { -1 };
    std::atomic<float> keyConf { 0.0f };
    std::atomic<int32_t> keyUsed { -1 };

    // Phrase moves ("followLive", "moves").
    std::atomic<bool> followLive { false };
    std::atomic<int32_t> moves { 0 };

    // Input analysis ("sense": "all", "lo", "mid", "hi" in dB, "onsets", "gaps", "side"; "fullMix").
    std::atomic<float> bandAll { -100.0f };
    std::atomic<float> bandLo { -100.0f };
    std::atomic<float> bandMid { -100.0f };
    std::atomic<float> bandHi { -100.0f };
    std::atomic<float> onsets { 0.0f };
    std::atomic<float> gaps { 0.0f };
    std::atomic<float> side { 0.0f };
    std::atomic<bool> fullMix { false };

    // Drop flow and make-room ("dropClosed", "roomDip", "roomSing").
    std::atomic<bool> dropClosed { false };
    std::atomic<float> roomDip { 0.0f };
    std::atomic<bool> roomSing { false };

    // Output stage: the gain-match gain ("match", linear) and the lowest guard gain since the
    // last status request ("guardDb"); the status request takes guardMin by exchange with 1.
    std::atomic<float> matchGain { 1.0f };
    std::atomic<float> guardMin { 1.0f };

    // Bass finder ("finding"); its result: the delay (0..1, units of "basslock") and the flip,
    // then foundReady set last. The timer takes foundReady by exchange with false.
    std::atomic<bool> finding { false };
    std::atomic<float> foundDelay { 0.0f };
    std::atomic<bool> foundFlip { false };
    std::atomic<bool> foundReady { false };

    /** Lowers guardMin to g unless it is already lower (render thread). */
    void lowerGuardMin (float g) noexcept
    {
        float current = guardMin.load (std::memory_order_relaxed);
        while (g < current && ! guardMin.compare_exchange_weak (current, g, std::memory_order_relaxed))
        {
        }
    }
};

/** Requests from the message thread (page events) to the engine. */
struct EngineRequests
{
    std::atomic<bool> bassFind { false }; // restart the bass finder; taken by exchange
    std::atomic<bool> relearn { false };  // the rider learns the level afresh; taken by exchange
    std::atomic<bool> phoneCheck { false }; // hear the mix as a phone speaker would; read each sub-block
};
} // namespace vt
