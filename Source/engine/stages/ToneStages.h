#pragma once

// The tone stages the engine computes itself: bright, fat, sexy, sunshine and muffle. Each is
// switched: its activity fades in to 1 while its ride is on and out to 0 once it is off, and it
// keeps sounding with its last amount while it fades out.

#include "engine/stages/StageFrame.h"

#include <vector>

namespace vt
{
/** An air shelf and a presence peak. */
class Bright
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    StageFrame frame;
    BiquadCoefs shelfK, peakK;
    BiquadState shelf[2], peak[2];
};

/** A low shelf with a saturated sub band. */
class Fat
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    StageFrame frame;
    BiquadCoefs shelfK, lowK;
    BiquadState shelf[2], low[2];
};

/** An exciter on the highs that gives quiet passages more sheen than loud ones, then a shelf. */
class Sexy
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    StageFrame frame;
    double env = 0.0, envRelease = 0.0;
    BiquadCoefs split5k, smooth6k, shelfK;
    BiquadState split[2], smooth[2], shelf[2];
};

/** Warm tilt, soft saturation and a slowly moving short delay mixed in. */
class Sunshine
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    static constexpr uint32_t kRingMask = 4095;

    StageFrame frame;
    double phase = 0.0;
    BiquadCoefs lowK, midK, highK;
    BiquadState low[2], mid[2], high[2];
    std::vector<float> rings[2];
    uint32_t write = 0;
    int filled = 0; // samples written since the rings were cleared, up to their length
};

/** Closes the top like a blanket over the speaker, with two early reflections of the muffled
    sum. */
class Muffle
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    /** The reflection ring's length: it must hold the 17 ms tap at the rate. */
    int ringLength() const noexcept { return (int) ring.size(); }

private:
    StageFrame frame;
    BiquadCoefs lp1K, lp2K, shelfK;
    BiquadState lp1[2], lp2[2], shelf[2];
    std::vector<float> ring;
    uint32_t mask = 2047;
    uint32_t write = 0;
    int tap1 = 0, tap2 = 0;
    int filled = 0; // samples written since the ring was cleared, up to the later tap
};
} // namespace vt
