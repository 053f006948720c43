/*
 * Builds the plugin's whole parameter list and the text shown for its values. createLayout calls
 * the add helpers block by block, and the call order fixes the position of each parameter, which
 * the # ranges in the comments count. The helpers wrap JUCE parameter objects and attach
 * formatters from valueTexts, small lambdas that turn a raw value into text without changing it.
 * Some float defaults first go through roundTripDefault, so that converting them to the host's
 * 0..1 scale and back is stable. The IDs made here are the ones ParamCache looks up, so both sides
 * must be changed together.
 */
#include "core/Params.h"

#include <cmath>

namespace vt
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using FloatAttributes = juce::AudioParameterFloatAttributes;

// The thresholds are compared in single precision against the float nearest the decimal.
constexpr float kOffBelow = 0.001f;
// Higher than kOffBelow, so a tremolo depth of 0.003 reads "Off", where an amount of 0.003 would
// read "0%".
constexpr float kTremOffBelow = 0.005f;

int percentNumber (float value)
{
    // The product is rounded to single precision before it is widened, and the result is the
    // nearest whole number: 0.126 gives 13 and -0.3 gives -30. Formatters that test for zero use
    // this rounded number, so their text and their test agree.
    return juce::roundToInt ((double) (value * 100.0f));
}

juce::String fixed (double value, int decimals)
{
    return juce::String (value, decimals);
}

juce::String frequencyText (double hz)
{
    // The unit is chosen before rounding, so 999.7 still reads "1000 Hz", while 1000 reads "1.0
    // kHz".
    if (hz >= 1000.0)
        return fixed (hz / 1000.0, 1) + " kHz";

    return juce::String (juce::roundToInt (hz)) + " Hz";
}

juce::String plusMinus()
{
    // The literal holds UTF-8 bytes. The CharPointer_UTF8 wrapper says so, because the plain char
    // constructor of juce::String expects ASCII.
    return juce::String (juce::CharPointer_UTF8 ("\xc2\xb1"));
}

} // namespace

