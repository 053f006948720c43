#pragma once

#include <cstdint>
#include <memory>

namespace vt
{
class PitchWorker;

/** The pitch shifter under the pitch and voice engines: one or two channels, n samples in and
    n samples out per channel on every call, always latency() samples late.

    The pitch is moved by a resampler of its own (ShiftResampler) in front of Rubber Band's R3
    engine (short window, real-time mode), which only stretches time, by the same factor, so the
    sound keeps its length: Rubber Band's own resampler never runs, so nothing in the chain joins,
    leaves or changes place as the shift crosses zero, the ratio can change on every call at no
    cost, and the pitch glides across each call instead of stepping. At 88.2 kHz and above the
    stretcher runs at half (or a quarter of) the rate and the shifted sound is brought back up:
    all it drops lies above 20 kHz.

    Rubber Band's delay moves with the stretch (and drifts with the history of changes); this
    class holds the delay fixed: it knows the engine's delay at every transposition (measured, see
    PitchShifter.cpp) and steers the stretch by at most a few percent until the output sits
    exactly latency() samples behind the input, so a dry path delayed by latency() lines up with
    the shifted sound at any setting.

    The work is split in two: the calls (process, reset, rest, wake, the setters) only hand the
    input and the settings over and copy out what has been made, in steps that never depend on
    the stretcher; the stretching itself runs either at the end of each call (the default) or,
    once attached, on a PitchWorker's thread, ahead of the output by the latency's margin. Both
    give the same output, sample for sample, as long as the worker keeps up: what is made does
    not depend on the thread (its floating-point mode is set for the work) nor on how the input
    was cut into pieces, so the worker and a call stretching for it may share one stream.

    configure() allocates everything. The other calls never allocate, lock, start threads or wait
    (but see PitchWorker::setWaiting); they may run on the render thread. */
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
        intervalSamples is only checked for sense. hostBlock, when given, is the largest call the
        shifter will see while attached to a worker: the latency then also holds a lead wide
        enough for such a call to be made ahead. Call it again to change any of these; with the
        same channel count and sample rate it keeps the engine it has and costs little. Detaches
        from any worker. */
    void configure (int numChannels, double sampleRate, int blockSamples, int intervalSamples, int hostBlock = 0);
    bool isConfigured() const noexcept { return core != nullptr; }

    /** configure() in two parts, for a stretcher made only when it is wanted: prepare() is the
        cheap part (the latency and the sizes the calls need, a core kept if it fits the setup,
        none made), makeCore() the costly one (Rubber Band and its buffers, warmed up and primed),
        for any thread but the render thread, and install() puts a made core in place without a
        lock, on the render thread. Until then the calls give silence, and the latency is the
        one it will have. */
    struct Setup
    {
        int channels = 2;
        double sampleRate = 48000.0;
        int blockSamples = 0;
        int hostBlock = 0;
    };
    struct Core;
    struct CoreDeleter
    {
        void operator() (Core*) const noexcept;
    };
    using CorePtr = std::unique_ptr<Core, CoreDeleter>;

    void prepare (const Setup& setup);
    static CorePtr makeCore (const Setup& setup);

    /** Render thread: takes `fresh` (made for this setup) in place of the core it has, which it
        gives back through `fresh`, to be freed off the render thread once the worker is done with
        it (PitchWorker::hasPassed). The stream starts afresh, as after a reset. False, and nothing
        changes, when the core does not fit or the worker is stretching for the old one just now
        (try again on a later call). */
    bool install (CorePtr& fresh) noexcept;

    /** Render thread: gives its core up, to be freed (or installed again) off the render thread
        once the worker is done with it (PitchWorker::hasPassed of a mark read after this); the
        calls give silence from then on, as before a core was installed. */
    CorePtr release() noexcept;

    /** Forgets all audio: the next output is silence until input has come through, a latency
        from now. Keeps the transposition and formant settings. */
    void reset() noexcept;

