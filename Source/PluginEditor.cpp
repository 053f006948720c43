/*
 * Fills the plug-in window with a single centred label, the build's name and version, on a dark
 * background, and opens it at the size stored in the parameter state.
 */
#include "PluginEditor.h"

#include "PluginProcessor.h"

VantrelEditor::VantrelEditor (VantrelProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    title.setText (juce::String (p.getVariant().name) + " " + VANTREL_VERSION_TEXT,
                   juce::dontSendNotification);
    title.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (title);

    const auto& root = processor.getParameterState().state;
    setResizable (true, true);
    // A state without editorW or editorH opens at 1000 by 700.
    setSize ((int) root.getProperty ("editorW", 1000), (int) root.getProperty ("editorH", 700));
}

VantrelEditor::~VantrelEditor() = default;

void VantrelEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15171c));
}

void VantrelEditor::resized()
{
    title.setBounds (getLocalBounds());
}
