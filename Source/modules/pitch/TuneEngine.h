#pragma once

#include "modules/pitch/PitchTools.h"
#include "modules/pitch/StretchVoice.h"

namespace vt
{
/** A pitch-correcting voice on its own pitch tracker. The hard-tune instance pulls the voice to
    the nearest note of the key; the harmony instance adds a second voice a diatonic third above
    the nearest note of the key.

    The note a voice is taken to sing changes only when the voice has clearly moved to another:
    beyond the midpoint between two notes of the key by kNoteHysteresis. A held note whose
    vibrato swings across a midpoint keeps one note (and one harmony interval); a voice that
    sits nearer one note tunes as it would without. */
class TuneEngine : public OneVoiceEngine
{
public:
    /** How far past the midpoint between two notes the voice must go to change note, in
        semitones. */
    static constexpr double kNoteHysteresis = 0.3;

    explicit TuneEngine (bool harmonyVoice = false) noexcept : harmony (harmonyVoice) {}

    void prepare (double sampleRate, int maxBlock);

    /** Forgets the voice: stretcher, the tracker's ring and pitch, the wet level, the shift and the
        note. */
    void reset() noexcept;

    /** In place on numCh channels of n samples. amount 0..1; tune adds semitones to the shift;
        key 0..23 (0-11 major, 12-23 minor). The voice is read from `source` (the stage's dry
        copy, numCh channels) when given, else from the channels themselves. */
    void process (float* const* ch, int numCh, int n, double amount, double tune, int key,
                  const float* const* source = nullptr) noexcept;

    bool isHarmony() const noexcept { return harmony; }
    double currentShift() const noexcept { return shift; }
    const PitchTracker& pitchTracker() const noexcept { return tracker; }

    /** The note of the key the voice is taken to sing (MIDI note; -1 before one was heard). */
    int heldNote() const noexcept { return held.note; }

private:
    KeyNote noteFor (double sung, int key) noexcept;

    bool harmony;
    PitchTracker tracker;
    double shift = 0.0;
    KeyNote held { -1, 0, 0 };
    int heldKey = -1;
};

/** The harmony instance of the tune engine ("third"). */
class HarmonyEngine : public TuneEngine
{
public:
    HarmonyEngine() noexcept : TuneEngine (true) {}

    void prepare (double sampleRate, int maxBlock) { TuneEngine::prepare (sampleRate, maxBlock); }
};
} // namespace vt
