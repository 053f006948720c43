#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

namespace vt
{
struct PitchShifterDelays;

/** The pitch shifter under the pitch and voice engines: one or two channels, n samples in and
    n samples out per channel on every call, always latency() samples late.

    It runs Rubber Band's R3 engine with its short window in real-time mode. Rubber Band pitch
    shifts by stretching and resampling, so its own delay moves with the transposition (from
    about 48 ms at no shift to about 115 ms at +19 semitones, at 48 kHz) and drifts with the
    history of changes. This class holds the delay fixed: it knows the engine's delay at every
    transposition (measured, see PitchShifter.cpp) and steers the engine's time ratio by at most
    a few percent until the output sits exactly latency() samples behind the input, so a dry path
    delayed by latency() lines up with the shifted sound at any setting.

    configure() allocates everything. reset(), the setters and process() never allocate, lock,
    start threads or make system calls; they may run on the render thread. */
class PitchShifter
{
public:
    /** The transposition range the delay is held over (-19 to +19 semitones); factors outside it
        are clamped. */
    static constexpr float kMinFactor = 0.33371f;
    static constexpr float kMaxFactor = 2.99662f;

    PitchShifter();
    ~PitchShifter();
    PitchShifter (PitchShifter&&) noexcept;
    PitchShifter& operator= (PitchShifter&&) noexcept;
    PitchShifter (const PitchShifter&) = delete;
    PitchShifter& operator= (const PitchShifter&) = delete;

    /** Builds the stretcher for 1 or 2 channels. blockSamples is the analysis block the caller
        works with; the reported latency is never below it. Rubber Band chooses its own hop, so
        intervalSamples is only checked for sense. Call it again to change any of these; with the
        same channel count and sample rate it keeps the engine it has and costs little. */
    void configure (int numChannels, double sampleRate, int blockSamples, int intervalSamples);
    bool isConfigured() const noexcept { return stretcher != nullptr; }

    /** Forgets all audio: the next output is silence until input has come through. Keeps the
        transposition and formant settings. */
    void reset() noexcept;

    /** Transposition as a frequency factor (2 = an octave up), taken as it is: no limit on how far
        the tonal part may move. Not-a-number and factors <= 0 are ignored. */
    void setTransposeFactor (float factor) noexcept;

    /** Formant factor: how far the spectral envelope moves (2 = an octave up). With compensatePitch
        the factor is relative to the input, so factor 1 keeps the formants where they were while
        the pitch moves; without it the envelope first moves with the pitch and then by the factor,
        so factor 1 is a plain shift. */
    void setFormantFactor (float factor, bool compensatePitch = false) noexcept;

    /** Reads numSamples samples from each of the configured channels of input and writes as many
        to each channel of output. input and output may be the same buffers. Non-finite input
        samples are taken as silence.

        Silence costs nothing: once the input has been silent (below kSilence) for twice the
        latency and the output due is silent too, calls that bring silence give silence without
        running the engine. Its stream then simply pauses, holding only silence, and goes on where
        it stopped when sound comes back, so the delay stays exactly latency(). */
    void process (const float* const* input, float* const* output, int numSamples) noexcept;

    /** Input and output below this level (-120 dBFS) count as silence. */
    static constexpr float kSilence = 1.0e-6f;

    /** Diagnostics: input samples the engine was spared since the last reset. */
    std::int64_t skippedSamples() const noexcept { return skipped; }

    /** Samples from input to output, the same for every setting; 0 before configure(). */
    int latency() const noexcept { return latencySamples; }
    int numChannels() const noexcept { return channels; }

    /** Diagnostics: output samples that were due but not yet made (written as silence) since the
        last reset; and how many made samples wait to be sent. */
    std::int64_t underrunSamples() const noexcept { return underruns; }
    int bufferedSamples() const noexcept;

    /** For measuring the engine itself: with the delay lock off the time ratio stays at 1 and the
        delay follows Rubber Band's own. engineLag() is the smoothed distance, in samples, by
        which Rubber Band's output trails its input, taken at the sample that completes each of
        its hops. */
    void setDelayLock (bool on) noexcept;
    double engineLag() const noexcept { return hopLag; }

private:
    void warmUp();
    void prime() noexcept;
    int samplesToNextHop() const noexcept;
    void feedEngine() noexcept;
    void drainEngine() noexcept;
    void measureHop (std::int64_t hopAt) noexcept;
    void steerDelay (double hop) noexcept;
    void guardUnderrun() noexcept;
    void setRatio (double ratio) noexcept;
    void emit (float* const* output, int offset, int count) noexcept;
    bool canSkip (const float* const* input, int numSamples) const noexcept;
    void applyPitch() noexcept;
    void applyFormant() noexcept;
    double engineDelayAt (double semitones) const noexcept;

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    int channels = 0;
    double sampleRate = 48000.0;
    int latencySamples = 0;

    // Input waits here until a whole feed is ready, so Rubber Band always sees the same chunking
    // whatever sizes the caller uses.
    std::vector<std::vector<float>> pending;
    int pendingCount = 0;

    // Rubber Band's output, indexed by its position in the output stream.
    std::vector<std::vector<float>> ring;
    std::vector<std::vector<float>> scratch;
    std::uint64_t ringMask = 0;
    std::int64_t fed = 0;       // input samples given to the engine since reset
    std::int64_t produced = 0;  // output samples kept from the engine since reset
    std::int64_t emitted = 0;   // output samples handed to the caller since reset
    std::int64_t discardLeft = 0;
    std::int64_t underruns = 0;
    std::int64_t quietRun = 0; // input samples below kSilence in a row, up to now
    std::int64_t skipped = 0;
    bool warming = false;

    float factor = 1.0f;
    float appliedFactor = 1.0f;
    double semitones = 0.0; // of the applied factor
    std::int64_t pitchAppliedAt = 0;
    float formantFactor = 1.0f;
    bool formantCompensate = false;
    int appliedFormantMode = -1;
    double appliedFormantScale = -1.0;

    // Delay lock: the engine's lag at its hops, and the loop that holds it where the table says.
    const PitchShifterDelays* delayTable = nullptr;
    double delayTableScale = 1.0;
    double hopLag = 0.0;
    std::int64_t hopsMeasured = 0;
    std::int64_t lastHopAt = 0;
    std::int64_t lockFrom = 0;
    double lockGain = 0.0, lockIntegralGain = 0.0, lockIntegral = 0.0;
    bool delayLock = true;
    double timeRatio = 1.0;
};
} // namespace vt
