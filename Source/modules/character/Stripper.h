#pragma once

#include "modules/Blocks.h"

#include <cstdint>

namespace vt
{
/** Narrows the band as the amount rises and, above 0.6, crushes the bits and the rate. */
class Stripper
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    double sampleRate = 48000.0;
    AmountKey key; // the amount the sound glides to: it takes moves of more than 0.001
    AmountGlide glide;
    GlideKey glideKey;
    double crush = 0.0, steps = 32768.0; // the crush depth and its steps, made with the filters
    int64_t hold = 1;
    double held[2] {};
    int64_t counter = 0;
    BiquadCoefs hpK, lpK;
    BiquadState hp[2], lp[2];
    EngageFader engage;
    bool inUse = false;
};
} // namespace vt
