#pragma once

// What the window tests share: the message loop run until something has happened, and a
// desktop window holding the plug-in window as a host's would.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <functional>

namespace vt::test
{
/** The X requests this process made on windows that no longer exist (QuietXErrors.cpp). */
int badWindowErrors() noexcept;

inline bool runUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    return done();
}

struct EditorWindow final : juce::DocumentWindow
{
    explicit EditorWindow (VantrelProcessor& p)
        : juce::DocumentWindow ("Vantrel", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        editor = dynamic_cast<VantrelEditor*> (p.createEditor());
        setContentNonOwned (editor, true);
        setVisible (true);
    }

    ~EditorWindow() override
    {
        clearContentComponent();
        delete editor;
    }

    VantrelEditor* editor = nullptr;
};
} // namespace vt::test
