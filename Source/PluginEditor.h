/*
 * Declares a resizable editor window whose one label covers its whole area.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

class VantrelProcessor;

/** The plug-in window. */
class VantrelEditor : public juce::AudioProcessorEditor
{
public:
    explicit VantrelEditor (VantrelProcessor&);
    ~VantrelEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    /* Held by reference, so the processor has to outlive the editor. */
    VantrelProcessor& processor;
    juce::Label title;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VantrelEditor)
};
