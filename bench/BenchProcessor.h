#pragma once

// What the benchmarks that run the whole processor share.

#include "processor/PluginProcessor.h"

#include <cstdlib>
#include <memory>

namespace vt::bench
{
/** A transport that says the host plays. */
struct PlayingHead : juce::AudioPlayHead
{
    PositionInfo info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }
};

/** A processor on a user folder of its own that holds nothing. */
inline std::unique_ptr<VantrelProcessor> makeProcessor()
{
    static const auto userDir = [] {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantrel-bench-user");
        dir.deleteRecursively();
        ::setenv ("VANTREL_USER_DIR", dir.getFullPathName().toRawUTF8(), 1);
        return dir;
    }();
    juce::ignoreUnused (userDir);
    return std::make_unique<VantrelProcessor> (vt::kPlainBuild);
}

inline void setParam (VantrelProcessor& p, const char* id, float realValue)
{
    if (auto* param = p.getParameterState().getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (realValue));
}
} // namespace vt::bench