namespace valueTexts
{
ValueToText percentOffText (float threshold)
{
    // The threshold is captured by value, since the lambda lives on inside the parameter after
    // this function returns.
    return [threshold] (float v, int) -> juce::String
    {
        // The test is strict and uses the unrounded value: with kOffBelow, 0.0005 reads "Off",
        // 0.003 reads "0%" and 0.25 reads "25%".
        if (v < threshold)
            return "Off";
        return juce::String (percentNumber (v)) + "%";
    };
}

ValueToText percentText()
{
    return [] (float v, int) { return juce::String (percentNumber (v)) + "%"; };
}

ValueToText faderDbText()
{
    return [] (float v, int)
    {
        // The plus sign waits until 0.04, so a tiny offset such as 0.03 reads "0.0 dB" without a
        // sign. Negative values bring their own minus: -6 reads "-6.0 dB".
        return juce::String (v > 0.04f ? "+" : "") + fixed ((double) v, 1) + " dB";
    };
}

// Shared by both filter knobs, which turn in opposite directions: raising the low-pass knob lowers
// its frequency, and raising the high-pass knob lifts it.
ValueToText cutoffText (bool lowPass)
{
    return [lowPass] (float v, int) -> juce::String
    {
        if (v < 0.005f)
            return "Off";
        // The exponent 0.9 makes the frequency move a little faster at the start of the knob's
        // travel. At v = 0.5, p is about 0.536.
        const double p = std::pow ((double) v, 0.9);
        // The low-pass runs from 20 kHz down to 60 Hz (20000 * 0.003), the high-pass from 20 Hz up
        // to 9 kHz (20 * 450). At half travel they read about 889 Hz and 528 Hz. The constants
        // only make the text here, so they have to agree with the filter that uses the value.
        const double hz = lowPass ? 20000.0 * std::pow (0.003, p) : 20.0 * std::pow (450.0, p);
        return frequencyText (hz);
    };
}

ValueToText echoHpText()
{
    return [] (float v, int) -> juce::String
    {
        if (v < kOffBelow)
            return "Off";
        // An exponential sweep over two decades: 0.5 gives 20 * 10 = "200 Hz" and 1 gives "2.0
        // kHz".
        return frequencyText (20.0 * std::pow (100.0, (double) v));
    };
}

ValueToText echoLpText()
{
    return [] (float v, int) -> juce::String
    {
        if (v < kOffBelow)
            return "Off";
        // Falls from 20 kHz towards 1 kHz as the value rises: 0.5 gives about 4472 Hz, shown as
        // "4.5 kHz", and 1 gives "1.0 kHz".
        return frequencyText (20000.0 * std::pow (0.05, (double) v));
    };
}

ValueToText rangeDbText()
{
    return [] (float v, int) { return plusMinus() + fixed ((double) v, 1) + " dB"; };
}

ValueToText bendText()
{
    return [] (float v, int)
    {
        // Unlike the other percent texts, this one does not go through percentNumber, so a
        // fraction of a percent stays visible. Zero gets no sign.
        return juce::String (v > 0.0f ? "+" : "") + juce::String ((double) (v * 100.0f)) + "%";
    };
}

ValueToText filterModText()
{
    return [] (float v, int) -> juce::String
    {
        if (v < 0.005f)
            return "Off";
        // The depth is shown as octaves to either side, two at full value: 0.5 reads as plus or
        // minus 1.0 oct. Values below 0.005 would round to 0.0 and are caught above as "Off".
        return plusMinus() + fixed ((double) (2.0f * v), 1) + " oct";
    };
}

ValueToText panValueText()
{
    return [] (float v, int) -> juce::String
    {
        // Rounding comes before the side is chosen, so a value such as -0.004 reads "C" and not "0
        // L". -0.3 reads "30 L".
        const int n = percentNumber (v);
        if (n == 0)
            return "C";
        return juce::String (std::abs (n)) + (n < 0 ? " L" : " R");
    };
}

ValueToText twinCharText()
{
    return [] (float v, int) -> juce::String
    {
        // The centre is tested on the rounded percentage here too: 0.004 reads "Same", and the
        // parameter's default near -0.3 reads "Deeper 30".
        const int n = percentNumber (v);
        if (n == 0)
            return "Same";
        if (n < 0)
            return "Deeper " + juce::String (-n);
        return "Lighter " + juce::String (n);
    };
}

ValueToText killText()
{
    return [] (float v, int) -> juce::String
    {
        // The end words depend on the raw value, not on the rounded percentage: 0.9985 still reads
        // "-100%", and "Killed" appears above 0.999.
        if (v < 0.001f)
            return "Full";
        if (v > 0.999f)
            return "Killed";
        return "-" + juce::String (percentNumber (v)) + "%";
    };
}

ValueToText insideDistText()
{
    // Maps 0..1 to 0.10..2.50 ms, so the distance shown never reaches zero. The default near 0.35
    // reads 0.35 * 2.4 + 0.1 = "0.94 ms".
    return [] (float v, int) { return fixed ((double) v * 2.4 + 0.1, 2) + " ms"; };
}

ValueToText basslockText()
{
    // Full travel is 4 ms, so 0.25 reads "1.00 ms". Zero reads "0.00 ms", as this formatter has no
    // "Off" word.
    return [] (float v, int) { return fixed ((double) v * 4.0, 2) + " ms"; };
}

ValueToText signedPercentText()
{
    return [] (float v, int)
    {
        // The plus sign starts above 0.004: 0.003 reads "0%", 0.25 reads "+25%", and a negative
        // value gets its minus from the number itself.
        return juce::String (v > 0.004f ? "+" : "") + juce::String (percentNumber (v)) + "%";
    };
}

ValueToText makeroomText()
{
    return [] (float v, int) -> juce::String
    {
        if (v < kOffBelow)
            return "Off";
        // The value is positive but stands for a reduction, hence the fixed minus sign: 0.5 reads
        // "-3.0 dB" and 1 reads "-6.0 dB".
        return "-" + fixed ((double) (6.0f * v), 1) + " dB";
    };
}

// Counterpart of dbText for typed input to the ride parameter. A result outside the range is not
// clamped here.
float dbFromText (const juce::String& text)
{
    // Tested before parsing, so that the "-inf dB" written by dbText comes back as the bottom of
    // the ride range. After parsing, an infinite value would fall into the finite check below and
    // become 0 dB.
    if (text.containsIgnoreCase ("inf"))
        return -30.0f;

    // getDoubleValue reads the leading number and ignores what follows, so "-6.5 dB" gives -6.5.
    // Text that starts with no number gives 0.
    const auto value = (float) text.getDoubleValue();
    // A typed "nan" must not reach the parameter: fall back to the default.
    return std::isfinite (value) ? value : 0.0f;
}
} // namespace valueTexts