    /** At rest the shifter only keeps the newest input (a latency and a window of it) and gives
        silence, at the cost of a copy. wake() starts the stretcher again from what it kept, so
        its output carries the input again after joinSamples(), not a latency later. What it kept
        is stretched with the settings of the next call (the part heard from the join on is the
        voice as it is now), or, with WakeWith::lastCall, with those of the last call (the wheel
        as it was while the input came in), from which the next call then glides. */
    enum class WakeWith
    {
        nextCall,
        lastCall
    };
    void rest() noexcept;
    void wake (WakeWith settings = WakeWith::nextCall) noexcept;
    bool isResting() const noexcept { return resting; }
    int joinSamples() const noexcept { return join; }

    /** Where in the last call's output the sound of the input begins: 0 when all of it carries
        the input, n while it is the silence after a reset or a rest (or a wake not yet joined). */
    int lastSoundFrom() const noexcept { return soundFrom; }

    /** Transposition as a frequency factor (2 = an octave up), taken as it is: no limit on how far
        the tonal part may move. Not-a-number and factors <= 0 are ignored. The next call glides
        from the last factor to this one over its samples. */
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
        latency, silence is passed on without running the engine, whose stream then simply pauses
        and goes on where it stopped when sound comes back, so the delay stays exactly latency(). */
    void process (const float* const* input, float* const* output, int numSamples) noexcept;

    /** Input and output below this level (-120 dBFS) count as silence. */
    static constexpr float kSilence = 1.0e-6f;

    /** Samples from input to output, the same for every setting; 0 before configure(). */
    int latency() const noexcept { return latencySamples; }
    int numChannels() const noexcept { return channels; }

    /** Runs the stretching on this worker's thread from now on (null: at the end of each call
        again). Only while no call is running and the worker is stopped, as PitchWorker::add does. */
    void attach (PitchWorker* worker, int slot = -1) noexcept;

    /** Diagnostics: input samples the engine was spared since the last reset; output samples that
        were due but not yet made (written as silence); how many made samples wait to be sent. */
    std::int64_t skippedSamples() const noexcept;
    std::int64_t underrunSamples() const noexcept { return underruns; }
    int bufferedSamples() const noexcept;

    /** For measuring the engine itself: with the delay lock off the stretch stays at the
        transposition and the delay follows Rubber Band's own. engineLag() is the smoothed
        distance, in samples, by which Rubber Band's output trails its input, taken at the sample
        that completes each of its hops. Inline use only (no worker). */
    void setDelayLock (bool on) noexcept;
    double engineLag() const noexcept;

    /** The part that stretches: Rubber Band with what it needs, made and primed when configured.
        A worker runs serve() on it. */
    Core* stretchCore() const noexcept { return core.get(); }

    /** Works through what the calls have handed over, at most about `budget` input samples: 1
        when it did some, 0 when there was nothing, -1 when another thread is at it. On the
        worker's thread, or the caller's (unattached, or when the worker is late). */
    static int serve (Core& core, int budget) noexcept;

    /** The input samples still waiting for the stretcher, and how far its output is ahead of the
        output due (negative: late). For the worker to take the most urgent first. */
    static std::int64_t backlog (const Core& core) noexcept;
    static std::int64_t lead (const Core& core) noexcept;

private:
    struct Plan;
    void startStream() noexcept;
    void handOver (int kind, int length = 0) noexcept;
    void pushSettings() noexcept;
    void emit (float* output[], int offset, int count) noexcept;
    void breakStream() noexcept;

    CorePtr core;
    PitchWorker* worker = nullptr;
    int workerSlot = -1;
    int channels = 0;
    int latencySamples = 0;
    int join = 0;
    int history = 0;
    int wakeSamples = 0;

    // The front's own account, in samples of the stream since configure.
    std::int64_t emitted = 0;    // input samples handed over (and outputs given)
    std::int64_t epochStart = 0; // the position of the first sample of the current run of audio
    std::int64_t soundAt = 0;    // the first output position that carries the input
    std::uint16_t epoch = 0;
    bool resting = false;
    bool wakePending = false;
    bool broken = false; // the hand-over overflowed: start afresh once there is room
    int soundFrom = 0;
    std::int64_t underruns = 0;

    float factor = 1.0f, formantFactor = 1.0f;
    bool formantCompensate = false;
    bool settingsSent = false;
    float sentFactor = 1.0f, sentFormant = 1.0f; // as the last command carried them
    bool sentCompensate = false;
};
} // namespace vt
