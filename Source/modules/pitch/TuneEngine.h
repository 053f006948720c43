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
class TuneEngine
{
public:
    /** How far past the midpoint between two notes the voice must go to change note, in
        semitones. */
    static constexpr double kNoteHysteresis = 0.3;

    explicit TuneEngine (bool harmonyVoice = false) noexcept : harmony (harmonyVoice) {}

    void prepare (double sampleRate, int maxBlock);
    /** The host's largest call, for a stretcher that runs on a worker (0: it does not); at the
        next prepare. */
    void setHostBlock (int samples) noexcept { hostBlock = samples; }
    void attach (PitchWorker& worker) { voice.attach (worker); }

    /** Its stretcher's core and scratches, held only while its ride is in the set
        (modules/Storage.h); the engine makes them off the render thread with completeStorage. */
    using Storage = StereoVoice::Storage;
    Held<Storage>& storage() noexcept { return voice.held; }
    bool resting() const noexcept { return voice.resting(); }
    void completeStorage (Storage& s) const { voice.completeStorage (s); }
    void returnStorage() noexcept { voice.returnStorage(); }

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
    double wetLevel() const noexcept { return voice.mix; }
    /** Faded out at amount 0: the stretcher rests until the amount comes back. */
    bool isResting() const noexcept { return voice.stretcher.isResting(); }
    const PitchShifter& shifter() const noexcept { return voice.stretcher; }
    const PitchTracker& pitchTracker() const noexcept { return tracker; }

    /** The note of the key the voice is taken to sing (MIDI note; -1 before one was heard). */
    int heldNote() const noexcept { return held.note; }

private:
    KeyNote noteFor (double sung, int key) noexcept;

    bool harmony;
    PitchTracker tracker;
    StereoVoice voice; // the harmony instance shifts the mid alone: it adds a voice
    double shift = 0.0;
    KeyNote held { -1, 0, 0 };
    int heldKey = -1;
    int hostBlock = 0;
};

/** The harmony instance of the tune engine ("third"). */
class HarmonyEngine : public TuneEngine
{
public:
    HarmonyEngine() noexcept : TuneEngine (true) {}

    void prepare (double sampleRate, int maxBlock) { TuneEngine::prepare (sampleRate, maxBlock); }
};
} // namespace vt
