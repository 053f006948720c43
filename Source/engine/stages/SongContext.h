#pragma once

// What the engine's song-following stages (arrangement, key and drop stages) read besides their
// amount: where the song is, the section it is in, the side chain's key and the stage's own
// switch. The engine fills one per sub-block; the tests and the benchmarks make their own.

#include <cmath>

namespace vt
{
struct SongContext
{
    double sampleRate = 48000.0;
    double ppq = -1.0;         // song position at the sub-block's first sample, -1 without one
    double bpm = 120.0;
    double barQuarters = 4.0;  // bar length in quarter notes
    double barOffset = 0.0;

    // The section mark in force: its word's amount (not a number without a mark or a word), and
    // for a build mark how far the build has come (0..1).
    float sectionAmount = std::nanf ("");
    bool sectionBuild = false;
    bool sectionOpenUp = false;
    double buildProgress = 0.0;
    double sectionBeat = 0.0;  // where the section in force starts, in quarter notes

    const float* key = nullptr; // the side chain's mono key for this sub-block; null without one
    bool option = false;        // the stage's own switch (sectionBars, chorusBars, makeroomMid, basslockFlip)

    bool hasSection() const noexcept { return ! std::isnan (sectionAmount); }
};
} // namespace vt
