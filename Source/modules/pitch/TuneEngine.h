#pragma once

#include "modules/pitch/PitchTools.h"
#include "modules/pitch/StretchVoice.h"

namespace vt
{
/** A pitch-correcting voice on its own pitch tracker. The hard-tune instance pulls the voice to
    the nearest note of the key; the harmony instance adds a second voice a diatonic third above
    the nearest note of the key. */
class TuneEngine
{
public:
    explicit TuneEngine (bool harmonyVoice = false) noexcept : harmony (harmonyVoice) {}

    void prepare (double sampleRate, int maxBlock);

    /** Forgets the voice: stretcher, the tracker's ring and pitch, the wet level and the shift. */
    void reset() noexcept;

    /** In place on numCh channels of n samples. amount 0..1; tune adds semitones to the shift;
        key 0..23 (0-11 major, 12-23 minor). The voice is read from `source` (the stage's dry
        copy, numCh channels) when given, else from the channels themselves. */
    void process (float* const* ch, int numCh, int n, double amount, double tune, int key,
                  const float* const* source = nullptr) noexcept;

    bool isHarmony() const noexcept { return harmony; }
    double currentShift() const noexcept { return shift; }
    double wetLevel() const noexcept { return voice.mix; }
    const PitchTracker& pitchTracker() const noexcept { return tracker; }

private:
    bool harmony;
    PitchTracker tracker;
    StereoVoice voice; // the harmony instance shifts the mid alone: it adds a voice
    double shift = 0.0;
};

/** The harmony instance of the tune engine ("third"). */
class HarmonyEngine : public TuneEngine
{
public:
    HarmonyEngine() noexcept : TuneEngine (true) {}

    void prepare (double sampleRate, int maxBlock) { TuneEngine::prepare (sampleRate, maxBlock); }
};
} // namespace vt
