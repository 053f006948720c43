#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace vt
{
/** The 20 send modules, in the order the strip parameters are created and cached. */
inline constexpr std::array<const char*, 20> kStripModules {
    "wet", "longhouse", "warehouse", "moon", "slap", "rain", "magic", "spring", "smoke",
    "wonderland", "parrot", "tapeecho", "stereodelay", "pandelay", "pingpong", "dub", "polite",
    "revecho", "analog", "rhythm"
};

/** The 54 modules with a mix level, in the order the mix parameters are created and cached. */
inline constexpr std::array<const char*, 54> kMixModules {
    "filter", "trem", "stutter", "reverse", "twin", "pump", "bright", "fat", "press", "loud",
    "wet", "sexy", "chorus", "phaser", "candy", "sub", "magic", "smack", "sweep", "sunshine",
    "rain", "smash", "strip", "limp", "lokey", "sputnik", "stinger", "cassette", "phoner", "vhs",
    "granary", "air", "muffle", "clip", "tame", "clean", "grit", "wobble", "longhouse",
    "warehouse", "locust", "spy", "follow", "mayhem", "cute", "diamonds", "haas", "slap",
    "bongo", "deess", "moon", "taco", "fifth", "muscle"
};

inline constexpr int kNumParameters = 324;

/** The bend range in semitones, by the "bendRange" choice. */
inline constexpr std::array<int, 6> kBendRanges { 1, 2, 3, 5, 7, 12 };

/** Beats per cycle of the filter modulation, by the "filterModRate" choice. */
inline constexpr std::array<double, 7> kModBeats { 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0 };

/** Beats per cycle of the tempo-locked modules, by their rate choice (a bar counts four beats).
    "tremRate" shares the filter modulation's table. */
inline constexpr std::array<double, 12> kWobbleBeats { 1.0, 0.5, 1.0 / 3.0, 0.25, 2.0, 4.0 / 3.0, 1.5, 2.0 / 3.0, 0.75, 1.25, 4.0, 8.0 };
inline constexpr std::array<double, 3> kSputnikBeats { 4.0, 8.0, 16.0 };
inline constexpr std::array<double, 4> kSweepBeats { 4.0, 8.0, 16.0, 32.0 };
inline constexpr std::array<double, 4> kPhaserBeats { 1.0, 2.0, 4.0, 8.0 };
inline constexpr std::array<double, 3> kPumpBeats { 0.5, 1.0, 2.0 };
inline constexpr std::array<double, 5> kStutterBeats { 0.125, 0.25, 0.5, 1.0, 2.0 };
inline constexpr std::array<double, 4> kReverseBeats { 0.5, 1.0, 2.0, 4.0 };
inline constexpr std::array<double, 2> kLimpBeats { 0.5, 0.25 };

/** Beats per slice of the backwards stage, by the "backGrid" choice (1/8, 1/4). */
inline constexpr std::array<double, 2> kBackBeats { 0.5, 1.0 };

/** Beats per grid step of the swinger and the time machine, by "swingGrid" and "timeGrid": the
    limper's grid (1/8, 1/16). */
inline constexpr const auto& kTimeGridBeats = kLimpBeats;

/** The entry of a beat table a choice parameter's value picks, clamped to the table. */
template <std::size_t N>
constexpr double beatsOf (const std::array<double, N>& table, float choice) noexcept
{
    const int i = choice >= 0.0f ? (choice < (float) N ? (int) choice : (int) N - 1) : 0;
    return table[(std::size_t) i];
}

/** Builds all 324 parameters in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

/** The value text of the hand ride: "-inf dB" at the bottom, else one decimal with a sign. */
juce::String dbText (float value, int maximumLength);

/** The value-to-text rules the layout attaches to its float parameters, and the hand ride's
    text-to-value rule. Each takes the parameter's real value. */
namespace valueTexts
{
using ValueToText = std::function<juce::String (float, int)>;

ValueToText percentOffText (float offBelow);
ValueToText percentText();
ValueToText faderDbText();
ValueToText cutoffText (bool lowPass);
ValueToText echoHpText();
ValueToText echoLpText();
ValueToText rangeDbText();
ValueToText bendText();
ValueToText filterModText();
ValueToText panValueText();
ValueToText twinCharText();
ValueToText killText();
ValueToText insideDistText();
ValueToText basslockText();
ValueToText signedPercentText();
ValueToText makeroomText();
float dbFromText (const juce::String& text);
} // namespace valueTexts

/** The default a float parameter is given so that it survives the host's 0..1 round trip in
    both ways a host may compute it; the nominal default when no value nearby does. */
float roundTripDefault (float start, float end, float nominalDefault);
} // namespace vt