namespace
{
using namespace valueTexts;

// A float parameter with every attribute the layout shares: generic category, automatable,
// not meta, not inverted, a linear continuous range.
std::unique_ptr<juce::AudioParameterFloat> makeFloat (const juce::String& id, int version,
                                                      const juce::String& name, float start,
                                                      float end, float defaultValue,
                                                      ValueToText toText,
                                                      const juce::String& label = {},
                                                      std::function<float (const juce::String&)> fromText = {})
{
    // The with... calls return changed copies, so each result has to be assigned back.
    auto attributes = FloatAttributes().withLabel (label);
    // An empty function is allowed and leaves JUCE's own number text in place; filterRes relies on
    // that.
    if (toText)
        attributes = attributes.withStringFromValueFunction (std::move (toText));
    if (fromText)
        attributes = attributes.withValueFromStringFunction (std::move (fromText));

    // The version goes into the ParameterID as JUCE's version hint, which Audio Unit hosts use
    // when ordering parameters. Changing the ID or the hint of an existing parameter can break
    // saved sessions and automation.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, version }, name,
                                                        juce::NormalisableRange<float> (start, end),
                                                        defaultValue, attributes);
}

void addFloat (Layout& layout, const juce::String& id, int version, const juce::String& name,
               float start, float end, float defaultValue, ValueToText toText)
{
    layout.add (makeFloat (id, version, name, start, end, defaultValue, std::move (toText)));
}

void addAmount (Layout& layout, int version, const juce::String& id, const juce::String& name)
{
    // One-knob amounts share this shape: 0..1, off by default, and "Off" as text below kOffBelow.
    addFloat (layout, id, version, name, 0.0f, 1.0f, 0.0f, percentOffText (kOffBelow));
}

void addAmountV2 (Layout& layout, const juce::String& id, const juce::String& name) { addAmount (layout, 2, id, name); }
void addAmountV3 (Layout& layout, const juce::String& id, const juce::String& name) { addAmount (layout, 3, id, name); }
void addAmountV4 (Layout& layout, const juce::String& id, const juce::String& name) { addAmount (layout, 4, id, name); }

std::unique_ptr<juce::AudioParameterFloat> makeBipolar (const juce::String& id,
                                                        const juce::String& name,
                                                        ValueToText toText)
{
    // Version 2 is fixed here, so a bipolar parameter introduced later needs makeFloat directly.
    return makeFloat (id, 2, name, -1.0f, 1.0f, roundTripDefault (-1.0f, 1.0f, 0.0f),
                      std::move (toText));
}

void addChoice (Layout& layout, const juce::String& id, int version, const juce::String& name,
                const juce::StringArray& choices, int defaultIndex)
{
    // The raw value of a choice is its index, so inserting or reordering texts changes what a
    // stored value means. New choices belong at the end, and defaultIndex must lie inside the
    // list.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, version },
                                                              name, choices, defaultIndex,
                                                              juce::AudioParameterChoiceAttributes()));
}

void addBool (Layout& layout, const juce::String& id, int version, const juce::String& name,
              bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, version },
                                                            name, defaultValue,
                                                            juce::AudioParameterBoolAttributes()));
}


void addInt (Layout& layout, const juce::String& id, int version, const juce::String& name,
             int minimum, int maximum, int defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, version },
                                                           name, minimum, maximum, defaultValue,
                                                           juce::AudioParameterIntAttributes()));
}

// Holds pointers to string literals, which live as long as the program, so the tables can be
// constexpr.
struct Amount
{
    const char* id;
    const char* name;
};

const juce::StringArray& beatRates()
{
    // Built on first use and then shared by the rate parameters, whose defaults are indexes into
    // it: 3 is "1/2" for the cutoff and 1 is "1/8" for the tremolo.
    static const juce::StringArray texts { "1/16", "1/8", "1/4", "1/2", "1 bar", "2 bars", "4 bars" };
    return texts;
}

const juce::StringArray& eighthsOrSixteenths()
{
    static const juce::StringArray texts { "1/8", "1/16" };
    return texts;
}

