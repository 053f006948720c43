#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace vt
{
/** How the Standalone picks its audio device, and what it says when it has none. Most Linux
    music set-ups play through a JACK server (or PipeWire's JACK): while one runs, the Standalone
    starts on JACK rather than on a sound card the server holds. Message thread only. */
struct StandaloneAudio
{
    /** The framework's saved device set-up for JACK's default ports when a JACK server runs
        (asked without starting one), else null. The Standalone starts with it when it has no
        set-up saved yet. */
    static std::unique_ptr<juce::XmlElement> jackSetup();

    /** After the window has opened what it could: when no device is open, opens JACK's default
        ports when a JACK server runs, else tries the default device of every device type that
        lists one. Returns nothing when a device is open, else one line that says why none is. */
    static juce::String openOrExplain (juce::AudioDeviceManager&);

    /** The line shown while no device is open after the start (a device given up in the
        settings, or gone). */
    static constexpr const char* kNoneOpenText = "No audio device is open: choose one in Options, Audio/MIDI Settings.";
};
} // namespace vt
