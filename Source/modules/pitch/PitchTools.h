#pragma once

// What the tune engines and the talkbox share: the scales of the 24 keys, the nearest note of a
// key, and the monophonic pitch detector they follow the voice with.

#include "modules/Blocks.h"

#include <array>
#include <vector>

namespace vt
{
/** x mod n in 0 .. n - 1 for any x (n > 0): ring indexes and pitch classes step below zero. */
constexpr int wrapIndex (int x, int n) noexcept
{
    const int r = x % n;
    return r < 0 ? r + n : r;
}

/** The seven steps of the major and the natural minor scale, in semitones from the root. */
struct scaleSteps
{
    static constexpr std::array<int, 7> maj { 0, 2, 4, 5, 7, 9, 11 };
    static constexpr std::array<int, 7> mnr { 0, 2, 3, 5, 7, 8, 10 };

    /** Key index 0..11 major, 12..23 minor (any other index: minor). */
    static constexpr const std::array<int, 7>& of (int key) noexcept { return key < 12 ? maj : mnr; }
};

/** The root pitch class of a key index. */
constexpr int keyRoot (int key) noexcept
{
    return wrapIndex (key, 12);
}

/** A note of a key: MIDI note = root + 12 * octave + steps[degree]. */
struct KeyNote
{
    int note = 60;
    int degree = 0;
    int octave = 5;
};

/** The note of the key nearest to a fractional MIDI note; of two equally near the lower wins. A
    note that is not a number gives middle C. */
KeyNote nearestInKey (double note, int key) noexcept;

/** The scale note `degrees` steps above (or below) a note of the key. */
int keyNoteAbove (const KeyNote& n, int key, int degrees) noexcept;

/** The normalised-difference detector both pitch followers run on their 1024-sample ring of the
    4x decimated voice: the window is the newest 3W samples, the lag range minLag .. W - 1. Gives
    the frequency in Hz, or 0 when the window is too quiet or holds no clear period. d needs W + 2
    entries. */
double detectPeriodPitch (const float* ring, int newest, int maxLag, int minLag, double decimatedRate, double* d) noexcept;

/** The voice's pitch, for the tune engines: low-passed, decimated by four, and measured every 256
    input samples. frequency is 0 while no pitch is heard. */
class PitchTracker
{
public:
    static constexpr int kRingSize = 1024;

    void prepare (double sampleRate);
    void push (double x) noexcept;

    /** Forgets the voice (ring and frequency); indexes, filters and counters go on. */
    void clearVoice() noexcept;

    double frequency = 0.0;

    int longestLag() const noexcept { return maxLag; }
    int shortestLag() const noexcept { return minLag; }

private:
    BiquadCoefs lowPass;
    BiquadState lp1, lp2;
    std::vector<float> ring = std::vector<float> (kRingSize, 0.0f);
    std::vector<double> diff;
    int write = 0, decimation = 0, hop = 0;
    int maxLag = 170, minLag = 12;
    double sampleRate = 48000.0, decimatedRate = 12000.0;
};
} // namespace vt