// #1 to #27: the main page's controls.
void addMainControls (Layout& layout)
{
    // The lowest position, -30, stands for silence in the text: dbText writes "-inf dB" there and
    // dbFromText reads it back. Any change to the minimum has to be made in those two functions as
    // well.
    layout.add (makeFloat ("ride", 1, "Ride", -30.0f, 12.0f, roundTripDefault (-30.0f, 12.0f, 0.0f),
                           [] (float v, int n) { return dbText (v, n); }, "dB", dbFromText));
    addBool (layout, "auto", 1, "Auto Ride", false);
    layout.add (makeFloat ("autoRange", 1, "Auto Range", 0.0f, 12.0f,
                           roundTripDefault (0.0f, 12.0f, 4.0f),
                           rangeDbText(), "dB"));
    addChoice (layout, "autoSpeed", 1, "Auto Speed", { "Slow", "Medium", "Fast" }, 1);

    layout.add (makeBipolar ("bend", "Pitch Bend", bendText()));
    addChoice (layout, "bendRange", 2, "Bend Range", { "1 st", "2 st", "3 st", "5 st", "7 st", "12 st" }, 1);
    addFloat (layout, "lowpass", 2, "Low-pass", 0.0f, 1.0f, 0.0f, cutoffText (true));
    addFloat (layout, "highpass", 2, "High-pass", 0.0f, 1.0f, 0.0f, cutoffText (false));
    // The empty last argument means no custom text function.
    addFloat (layout, "filterRes", 2, "Resonance", 0.0f, 1.0f, roundTripDefault (0.0f, 1.0f, 0.2f), {});
    addFloat (layout, "filterMod", 2, "Cutoff Mod Depth", 0.0f, 1.0f, 0.0f, filterModText());
    addChoice (layout, "filterModRate", 2, "Cutoff Mod Rate", beatRates(), 3);
    addChoice (layout, "filterModShape", 2, "Cutoff Mod Shape", { "Sine", "Triangle", "Ramp up", "Ramp down" }, 0);
    layout.add (makeBipolar ("pan", "Pan", panValueText()));
    // 1 is the neutral middle of the range and reads "100%"; the top reads "200%".
    addFloat (layout, "width", 2, "Width", 0.0f, 2.0f, roundTripDefault (0.0f, 2.0f, 1.0f), percentText());
    addBool (layout, "widthLow", 2, "Low End Centred", true);
    addFloat (layout, "trem", 2, "Tremolo Depth", 0.0f, 1.0f, 0.0f, percentOffText (kTremOffBelow));
    addChoice (layout, "tremRate", 2, "Tremolo Rate", beatRates(), 1);
    addChoice (layout, "tremShape", 2, "Tremolo Shape", { "Smooth", "Triangle", "Square", "Ramp down" }, 0);
    addBool (layout, "tremStereo", 2, "Tremolo Stereo", false);
    addBool (layout, "stutter", 2, "Stutter Hold", false);
    addChoice (layout, "stutterRate", 2, "Stutter Rate", { "1/32", "1/16", "1/8", "1/4", "1/2" }, 1);
    addChoice (layout, "stutterShape", 2, "Stutter Shape", { "Flat", "Ramp up", "Ramp down", "Sine" }, 0);
    // The range starts at 0.05, so the length cannot be set to zero.
    addFloat (layout, "stutterLength", 2, "Stutter Length", 0.05f, 1.0f, 1.0f, percentText());
    addFloat (layout, "drive", 2, "Drive", 0.0f, 1.0f, 0.0f, percentOffText (kOffBelow));
    addChoice (layout, "driveType", 2, "Drive Type", { "Tape", "Tube", "Crunch", "Fuzz" }, 0);
    addFloat (layout, "driveTone", 2, "Drive Tone", 0.0f, 1.0f, roundTripDefault (0.0f, 1.0f, 0.7f), percentText());
    addFloat (layout, "driveMix", 2, "Drive Mix", 0.0f, 1.0f, 1.0f, percentText());
}

// #28 to #80: the first one-knob amounts; "twin" stands among them but has controls of its own.
constexpr Amount kAmountsV2[] {
    { "pump", "Pump" }, { "bright", "Bright" }, { "fat", "Fat" }, { "press", "Press" },
    { "loud", "Loud" }, { "wet", "Wet" }, { "sexy", "Sexy" }, { "chorus", "Chorus" },
    { "phaser", "Phaser" }, { "candy", "Candy" }, { "sub", "Sub" }, { "magic", "Magic" },
    { "twin", "Twin" }, { "smack", "Smack" }, { "sweep", "Sweeper" }, { "reverse", "Reverser" },
    { "sunshine", "Sunshine" }, { "rain", "Rainmaker" }, { "smash", "Smasher" },
    { "strip", "Stripper" }, { "limp", "Limper" }, { "lokey", "Lokey" }, { "sputnik", "Sputnik" },
    { "stinger", "Stinger" }, { "cassette", "Cassette" }, { "phoner", "Phoner" }, { "vhs", "VHS" },
    { "granary", "Granary" }, { "air", "Fresh Air" }, { "muffle", "Muffler" }, { "clip", "Clipper" },
    { "tame", "Tamer" }, { "clean", "Cleaner" }, { "grit", "Grit" }, { "wobble", "Wobbler" },
    { "longhouse", "Longhouse" }, { "warehouse", "Warehouse" }, { "locust", "Locust" },
    { "spy", "Spy" }, { "follow", "Follower" }, { "mayhem", "Mayhem" }, { "cute", "Cute" },
    { "diamonds", "Diamonds" }, { "haas", "Haas" }, { "slap", "Slapper" }, { "bongo", "Bongo" },
    { "deess", "De-esser" }, { "declick", "De-click" }, { "dehum", "De-hum" }, { "moon", "Moon" },
    { "taco", "Taco" }, { "fifth", "5th" }, { "muscle", "Muscle" }
};

