#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace vt
{
/** Hears the song key of the track: 24 candidates (0 to 11 major with root C to B, 12 to 23
    minor with root key - 12) from the chroma of peaks in a decimated, low-passed mono copy of
    the input, with a confidence that grows with how clearly and how long the key was heard.
    Render thread only; nothing allocates after preparation. */
class KeyFind
{
public:
    static constexpr int kFrame = 4096;
    static constexpr int kHop = 2048;
    static constexpr int kBins = kFrame / 2;

    KeyFind();

    /** Sets the rates and filters for a sample rate and starts the analysis over. Allocates. */
    void prepare (double sampleRate);

    /** Feeds a block of input: the mean of the first two channels (half of channel 0 for a
        mono block, zeros for a block without channels). */
    void push (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** Feeds one mono sample (already the channels' mean). Every kHop analysis samples a frame
        of the history is analysed, spread over the analysis samples that follow (see kSteps),
        so that no block carries a whole frame: the readings are those of the frame analysed at
        once, up to kSteps * kStepEvery analysis samples later. */
    void pushSample (double x) noexcept;

    /** True while a frame's analysis is still spread over the coming samples. */
    bool isAnalysing() const noexcept { return step >= 0; }

    /** The decided key 0 to 23, or -1 while none has been decided. */
    int32_t getKey() const noexcept { return key; }

    /** Confidence in the decided key, 0 to 1. */
    float getConfidence() const noexcept { return confidence; }

    int32_t getDecimation() const noexcept { return decimation; }
    double getAnalysisRate() const noexcept { return analysisRate; }

    /** Clarity-weighted seconds of audio heard since preparation. */
    double getHeardSeconds() const noexcept { return heard; }

    /** The correlation of the averaged chroma with every key's profile, for inspection. */
    std::array<double, 24> scores() const noexcept;

    /** The steps a frame's analysis is cut into, each about as long as the others: the second
        half of the window (the first is taken when the frame starts, before the history moves
        on), the transform's passes two at a time in chunks of kChunk butterflies, the
        magnitudes in chunks of kChunk bins, the chroma in chunks of 2 * kChunk bins, then the
        decision. One step runs every kStepEvery analysis samples. */
    static constexpr int kChunk = 256;
    static constexpr int kPasses = 12;
    static constexpr int kWindowSteps = kFrame / 2 / (2 * kChunk);
    static constexpr int kPassSteps = kPasses * (kFrame / 2 / kChunk);
    static constexpr int kMagnitudeSteps = kBins / kChunk;
    static constexpr int kChromaSteps = kBins / (2 * kChunk);
    static constexpr int kSteps = kWindowSteps + kPassSteps + kMagnitudeSteps + kChromaSteps + 1;
    static constexpr int kStepEvery = 8;

private:
    static_assert ((1 << kPasses) == kFrame, "one pass per octave of the frame");
    static_assert (kSteps * kStepEvery < kHop, "a frame's analysis ends before the next frame starts");

    template <typename SampleAt>
    void feed (int numSamples, SampleAt&& sampleAt) noexcept;
    void takeDecimated (double y) noexcept;
    void startFrame() noexcept;
    void windowFrom (int first, int count) noexcept;
    void runStep() noexcept;
    template <bool lowOnly>
    void passPairChunk (int pass, int first, int end) noexcept;
    void chromaOf (int first, int end) noexcept;
    void finishFrame() noexcept;
    void decide() noexcept;

    double sampleRate = 44100.0;
    double analysisRate = 11025.0;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;
    double leak = 0.99;
    double heard = 0.0;
    int32_t decimation = 4, decimationCount = 0, fill = 0;
    int32_t key = -1;
    int32_t step = -1, pace = 0;
    int32_t classFirst = 2, classEnd = kBins - 2;
    bool lowBinsOnly = false; // the chroma reads only bins below kFrame / 4
    float confidence = 0.0f;
    std::vector<double> history, window, binWeights, magnitudes;
    std::vector<std::complex<double>> buffer;
    std::vector<int32_t> binClass, reversed;
    std::vector<std::complex<double>> twiddles; // per pass of half length h, from index h - 1
    std::vector<std::array<double, 2>> twiddlesTurned; // [-imag, real] of each twiddle
    std::array<double, 12> averaged {};
    std::array<double, 12> frameChroma {};
    double frameEnergy = 0.0, frameTotal = 0.0;
};

/** Follows the tonal balance before and after the rack: for each side a slowly smoothed energy
    of the whole signal and of the mud (around 316 Hz), harsh (around 3870 Hz) and low (below
    120 Hz) bands. Render thread only. */
class TasteWatch
{
public:
    /** Energies in this order. */
    enum Band { whole = 0, mud = 1, harsh = 2, low = 3 };

    class Side
    {
    public:
        void prepare (double sampleRate) noexcept;

        /** Feeds channels 0 and (with two or more) 1; `coefficient` is the watch's energy
            coefficient. With no channels the energies only decay. */
        void push (const float* const* channels, int numChannels, int numSamples,
                   double coefficient) noexcept;

        /** The same with the two channels given apart (`right` is used only with two channels).
            Two channels run with both channels' filters side by side in SSE2 lanes: the same
            operations in the same order as pushPlain, so the same energies bit for bit. */
        void push (const float* left, const float* right, int numChannels, int numSamples,
                   double coefficient) noexcept;

        /** The plain scalar form of push, one channel's filter after the other: the reference
            the lane form must match. */
        void pushPlain (const float* left, const float* right, int numChannels, int numSamples,
                        double coefficient) noexcept;

        const std::array<double, 4>& getEnergies() const noexcept { return energies; }

        /** The channels push would read: 0 (the energies only decay), 1 or 2. */
        static int channelsUsed (const float* left, const float* right, int numChannels) noexcept
        {
            if (numChannels < 1 || left == nullptr)
                return 0;
            return numChannels >= 2 && right != nullptr ? 2 : 1;
        }

        /** True when the filters' states and the energies equal other's bit for bit. */
        bool sameStateAs (const Side& other) const noexcept;

    private:
        struct Section
        {
            double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
            double s1[2] {}, s2[2] {};

            double run (double x, int ch) noexcept
            {
                const double y = b0 * x + s1[ch];
                s1[ch] = b1 * x - a1 * y + s2[ch];
                s2[ch] = b2 * x - a2 * y;
                return y;
            }
        };

        Section mudBand, harshBand, lowBand;
        std::array<double, 4> energies {};
    };

    /** dB by which the output holds more of a band than the input did, in the order the page
        shows them. */
    struct Taste
    {
        float harsh = 0.0f, mud = 0.0f, low = 0.0f;
    };

    TasteWatch() noexcept
    {
        input.prepare (sampleRate);
        output.prepare (sampleRate);
    }

    void prepare (double sampleRate) noexcept;

    double getCoefficient() const noexcept { return coefficient; }

    /** The input side's push for a sub-block. */
    void pushInput (const float* left, const float* right, int numChannels, int numSamples) noexcept;

    /** The output side's push for the same sub-block. `sameAsInput` says the output samples are
        bit for bit those the input side was given: when the output side also starts from the
        input side's state, it ends in the input side's new state, which is copied instead of
        computed again (a rack at rest hands the track through unchanged). */
    void pushOutput (const float* left, const float* right, int numChannels, int numSamples,
                     bool sameAsInput) noexcept;

    /** Compares the two sides' energies; false while either side is too quiet to judge. */
    static bool compare (const std::array<double, 4>& in, const std::array<double, 4>& out,
                         Taste& result) noexcept;

    double sampleRate = 48000.0;
    double coefficient = 0.9999;
    Side input, output;

private:
    // What the last pushInput saw: whether the output side stood where the input side did
    // before it, and the channels and samples it read.
    bool outputFollows = false;
    int inputChannels = -1, inputSamples = -1;
};
} // namespace vt
