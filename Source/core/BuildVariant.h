#pragma once

namespace vt
{
/** Everything in the code that differs between the two products. The packaging differences
    (bundle names, plug-in codes, LV2 URIs, the Audio Unit factory alias) stand in the product
    table of the top-level CMakeLists.txt. */
struct BuildVariant
{
    /** The plug-in's name, also the Audio Unit view description. */
    const char* name;

    /** The MIDI-controlled build: shows MIDI learn in the page, reports "midiVersion", and feeds
        the side chain into a silent main input instead of using it as a key. */
    bool midi;

    /** Whether the "Side Chain" bus is active when the host first creates the instance. */
    bool sideChainActiveByDefault;

    /** What the page placeholder "__VT_MIDI__" becomes. */
    const char* pageMidiFlag;
};

inline constexpr BuildVariant kPlainBuild { "Vantrel", false, false, "0" };
inline constexpr BuildVariant kMidiBuild { "Vantrel MIDI", true, true, "1" };
} // namespace vt
