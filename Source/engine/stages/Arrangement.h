#pragma once

// The arrangement stages: they move the track's level or tone along the song rather than
// treating single sounds. Each is a one-knob stage with a 20 ms smoothed amount s that it fades
// itself in and out with; a stage whose ride goes off glides back to unity and only then rests
// (its output is then the input, bit for bit).

#include "engine/stages/SongContext.h"
#include "modules/Blocks.h"

#include <cstdint>

namespace vt
{
/** Highlight: lifts passages that fall below the recent loud level by up to 3.5 dB, so a quiet
    line is not lost; the lift starts 3 dB below the held level, is full 15 to 24 dB below it and
    fades out by 30 dB below it (that is a pause, not a quiet line). */
class Highlight
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, const SongContext&) noexcept;
    double gainDb() const noexcept { return gDb; }

private:
    double sr = 48000.0, s = 0.0, cS = 0.0;
    double ps = 1e-9, pf = 1e-9, ref = -60.0, fastDb = -120.0, gDb = 0.0, gain = 1.0;
    int64_t quiet = 0;
    double slow = 0.0, fast = 0.0, rise = 0.0, fall = 0.0, quietFall = 0.0;
};

/** Section lift: +4 dB over the first four quarter notes of every section of 4 (or 8) bars,
    easing off over the next four, so each section starts with a push. Follows the song
    position; with the host stopped it leaves the track alone. */
class SectionLift
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    /** context.option: sections of 8 bars ("sectionBars"), else 4. */
    void process (float* const* ch, int numCh, int n, double amount, const SongContext&) noexcept;

private:
    double sr = 48000.0, s = 0.0, cS = 0.0, g = 1.0, cG = 0.0;
};

/** Tuck: lets a part re-enter at full level, then tucks it down by up to 3 dB over the next six
    seconds; a second of quiet re-arms the entry. */
class Tuck
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, const SongContext&) noexcept;

private:
    double sr = 48000.0, s = 0.0, cS = 0.0;
    double p = 1e-9, ref = -60.0, g = 1.0, cP = 0.0, cG = 0.0;
    int64_t quietRun = 0, loudRun = 0;
};

/** Contrast: tilts the tone with the arrangement, up to 1.5 dB brighter (and a little thinner)
    in big sections, darker in far ones; without section words the track brightens at its held
    level and darkens 8 dB below it. */
class Contrast
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    /** context.sectionAmount: the section's value, not a number when there is none. */
    void process (float* const* ch, int numCh, int n, double amount, const SongContext&) noexcept;
    double tiltDb() const noexcept { return gDb; }

private:
    void design() noexcept;

    double sr = 48000.0, s = 0.0, cS = 0.0;
    double p = 1e-9, ref = -60.0, gDb = 0.0, cP = 0.0, cT = 0.0;
    int64_t warmUp = 0;
    int countdown = 0;
    BiquadCoefs low, high;
    BiquadState lowState[2], highState[2];
};

/** Steady lead: keeps a lead's presence band (2 to 5 kHz) steady around its own ten-second
    average: the first 2 dB above it and the first 4 dB below it are left alone, above that it
    pulls down by up to 8 dB, below it lifts by up to 2 dB. */
class SteadyLead
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, const SongContext&) noexcept;
    double gainDb() const noexcept { return gDb; }

private:
    double sr = 48000.0, s = 0.0, cS = 0.0;
    double p = 1e-9, ref = -200.0, gDb = 0.0, cP = 0.0, cRef = 0.0, cDown = 0.0, cUp = 0.0;
    int64_t refCount = 0;
    BiquadCoefs hp, lp;
    BiquadState hpState[2], lpState[2];
};

/** Arcs: gives every four-bar phrase an arc, up to 1.5 dB under at the phrase's edges and
    1.5 dB over in its middle, so a flat take breathes with the phrasing. Follows the song
    position; with the host stopped it glides back to unity. */
class Arcs
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, const SongContext&) noexcept;

private:
    double sr = 48000.0, s = 0.0, cS = 0.0, g = 1.0, cG = 0.0;
};

/** Chorus lift: lifts the chorus. In a section marked close, open up or bigger it lifts the
    first 8 (or 16) bars of the section by up to 3 dB times the word's amount, in on the
    downbeat and out over the window's last bar. Without section words it lifts the stretches
    that are louder than the last ten seconds (by up to 3 dB once 5 dB louder). */
class ChorusLift
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    /** context.option: a window of 16 bars ("chorusBars"), else 8. */
    void process (float* const* ch, int numCh, int n, double amount, const SongContext&) noexcept;
    double gainDb() const noexcept { return gDb; }

private:
    double sr = 48000.0, s = 0.0, cS = 0.0, gDb = 0.0, cFast = 0.0, cSlow = 0.0;
    double pShort = 1e-9, pLong = 1e-9, cShort = 0.0, cLong = 0.0;
    int64_t count = 0;
};
} // namespace vt
