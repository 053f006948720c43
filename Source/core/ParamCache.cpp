/*
 * Looks parameters up by text ID and keeps pointers to their raw atomic values, so that a later
 * read is a single load. bind fills the amount, phrase move, strip and mix tables and then the
 * single pointers; bindGroups compares pointers against the amount table to find the rhythm slots,
 * so it has to run after bind. The atomics belong to the AudioProcessorValueTreeState, so the
 * cache must not be read once that state is gone. An ID the state does not know leaves a null
 * pointer, which valueOf would dereference unchecked.
 */
#include "core/ParamCache.h"

namespace vt
{
// bind and forEachPointer both walk this list, so a new single member that gets no row here stays
// null after bind and is skipped by the visitor.
const std::array<ParamCache::Single, 83>& ParamCache::singles()
{
    // The count is part of the type here and in the header, so a new row means raising 83 in both.
    // Too many rows fail to compile; too few leave zeroed rows whose null member pointer bind
    // would then use. The IDs equal the member names except for autoRide, because its ID "auto" is
    // a C++ keyword.
    static const std::array<Single, 83> table { {
    { &ParamCache::fifthDown, "fifthDown" },
    { &ParamCache::slapTime, "slapTime" },
    { &ParamCache::haasLeft, "haasLeft" },
    { &ParamCache::followDown, "followDown" },
    { &ParamCache::wobbleRate, "wobbleRate" },
    { &ParamCache::clipHard, "clipHard" },
    { &ParamCache::granaryFreeze, "granaryFreeze" },
    { &ParamCache::sputnikRate, "sputnikRate" },
    { &ParamCache::limpGrid, "limpGrid" },
    { &ParamCache::combNote, "combNote" },
    { &ParamCache::autopanRate, "autopanRate" },
    { &ParamCache::escalatorDown, "escalatorDown" },
    { &ParamCache::swingGrid, "swingGrid" },
    { &ParamCache::tapeechoTime, "tapeechoTime" },
    { &ParamCache::stereodelayTime, "stereodelayTime" },
    { &ParamCache::pandelayTime, "pandelayTime" },
    { &ParamCache::pingpongTime, "pingpongTime" },
    { &ParamCache::dubTime, "dubTime" },
    { &ParamCache::politeTime, "politeTime" },
    { &ParamCache::revechoTime, "revechoTime" },
    { &ParamCache::analogTime, "analogTime" },
    { &ParamCache::rhythmTime, "rhythmTime" },
    { &ParamCache::killLow, "killLow" },
    { &ParamCache::killMid, "killMid" },
    { &ParamCache::killHigh, "killHigh" },
    { &ParamCache::chopPattern, "chopPattern" },
    { &ParamCache::songKey, "songKey" },
    { &ParamCache::sectionBars, "sectionBars" },
    { &ParamCache::keyAuto, "keyAuto" },
    { &ParamCache::makeroomMid, "makeroomMid" },
    { &ParamCache::mvFollow, "mvFollow" },
    { &ParamCache::chorusBars, "chorusBars" },
    { &ParamCache::driveSqueeze, "driveSqueeze" },
    { &ParamCache::pressLowPush, "pressLowPush" },
    { &ParamCache::keepPlace, "keepPlace" },
    { &ParamCache::backDark, "backDark" },
    { &ParamCache::dropPush, "dropPush" },
    { &ParamCache::outMix, "outMix" },
    { &ParamCache::gainMatch, "gainMatch" },
    { &ParamCache::outGain, "outGain" },
    { &ParamCache::deroomSize, "deroomSize" },
    { &ParamCache::predropFlow, "predropFlow" },
    { &ParamCache::basslockFlip, "basslockFlip" },
    { &ParamCache::backGrid, "backGrid" },
    { &ParamCache::insideDist, "insideDist" },
    { &ParamCache::insideFlip, "insideFlip" },
    { &ParamCache::timeGrid, "timeGrid" },
    { &ParamCache::widthBreathe, "widthBreathe" },
    { &ParamCache::twin, "twin" },
    { &ParamCache::twinChar, "twinChar" },
    { &ParamCache::twinVoices, "twinVoices" },
    { &ParamCache::sweepRate, "sweepRate" },
    { &ParamCache::reverseRate, "reverseRate" },
    { &ParamCache::subOctave, "subOctave" },
    { &ParamCache::phaserRate, "phaserRate" },
    { &ParamCache::pumpRate, "pumpRate" },
    { &ParamCache::drive, "drive" },
    { &ParamCache::driveType, "driveType" },
    { &ParamCache::driveTone, "driveTone" },
    { &ParamCache::driveMix, "driveMix" },
    { &ParamCache::stutter, "stutter" },
    { &ParamCache::stutterRate, "stutterRate" },
    { &ParamCache::stutterShape, "stutterShape" },
    { &ParamCache::stutterLength, "stutterLength" },
    { &ParamCache::trem, "trem" },
    { &ParamCache::tremRate, "tremRate" },
    { &ParamCache::tremShape, "tremShape" },
    { &ParamCache::tremStereo, "tremStereo" },
    { &ParamCache::filterMod, "filterMod" },
    { &ParamCache::filterModRate, "filterModRate" },
    { &ParamCache::filterModShape, "filterModShape" },
    { &ParamCache::bend, "bend" },
    { &ParamCache::bendRange, "bendRange" },
    { &ParamCache::lowpass, "lowpass" },
    { &ParamCache::highpass, "highpass" },
    { &ParamCache::filterRes, "filterRes" },
    { &ParamCache::pan, "pan" },
    { &ParamCache::width, "width" },
    { &ParamCache::widthLow, "widthLow" },
    { &ParamCache::ride, "ride" },
    { &ParamCache::autoRide, "auto" },
    { &ParamCache::autoRange, "autoRange" },
    { &ParamCache::autoSpeed, "autoSpeed" },
    } };
    return table;
}

void ParamCache::bind (juce::AudioProcessorValueTreeState& state)
{
    // Returning ParamPtr adds const, so holders of the cache can read a value but not store one.
    const auto ptr = [&state] (const juce::String& id) -> ParamPtr { return state.getRawParameterValue (id); };

    // Slot i has to stay in step with kOneKnobKeys[i], because bindGroups records these positions
    // as indexes.
    for (size_t i = 0; i < moduleParams.size(); ++i)
        moduleParams[i] = ptr (kOneKnobKeys[i]);

    for (size_t n = 0; n < moveParams.size(); ++n)
    {
        // Slots count from 0 but the IDs from 1: n = 0 binds "mv1Target" to "mv1Depth", as
        // addPhraseMoves names them.
        const auto mv = "mv" + juce::String ((int) n + 1);
        moveParams[n] = { ptr (mv + "Target"), ptr (mv + "Shape"), ptr (mv + "Bars"), ptr (mv + "Depth") };
    }

    for (size_t i = 0; i < stripParams.size(); ++i)
    {
        // The suffixes have to match those that addStripsAndMixes appends to the same keys.
        const juce::String key (kStripModules[i]);
        stripParams[i] = { ptr (key + "Hp"), ptr (key + "Lp"), ptr (key + "Duck") };
    }

    for (size_t i = 0; i < mixParams.size(); ++i)
        mixParams[i] = ptr (juce::String (kMixModules[i]) + "Mix");

    for (const auto& s : singles())
        this->*(s.member) = ptr (s.id);
}

void ParamCache::bindGroups (juce::AudioProcessorValueTreeState& state)
{
    // Emptying the array first keeps a second call from adding the same indexes twice.
    rhythmGroup.clearQuick();
    for (const char* key : kRhythmKeys)
    {
        const ParamPtr p = state.getRawParameterValue (key);
        // Without this skip, a missing key would compare equal to any null slot in moduleParams
        // and pull that slot into the group.
        if (p == nullptr)
            continue;
        // Matching by pointer turns a key into its slot number. If bind has not run, the slots are
        // all null and the group stays empty.
        for (size_t i = 0; i < moduleParams.size(); ++i)
            if (moduleParams[i] == p)
                rhythmGroup.add ((int32_t) i);
    }

    fnRhythm = state.getRawParameterValue ("fnRhythm");
    fnSpace = state.getRawParameterValue ("fnSpace");
    fnLows = state.getRawParameterValue ("fnLows");
}
} // namespace vt