// #97 to #119.
constexpr Amount kAmountsV3First[] {
    { "closer", "Closer" }, { "comb", "Comb" }, { "expander", "Expander" },
    { "autopan", "Autopan" }, { "ace", "Ace of Spades" }, { "wonderland", "Wonderland" },
    { "parrot", "Parrot" }, { "smoke", "Smoke" }, { "wawayee", "Wawayee" }, { "slider", "Slider" },
    { "phonebass", "Phone Bass" }, { "far", "Far" }, { "lift", "Lift" },
    { "escalator", "Escalator" }, { "night", "Night" }, { "lustrous", "Lustrous" },
    { "unimaginable", "Unimaginable" }, { "compu", "Compulanguage" }, { "acacia", "22 Acacia" },
    { "wild", "Running Wild" }, { "posse", "Posse" }, { "spring", "Spring" },
    { "swinger", "Swinger" }
};

// #124 to #138.
constexpr Amount kAmountsV3Second[] {
    { "tapeecho", "Tape Echo" }, { "stereodelay", "Stereo Delay" }, { "pandelay", "Pan Delay" },
    { "pingpong", "Ping-Pong" }, { "dub", "Dub" }, { "polite", "Polite" },
    { "revecho", "Reverse Echo" }, { "analog", "Analog" }, { "rhythm", "Rhythm" },
    { "tapestop", "Tape Stop" }, { "chopper", "Chopper" }, { "riser", "Riser" },
    { "hardtune", "Hard Tune" }, { "third", "Harmony 3rd" }, { "talkbox", "Talkbox" }
};

// #142 to #144.
constexpr Amount kAmountsV4[] {
    { "bloom", "3D Vocal" }, { "timemachine", "Time Machine" }, { "insideout", "Inside Out" }
};

// #81 to #96.
void addVersion2Options (Layout& layout)
{
    // The nominal -0.3 has no exact float form, so the stored default may be a neighbouring float.
    addFloat (layout, "twinChar", 2, "Twin Character", -1.0f, 1.0f,
              roundTripDefault (-1.0f, 1.0f, -0.3f), twinCharText());
    addChoice (layout, "twinVoices", 2, "Twin Voices", { "Double", "Triple", "Quad" }, 0);
    addBool (layout, "subOctave", 2, "Sub Two Octaves", false);
    // The list is not sorted by length. Its order is the stored index, so sorting it would change
    // existing settings.
    addChoice (layout, "wobbleRate", 2, "Wobbler Rate",
               { "1/4", "1/8", "1/8T", "1/16", "1/2", "1/2T", "1/4D", "1/4T", "1/8D", "5/16", "1 bar", "2 bars" }, 1);
    addChoice (layout, "slapTime", 2, "Slapper Time", { "Short", "Classic", "Long" }, 1);
    addBool (layout, "fifthDown", 2, "5th Down", false);
    addBool (layout, "haasLeft", 2, "Haas Left Late", false);
    addBool (layout, "followDown", 2, "Follower Down", false);
    addBool (layout, "clipHard", 2, "Clipper Hard", false);
    addBool (layout, "granaryFreeze", 2, "Granary Freeze", false);
    addChoice (layout, "sputnikRate", 2, "Sputnik Rate", { "1 bar", "2 bars", "4 bars" }, 1);
    addChoice (layout, "limpGrid", 2, "Limper Grid", eighthsOrSixteenths(), 0);
    addChoice (layout, "reverseRate", 2, "Reverser Rate", { "1/8", "1/4", "1/2", "1 bar" }, 1);
    addChoice (layout, "sweepRate", 2, "Sweeper Rate", { "1 bar", "2 bars", "4 bars", "8 bars" }, 1);
    addChoice (layout, "phaserRate", 2, "Phaser Rate", { "1/4", "1/2", "1 bar", "2 bars" }, 2);
    addChoice (layout, "pumpRate", 2, "Pump Rate", { "1/8", "1/4", "1/2" }, 1);
}

