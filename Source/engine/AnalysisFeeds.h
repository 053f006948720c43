#pragma once

// What the engine hears of the track as it enters each sub-block, before any repair step or
// stage: its band powers, its onsets and quiet share, and its side/mid balance. Render thread
// only after preparation; nothing here allocates.

#include <atomic>

namespace vt
{
/** Smoothed powers of the whole track and of three bands split by two one-pole low-passes:
    low (below the first corner), mid (between the corners) and high (above the second). The
    powers are summed over the channels, not averaged, so a stereo track with the same sound on
    both sides reads 3 dB above its mono copy. */
struct BandDetectors
{
    // Bands in the usual mixing sense; the smoother is slow enough to read as a level, quick
    // enough to follow a part coming in.
    static constexpr double kLowCornerHz = 250.0;
    static constexpr double kHighCornerHz = 4000.0;
    static constexpr double kSmoothingSeconds = 0.3;

    double c1 = 0.0, c2 = 0.0; // the two low-passes (c1 has the lower corner)
    double a = 0.0;            // the power smoother
    double lp1[2] {}, lp2[2] {};
    double all = 0.0, lo = 0.0, mid = 0.0, hi = 0.0;

    void prepare (double sampleRate) noexcept;

    /** n samples of numCh (0, 1 or 2) channels; r is read only with two. With no channels the
        powers decay toward 0. Two channels run side by side in SSE2 lanes, with the same
        results bit for bit as processPlain. */
    void process (const float* l, const float* r, int numCh, int n) noexcept;

    /** The plain scalar form of process, one channel after the other. */
    void processPlain (const float* l, const float* r, int numCh, int n) noexcept;
};

/** Counts onsets (a fast envelope jumping above twice a slow one) and the samples whose power
    lies below 1 % of the whole-band power, and publishes both every four seconds of input, each
    as the mean of its previous value and the last window's reading. */
struct OnsetCounter
{
    static constexpr double kWindowSeconds = 4.0;

    double sampleRate = 48000.0;
    double a5 = 0.0, a150 = 0.0; // 5 ms and 150 ms envelope coefficients
    double env1 = 0.0, env2 = 0.0;
    double holdoff = 0.0; // samples left before the next onset may count
    int onsetCount = 0;
    double quietSamples = 0.0, elapsedSamples = 0.0;
    float onsets = 0.0f, gaps = 0.0f; // the values last published

    void prepare (double sampleRate) noexcept;

    /** levelAll is the whole-band power as it stood at the start of the sub-block; r reads l
        for a mono track and both are null without channels (the track then counts as silent).
        At the end of each window the readings are stored into the two atomics. */
    void process (const float* l, const float* r, int n, double levelAll,
                  std::atomic<float>& onsetsOut, std::atomic<float>& gapsOut) noexcept;
};

/** Smoothed powers of (L - R) / 2 and (L + R) / 2 of a stereo track: how wide it is, and
    whether it could be a whole mix. A mono track leaves them as they are. */
struct SideMidDetector
{
    static constexpr double kSmoothingSeconds = 0.3;

    double coefficient = 0.0;
    double sidePower = 0.0, midPower = 0.0;

    void prepare (double sampleRate) noexcept;
    void process (const float* l, const float* r, int n) noexcept;

    /** Side power over mid power, as the status shows it. */
    double ratio() const noexcept;
};

/** The engine's analysis state; its steps run in a fixed order at the start of each sub-block,
    interleaved with the key finder and the taste watcher (see the engine's analysis feed). */
struct AnalysisFeeds
{
    BandDetectors bands;
    OnsetCounter onsets;
    SideMidDetector sideMid;

    void prepare (double sampleRate) noexcept;
};
} // namespace vt
