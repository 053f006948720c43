#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace vthost
{
/** Renders a track through a VST3 bundle with the calls Ardour 7.3 makes, straight on the
    plug-in's interfaces rather than through JUCE's hosting (which reads the buses again after
    each change and so never does what Ardour does).

    Ardour reads the buses' channel counts once, when it makes the plug-in; activates every bus
    and sets stereo arrangements; then, for the track, activates the main buses, switches the
    unused side chain off and sets the main input to the track's width (mono for a mono track)
    with an empty side-chain arrangement, and from then on passes each bus's buffers in the
    channel count it read first: a mono track arrives as two channels, the first carrying the
    track and the second silence. The output is the main output bus, two channels.

    False, with `error`, when the bundle cannot be loaded or refuses a call Ardour relies on. */
bool renderAsArdour (const juce::File& bundle, const juce::AudioBuffer<float>& track, double rate, int block,
                     juce::AudioBuffer<float>& output, juce::String& error);
} // namespace vthost