// #120 to #123.
void addVersion3Options (Layout& layout)
{
    // Semitones counted from C, so the default 9 is "A".
    addChoice (layout, "combNote", 3, "Comb Note",
               { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 9);
    addChoice (layout, "autopanRate", 3, "Autopan Rate", { "1/4", "1/2", "1 bar", "2 bars" }, 2);
    addBool (layout, "escalatorDown", 3, "Escalator Down", false);
    addChoice (layout, "swingGrid", 3, "Swinger Grid", eighthsOrSixteenths(), 1);
}

// #139 to #141: the three bands of the DJ kill ride.
void addBandKills (Layout& layout)
{
    // The local copy hides the function of the same name; one formatter is built and then copied
    // into the three bands.
    const auto killText = valueTexts::killText();
    addFloat (layout, "killLow", 3, "DJ Kill Low", 0.0f, 1.0f, 0.0f, killText);
    addFloat (layout, "killMid", 3, "DJ Kill Mid", 0.0f, 1.0f, 0.0f, killText);
    addFloat (layout, "killHigh", 3, "DJ Kill High", 0.0f, 1.0f, 0.0f, killText);
}

// #145 to #163: parameters of versions 4 to 8, in the order they were introduced.
void addVersions4To8 (Layout& layout)
{
    addFloat (layout, "insideDist", 4, "Inside Out Distance", 0.0f, 1.0f,
              roundTripDefault (0.0f, 1.0f, 0.35f), insideDistText());
    // On by default, unlike the other switches in this block.
    addBool (layout, "insideFlip", 4, "Inside Out Flip", true);
    addFloat (layout, "hatduck", 5, "Hat Duck", 0.0f, 1.0f, 0.0f, percentOffText (kOffBelow));
    addFloat (layout, "deharsh", 5, "De-harsh", 0.0f, 1.0f, 0.0f, percentOffText (kOffBelow));
    addFloat (layout, "backwards", 5, "Backwards", 0.0f, 1.0f, 0.0f, percentOffText (kOffBelow));
    addFloat (layout, "basslock", 5, "Bass Lock Delay", 0.0f, 1.0f, 0.0f, basslockText());
    addBool (layout, "basslockFlip", 5, "Bass Lock Flip", false);
    addChoice (layout, "backGrid", 5, "Backwards Grid", { "1/8", "1/4" }, 1);
    addFloat (layout, "predrop", 6, "Pre-drop", 0.0f, 1.0f, 0.0f, percentOffText (kOffBelow));
    addBool (layout, "predropFlow", 6, "Pre-drop Flow Over", false);
    addFloat (layout, "deroom", 7, "De-room", 0.0f, 1.0f, 0.0f, percentOffText (kOffBelow));
    addChoice (layout, "deroomSize", 7, "De-room Room", { "Small", "Medium", "Big" }, 1);
    addBool (layout, "dropPush", 7, "Pre-drop Drop Push", false);
    // The default of 1 is fully wet, so a new instance reads "100%".
    addFloat (layout, "outMix", 7, "Output Mix", 0.0f, 1.0f, 1.0f, percentText());
    addBool (layout, "gainMatch", 7, "Gain Match", false);
    addFloat (layout, "highlight", 8, "Highlight", 0.0f, 1.0f, 0.0f, percentOffText (kOffBelow));
    addFloat (layout, "sectionlift", 8, "Section Lift", 0.0f, 1.0f, 0.0f, percentOffText (kOffBelow));
    addFloat (layout, "tuck", 8, "Tuck", 0.0f, 1.0f, 0.0f, percentOffText (kOffBelow));
    addFloat (layout, "contrast", 8, "Contrast", 0.0f, 1.0f, 0.0f, percentOffText (kOffBelow));
}

// #164 to #175.
void addPhraseMoves (Layout& layout)
{
    const auto signedPercentText = valueTexts::signedPercentText();

    for (int n = 1; n <= 3; ++n)
    {
        // The ID has to match what ParamCache::bind composes: n = 1 gives "mv1Target", "mv1Shape",
        // "mv1Bars" and "mv1Depth". A fourth move would also need a larger moveParams array.
        const juce::String id = "mv" + juce::String (n);
        const juce::String name = "Move " + juce::String (n);
        // The upper limit is a fixed 127 and does not follow the number of modules, so code that
        // uses the target as an index has to check its range.
        addInt (layout, id + "Target", 12, name + " Module", 0, 127, 0);
        addChoice (layout, id + "Shape", 12, name + " Shape",
                   { "Throw", "Build", "Swell", "Answer", "Pulse", "Last bar" }, 0);
        addChoice (layout, id + "Bars", 12, name + " Every",
                   { "1 bar", "2 bars", "4 bars", "8 bars", "16 bars" }, 2);
        // Depth is signed and starts at 0, shown as "0%".
        addFloat (layout, id + "Depth", 12, name + " Depth", -1.0f, 1.0f, 0.0f, signedPercentText);
    }
}

// #176 to #199: versions 13, 14, 11, 10, 9, 8, 7 and 4, in that order.
void addLaterParameters (Layout& layout)
{
    const auto offText = percentOffText (kOffBelow);

    addFloat (layout, "makeroom", 13, "Make Room", 0.0f, 1.0f, 0.0f, makeroomText());
    addBool (layout, "makeroomMid", 13, "Make Room Mid Only", false);
    addBool (layout, "mvFollow", 13, "Moves Follow The Part", false);
    addBool (layout, "keyAuto", 14, "Song Key Auto", true);
    // A scale factor, not an amount: 1 reads "100%" and the top of the range reads "150%". The two
    // faders that follow are in dB and rest at 0.
    addFloat (layout, "fnRhythm", 11, "Rhythm Fader", 0.0f, 1.5f, 1.0f, percentText());
    addFloat (layout, "fnSpace", 11, "Space Fader", -24.0f, 6.0f, 0.0f, faderDbText());
    addFloat (layout, "fnLows", 11, "Lows Fader", -6.0f, 6.0f, 0.0f, faderDbText());
    addFloat (layout, "choruslift", 10, "Chorus Lift", 0.0f, 1.0f, 0.0f, offText);
    addFloat (layout, "roomgate", 10, "Room Gate", 0.0f, 1.0f, 0.0f, offText);
    addFloat (layout, "lowroom", 10, "Low Room", 0.0f, 1.0f, 0.0f, offText);
    addFloat (layout, "openup", 10, "Open Up", 0.0f, 1.0f, 0.0f, offText);
    addChoice (layout, "chorusBars", 10, "Chorus Lift Bars", { "8 bars", "16 bars" }, 0);
    addBool (layout, "driveSqueeze", 10, "Dirty Compress First", false);
    addBool (layout, "pressLowPush", 10, "Press Low Push", false);
    addFloat (layout, "steadylead", 9, "Steady Lead", 0.0f, 1.0f, 0.0f, offText);
    addFloat (layout, "arcs", 9, "Arcs", 0.0f, 1.0f, 0.0f, offText);
    addFloat (layout, "gapduck", 9, "Gap Duck", 0.0f, 1.0f, 0.0f, offText);
    addFloat (layout, "depth", 9, "Depth", 0.0f, 1.0f, 0.0f, offText);
    addBool (layout, "keepPlace", 9, "Keep Place", false);
    addBool (layout, "backDark", 9, "Volume Back Darker", false);
    addChoice (layout, "sectionBars", 8, "Section Lift Bars", { "4 bars", "8 bars" }, 1);
    addFloat (layout, "outGain", 7, "Output Gain", -24.0f, 12.0f, 0.0f, faderDbText());
    addChoice (layout, "timeGrid", 4, "Time Machine Grid", eighthsOrSixteenths(), 1);
    addBool (layout, "widthBreathe", 4, "Width Breathe", false);
}

// #200 to #210.
void addDelayTimesAndKey (Layout& layout)
{
    // Shared by the nine delays, so the default indexes refer to this order: 2 is "1/8", 3 is
    // "1/8D" and 5 is "1/4".
    const juce::StringArray delayTimes { "1/16", "1/8T", "1/8", "1/8D", "1/4T", "1/4", "1/4D", "1/2" };
    addChoice (layout, "tapeechoTime", 3, "Tape Echo Time", delayTimes, 3);
    addChoice (layout, "stereodelayTime", 3, "Stereo Delay Time", delayTimes, 2);
    addChoice (layout, "pandelayTime", 3, "Pan Delay Time", delayTimes, 2);
    addChoice (layout, "pingpongTime", 3, "Ping-Pong Time", delayTimes, 5);
    addChoice (layout, "dubTime", 3, "Dub Time", delayTimes, 3);
    addChoice (layout, "politeTime", 3, "Polite Time", delayTimes, 5);
    addChoice (layout, "revechoTime", 3, "Reverse Echo Time", delayTimes, 5);
    addChoice (layout, "analogTime", 3, "Analog Time", delayTimes, 5);
    addChoice (layout, "rhythmTime", 3, "Rhythm Time", delayTimes, 5);
    addChoice (layout, "chopPattern", 3, "Chopper Pattern", { "1/16", "1/8", "Trance", "Offbeat", "Gallop" }, 2);

    juce::StringArray keys;
    const char* const roots[] { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    // Mode is the outer loop, so the 12 major keys take indexes 0 to 11 and the minor keys 12 to
    // 23. "A minor" is 12 + 9 = 21. Swapping the loops would change the meaning of a stored key.
    for (const char* mode : { " major", " minor" })
        for (const char* root : roots)
            keys.add (juce::String (root) + mode);
    addChoice (layout, "songKey", 3, "Song Key", keys, 0);
}

// #211 to #324.
void addStripsAndMixes (Layout& layout)
{
    // Walks the same key table as ParamCache::bind. Adding or moving a key shifts the position of
    // the parameters after it.
    for (const char* key : kStripModules)
    {
        const juce::String k (key);
        addFloat (layout, k + "Hp", 3, k + " Echo HP", 0.0f, 1.0f, 0.0f, echoHpText());
        addFloat (layout, k + "Lp", 3, k + " Echo LP", 0.0f, 1.0f, 0.0f, echoLpText());
        addFloat (layout, k + "Duck", 3, k + " Duck", 0.0f, 1.0f, 0.0f, percentOffText (kOffBelow));
    }

    for (const char* key : kMixModules)
    {
        const juce::String k (key);
        // Raises the first letter of the key for display: a key "pump" would give the name "Pump
        // Mix" and the ID "pumpMix".
        const auto name = k.substring (0, 1).toUpperCase() + k.substring (1) + " Mix";
        // Starts at 1, so a module's mix is full until it is turned down.
        addFloat (layout, k + "Mix", 2, name, 0.0f, 1.0f, 1.0f, percentText());
    }
}
} // namespace

juce::String dbText (float value, int)
{
    // The limit sits just above -30, so a floor that comes back from the 0..1 scale with a small
    // rounding error still reads "-inf dB".
    if (value <= -29.9999f)
        return "-inf dB";

    return juce::String (value > 0.0f ? "+" : "") + fixed ((double) value, 1) + " dB";
}

// Finds the float closest to the nominal default whose 0..1 form survives a trip to the real value
// and back unchanged. Otherwise a host that stores the 0..1 form could see the default shift by a
// last bit.
float roundTripDefault (float start, float end, float nominalDefault)
{
    const float span = end - start;

    const auto passes = [start, span] (float x)
    {
        // The 0..1 form is the reference. For -1..1 and x = 0 it is 0.5, which maps back to
        // exactly 0, so that default is kept as it is.
        const float t = (x - start) / span;
        // Compilers may fuse start + t * span into one rounding or leave it as two, and the
        // results can differ in the last bit. Both forms are tried, so the default holds on either
        // kind of build.
        const float a = std::fma (t, span, start);
        // volatile forces the product to be stored, which keeps the compiler from fusing it with
        // the add below.
        volatile float product = t * span; // rounded to single precision before the add
        const float b = product + start;
        return (a - start) / span == t && (b - start) / span == t;
    };

    if (passes (nominalDefault))
        return nominalDefault;

    float up = nominalDefault;
    float down = nominalDefault;

    for (int attempt = 0; attempt < 256; ++attempt)
    {
        // Steps to the next representable float, one up and one down per pass, so the first hit is
        // among the nearest candidates and a tie goes upward. Aiming at end and start keeps both
        // walks inside the range.
        up = std::nextafter (up, end);
        if (passes (up))
            return up;

        down = std::nextafter (down, start);
        if (passes (down))
            return down;
    }

    // After 256 steps each way the nominal value is accepted, even though it does not round-trip.
    return nominalDefault;
}

// Each call appends to the layout, so moving one renumbers the parameters behind it, which matters
// to hosts that address them by position. IDs must be unique across all blocks.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    Layout layout;

    addMainControls (layout);

    for (const auto& a : kAmountsV2)
        addAmountV2 (layout, a.id, a.name);

    // The options sit between the amount tables because positions follow the order of introduction
    // here, not the grouping by module.
    addVersion2Options (layout);

    for (const auto& a : kAmountsV3First)
        addAmountV3 (layout, a.id, a.name);

    addVersion3Options (layout);

    for (const auto& a : kAmountsV3Second)
        addAmountV3 (layout, a.id, a.name);

    addBandKills (layout);

    for (const auto& a : kAmountsV4)
        addAmountV4 (layout, a.id, a.name);

    addVersions4To8 (layout);
    addPhraseMoves (layout);
    addLaterParameters (layout);
    addDelayTimesAndKey (layout);
    addStripsAndMixes (layout);

    return layout;
}
} // namespace vt
