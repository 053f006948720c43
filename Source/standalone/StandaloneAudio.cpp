#include "StandaloneAudio.h"

#include <algorithm>
#include <vector>

namespace vt
{
namespace
{
struct DefaultDevices
{
    juce::String input, output;
};

/** The default devices a device type lists after a scan; empty when it lists none. */
DefaultDevices defaultsOf (juce::AudioIODeviceType& type)
{
    type.scanForDevices();
    const auto outputs = type.getDeviceNames (false);
    const auto inputs = type.getDeviceNames (true);
    return { inputs[juce::jmax (0, type.getDefaultDeviceIndex (true))],
             outputs[juce::jmax (0, type.getDefaultDeviceIndex (false))] };
}
} // namespace

std::unique_ptr<juce::XmlElement> StandaloneAudio::jackSetup()
{
    // The JACK device type lists the server's clients; it never starts a server to do so.
    std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    if (jack == nullptr)
        return nullptr;

    const auto ports = defaultsOf (*jack);
    if (ports.output.isEmpty())
        return nullptr;

    auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    setup->setAttribute ("deviceType", jack->getTypeName());
    setup->setAttribute ("audioOutputDeviceName", ports.output);
    setup->setAttribute ("audioInputDeviceName", ports.input);
    return setup;
}

juce::String StandaloneAudio::openOrExplain (juce::AudioDeviceManager& devices)
{
    if (devices.getCurrentAudioDevice() != nullptr)
        return {};

    // JACK first while a server runs, then the first other device type that lists a device.
    std::vector<juce::AudioIODeviceType*> types (devices.getAvailableDeviceTypes().begin(),
                                                 devices.getAvailableDeviceTypes().end());
    std::stable_partition (types.begin(), types.end(), [] (auto* type) { return type->getTypeName() == "JACK"; });

    for (auto* type : types)
    {
        const auto ports = defaultsOf (*type);
        if (ports.output.isEmpty())
            continue;

        if (devices.getCurrentAudioDeviceType() != type->getTypeName())
            devices.setCurrentAudioDeviceType (type->getTypeName(), true);
        if (devices.getCurrentAudioDevice() != nullptr)
            return {};

        auto setup = devices.getAudioDeviceSetup();
        setup.outputDeviceName = ports.output;
        setup.inputDeviceName = ports.input;
        const auto error = devices.setAudioDeviceSetup (setup, true);
        if (devices.getCurrentAudioDevice() != nullptr)
            return {};

        return "No audio device: " + type->getTypeName() + " could not open \"" + ports.output + "\""
            + (error.isNotEmpty() ? " (" + error.trim() + ")." : ".");
    }

    return "No audio device: there is no sound card, and no JACK server runs.";
}
} // namespace vt
