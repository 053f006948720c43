#pragma once

#include "modules/Blocks.h"

#include <cstdint>
#include <vector>

namespace vt
{
/** Plays each slice of the beat grid backwards: the slice before it, mirrored around the slice
    start, with short crossfades at the slice edges. */
class Reverser
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, double beats, double bpm, double ppq) noexcept;

private:
    std::vector<float> left, right;
    double sampleRate = 48000.0;
    double phase = 0.0;
    int ringLength = 1;
    int write = 0;
    int fill = 0;
    int crossfade = 16;
    AmountSmoother amountS;
    bool inUse = false;
};
} // namespace vt
