#pragma once

#include "modules/pitch/StretchVoice.h"

#include <array>
#include <utility>
#include <vector>

namespace vt
{
/** Shifts the voice up by up to 2 semitones and its formants up by up to 6, crossfaded with the
    track ("cute"). */
class CuteEngine : public OneVoiceEngine
{
public:
    void prepare (double sampleRate, int maxBlock);
    void reset() noexcept;

    /** In place on numCh channels; the voice is read from `source` (the stage's dry copy) when
        given, else from the channels. */
    void process (float* const* ch, int numCh, int n, double amount, double tune,
                  const float* const* source = nullptr) noexcept;
};

/** Adds a harmony voice a fifth above, or a fourth below with `down` ("fifth"). The voice is
    shifted from the track's mid and added to both sides. */
class FifthEngine : public OneVoiceEngine
{
public:
    void prepare (double sampleRate, int maxBlock);
    void reset() noexcept;

    void process (float* const* ch, int numCh, int n, double amount, double tune, bool down,
                  const float* const* source = nullptr) noexcept;
};

/** A voice doubler: one to three slightly detuned, drifting, formant-shifted mono voices, each
    read through its own short modulated delay and placed left, right or centre ("twin"). */
class TwinEngine
{
public:
    static constexpr std::array<double, 3> kOff { 0.04, -0.07, 0.1 };  // fixed detune, semitones
    static constexpr std::array<double, 3> kRate { 0.23, 0.29, 0.19 }; // drift rate, Hz
    static constexpr std::array<double, 3> kPh { 0.0, 2.1, 4.0 };      // drift phase, radians
    static constexpr std::array<double, 3> kForm { 0.0, 0.6, -0.8 };   // formant offset, semitones

    struct Voice
    {
        PitchShifter stretcher;
        double level = 0.0;
        // Samples since the stretcher's output carries the voice (-1: not yet). The level rises
        // once the delay's read point, up to 35 ms behind, has passed the first of them.
        int sounding = -1;
    };

    /** What it holds only while its ride is in the set (modules/Storage.h): the voices'
        stretcher cores, their outputs and the mono input (the scratches), and their delays. */
    struct Storage : StretcherStorage<3, 4>
    {
        std::array<std::vector<float>, 3> ring;
        void prepare (double sampleRate, int maxBlock);
    };

    void prepare (double sampleRate, int maxBlock);
    /** The host's largest call, for stretchers that run on a worker (0: they do not); at the
        next prepare. */
    void setHostBlock (int samples) noexcept { hostBlock = samples; }
    void attach (PitchWorker& worker);

    Held<Storage>& storage() noexcept { return held; }
    bool resting() const noexcept { return ! std::exchange (called, false) || mix <= 0.0; }
    void completeStorage (Storage& s) const { s.makeCores (setups()); }
    void returnStorage() noexcept { held->takeBack (shifters(), worker); }

    /** Starts the voices, the delays and the drift afresh. */
    void reset() noexcept;

    /** amount: the "twin" control; character -1 (deeper) .. 1 (lighter); voices 2..4, the
        number heard with the dry voice included. */
    void process (float* const* ch, int numCh, int n, double amount, double character, double tune, int voices,
                  const float* const* source = nullptr) noexcept;

    double wetLevel() const noexcept { return mix; }
    /** Faded out at amount 0: the stretchers rest until the amount comes back. */
    bool isResting() const noexcept { return voice[0].stretcher.isResting(); }
    const PitchShifter& shifter (int v) const noexcept { return voice[(size_t) v].stretcher; }
    double voiceLevel (int v) const noexcept { return voice[(size_t) v].level; }
    double driftTime() const noexcept { return time; }

private:
    double readRing (int v, int position, double delaySamples) const noexcept;
    void fadedOut() noexcept;
    bool ready() noexcept;
    std::array<PitchShifter*, 3> shifters() noexcept
    {
        return { &voice[0].stretcher, &voice[1].stretcher, &voice[2].stretcher };
    }
    std::array<PitchShifter::Setup, 3> setups() const noexcept
    {
        const auto s = stretcherSetup (1, sampleRate, hostBlock);
        return { s, s, s };
    }

    std::array<Voice, 3> voice;
    Held<Storage> held;
    PitchWorker* worker = nullptr;
    mutable bool called = false; // since the hand-over last asked whether it rests
    double sampleRate = 48000.0;
    double time = 0.0;
    double mix = 0.0;
    double mixCoef = 0.0;
    int ringPos = 0;
    int hostBlock = 0;
    bool silent = true; // faded out: the rings hold silence
};
} // namespace vt
