#pragma once

#include "core/KeyTables.h"
#include "core/Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace vt
{
/** The live value of one parameter (its real value, not the host's 0..1 one). */
using ParamPtr = const std::atomic<float>*;

/** One atomic load of a cached parameter value. */
inline float valueOf (ParamPtr p) noexcept { return p->load (std::memory_order_relaxed); }

struct StripSendParams
{
    ParamPtr hp {}, lp {}, duck {};
};

struct PhraseMoveParams
{
    ParamPtr target {}, shape {}, bars {}, depth {};
};

/** Direct pointers to every parameter value the render thread reads, so that block processing
    never looks a parameter up by its ID. Built once by the processor's constructor; read-only
    afterwards, so the render thread reads it without locks. */
struct ParamCache
{
    /** Module amounts in one-knob order (kOneKnobKeys). */
    std::array<ParamPtr, kNumOneKnobKeys> moduleParams {};

    /** Send filters and ducking of the send modules, in kStripModules order. */
    std::array<StripSendParams, kStripModules.size()> stripParams {};

    /** Mix levels, in kMixModules order. */
    std::array<ParamPtr, kMixModules.size()> mixParams {};

    /** The three phrase moves. */
    std::array<PhraseMoveParams, 3> moveParams {};

    /** Group faders. */
    ParamPtr fnRhythm {}, fnSpace {}, fnLows {};

    /** Indexes into moduleParams of the rhythm modules (kRhythmKeys order), whose amounts the
        rhythm fader scales. */
    juce::Array<int32_t> rhythmGroup;

    // Options of one-knob modules
    ParamPtr fifthDown {}, slapTime {}, haasLeft {}, followDown {}, wobbleRate {}, clipHard {},
             granaryFreeze {}, sputnikRate {}, limpGrid {}, combNote {}, autopanRate {},
             escalatorDown {}, swingGrid {};
    // Delay times
    ParamPtr tapeechoTime {}, stereodelayTime {}, pandelayTime {}, pingpongTime {}, dubTime {},
             politeTime {}, revechoTime {}, analogTime {}, rhythmTime {};
    // Band kills, rhythm pattern and key
    ParamPtr killLow {}, killMid {}, killHigh {}, chopPattern {}, songKey {};
    // Later options
    ParamPtr sectionBars {}, keyAuto {}, makeroomMid {}, mvFollow {}, chorusBars {},
             driveSqueeze {}, pressLowPush {}, keepPlace {}, backDark {}, dropPush {};
    // Output stage
    ParamPtr outMix {}, gainMatch {}, outGain {};
    // Repair and beat options
    ParamPtr deroomSize {}, predropFlow {}, basslockFlip {}, backGrid {}, insideDist {},
             insideFlip {}, timeGrid {}, widthBreathe {};
    // Voice doubler
    ParamPtr twin {}, twinChar {}, twinVoices {};
    // Rate and octave options
    ParamPtr sweepRate {}, reverseRate {}, subOctave {}, phaserRate {}, pumpRate {};
    // Drive
    ParamPtr drive {}, driveType {}, driveTone {}, driveMix {};
    // Stutter
    ParamPtr stutter {}, stutterRate {}, stutterShape {}, stutterLength {};
    // Tremolo
    ParamPtr trem {}, tremRate {}, tremShape {}, tremStereo {};
    // Filter modulation
    ParamPtr filterMod {}, filterModRate {}, filterModShape {};
    // Core controls
    ParamPtr bend {}, bendRange {}, lowpass {}, highpass {}, filterRes {}, pan {}, width {},
             widthLow {}, ride {}, autoRide {}, autoRange {}, autoSpeed {};

    /** Caches the module amounts, sends, mix levels, phrase moves and single pointers. */
    void bind (juce::AudioProcessorValueTreeState&);

    /** Builds the rhythm group and caches the group faders; after bind. */
    void bindGroups (juce::AudioProcessorValueTreeState&);

    /** Calls fn (pointer) for every cached pointer, tables first. */
    template <typename Fn>
    void forEachPointer (Fn&& fn) const
    {
        for (auto p : moduleParams) fn (p);
        for (const auto& s : stripParams) { fn (s.hp); fn (s.lp); fn (s.duck); }
        for (auto p : mixParams) fn (p);
        for (const auto& m : moveParams) { fn (m.target); fn (m.shape); fn (m.bars); fn (m.depth); }
        fn (fnRhythm); fn (fnSpace); fn (fnLows);
        for (const auto& s : singles()) fn (this->*(s.member));
    }

    struct Single
    {
        ParamPtr ParamCache::* member;
        const char* id;
    };

    /** The single pointers and their parameter IDs, in declaration order. */
    static const std::array<Single, 83>& singles();
};
} // namespace vt
