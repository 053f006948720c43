#pragma once

// The repair steps that run on the track in every sub-block, after the analysis feeds and before
// the stage chain: declick, dehum, clean and deroom. Each acts only while its ride is effective
// (a solo never takes declick, clean and deroom out: soloed away they pass the sound at their
// delay, bypassed) and handles at most the first two channels. Declick delays the track by 128
// samples, clean and deroom by 1024 each, for as long as they act; the reported latency counts
// exactly that. A step that starts acting passes the track as it comes until its ring holds its
// delay and then crossfades to its delayed output over 10 ms; one that stops crossfades back the
// same way before it rests.

#include "core/Rides.h"
#include "modules/Blocks.h"

#include <array>
#include <cstdint>

namespace vt
{
/** Declick: finds short clicks by their prediction error against a running threshold and
    bridges them with a cubic. Its ring keeps the last 512 samples of each channel; a click is
    found 40 samples after it came in and repaired in the ring before its samples leave it, 128
    samples after they came in. */
class Declicker
{
public:
    static constexpr int kRingSize = 512;
    static constexpr int kDelay = kDeclickDelay;
    static_assert (kDelay < kRingSize && (kRingSize & (kRingSize - 1)) == 0, "declick ring");

    void prepare (double sampleRate) noexcept;

    /** amount: how eager it is (0 repairs nothing and only delays); effective: the declick ride
        acts in this block. Each time it starts acting the step starts afresh. */
    void process (float* const* ch, int numCh, int n, double amount, bool effective) noexcept;

    /** Clicks repaired (counted on the first channel) since the step last started. */
    int repaired() const noexcept { return clicks; }

    /** Right after preparation: acting from the first block, with its delay in place. */
    void startActing() noexcept
    {
        active = true;
        fade.heard = 1.0;
    }

private:
    struct Channel
    {
        std::array<float, kRingSize> x {}, error {}, threshold {};
        double x1 = 0.0, x2 = 0.0, variance = 1e-6;
        int64_t lastEnd = -1;
    };

    std::array<Channel, 2> channels {};
    int64_t count = 0; // samples since the step started
    int clicks = 0;
    double varianceCoef = 0.0;
    bool active = false;
    DelayFade fade; // its delay comes in and goes out as a crossfade

    void clear() noexcept;
    void findClick (Channel&, bool first) noexcept;
};

/** Dehum: listens for mains hum at 50 and 60 Hz (eight harmonics each, at an eighth of the rate,
    judged once a second) and notches the harmonics of the base it trusts. It keeps listening
    whether its ride is on or not; its notches fade in and out by at most 4 dB a sub-block. */
class Dehummer
{
public:
    static constexpr int kHarmonics = 8;

    void prepare (double sampleRate) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    /** The base it notches the harmonics of: 50 or 60 (60 until it hears otherwise). */
    int base() const noexcept { return baseHz; }

    /** The gain of harmonic h's notch, 1..8, in dB (0 while it is out). */
    double notchDb (int h) const noexcept { return notches[(size_t) (h - 1)].gain; }

private:
    // Three resonators (Goertzel) per harmonic of each base: at h * base, 4 Hz below and 4 Hz
    // above. They are kept as three flat arrays, resonator (bank, h, r) at (bank * 8 + h) * 3 + r,
    // so the step all of them take on each decimated sample runs as one vectorised loop.
    static constexpr int kResonators = 2 * kHarmonics * 3;

    static constexpr int resonator (int bank, int h, int r) noexcept { return (bank * kHarmonics + h) * 3 + r; }

    struct Resonators
    {
        alignas (16) std::array<double, kResonators> coef {};
        alignas (16) std::array<double, kResonators> q1 {};
        alignas (16) std::array<double, kResonators> q2 {};

        double power (int k) const noexcept
        {
            const double a = q1[(size_t) k], b = q2[(size_t) k];
            return a * a + b * b - coef[(size_t) k] * a * b;
        }
    };

    struct Harmonic
    {
        int hits = 0, misses = 0;
        double previous = 0.0;
    };

    struct Bank
    {
        int base = 50;
        std::array<Harmonic, kHarmonics> harmonics {};
    };

    struct Notch
    {
        double gain = 0.0, frequency = 0.0;
        double builtGain = 0.0, builtFrequency = 0.0;
        BiquadCoefs k;
        std::array<BiquadState, 2> z {};
    };

    double sampleRate = 48000.0;
    AmountSmoother amount;
    double sum = 0.0;
    int summed = 0, decimated = 0, evaluationLength = 6000;
    std::array<Bank, 2> banks {};
    Resonators resonators;
    int baseHz = 60, switchCounter = 0;
    std::array<Notch, kHarmonics> notches {};

    void listen (double x) noexcept;
    void evaluate() noexcept;
    void moveNotches() noexcept;
};

/** The frame machinery clean and deroom share: per channel an analysis ring, the dry track of the
    last 1024 samples and the overlap-add ring, with one write index for both channels, and a
    1024-point frame every 256 samples under a root-Hann window. Each sample leaves the dry ring
    1024 samples after it came in, so the overlap-add output, which lags the analysis by one
    frame, lines up with it; with every bin left as it is the overlap-add gives back the analysis
    input, 1024 samples late. */
class SpectralFrames
{
public:
    static constexpr int kSize = 1024;
    static constexpr int kHop = 256;
    static constexpr int kBins = kSize / 2 + 1;
    using Complex = double[2];

    SpectralFrames() noexcept;

    /** The in-place 1024-point transform (forward: exp(-2 pi i k n / N); the inverse unscaled, so
        forward then inverse gives 1024 times the input). On FFTW's plans, made once per process,
        through this object's scratch buffer. */
    void fft (Complex* data, bool inverse) noexcept;

    void clear() noexcept;

    struct Out
    {
        double dry, wet;
    };

    /** Sample of channel c: `analysis` enters the analysis ring and `x` the dry ring; gives the
        dry track and the overlap-add output of 1024 samples ago. */
    Out exchange (int c, float analysis, float x) noexcept
    {
        const auto w = (size_t) write;
        rings[(size_t) c].analysis[w] = analysis;
        Out o { rings[(size_t) c].dry[w], rings[(size_t) c].overlap[w] };
        rings[(size_t) c].dry[w] = x;
        rings[(size_t) c].overlap[w] = 0.0f;
        return o;
    }

    /** After every channel's sample: moves the write index on; true when a frame is due. */
    bool advance() noexcept
    {
        write = (write + 1) & (kSize - 1);
        if (++hop < kHop)
            return false;
        hop = 0;
        return true;
    }

    /** Channel c's analysis ring, oldest first, windowed and transformed into bins(). */
    void analyse (int c) noexcept;

    /** Scales bin k (and its mirror) by gains[k], k = 0..512; bins 0 and 512 are their own mirrors
        and are scaled once. */
    void scale (const double* gains) noexcept;

    /** Transforms bins() back and overlap-adds them, windowed, into channel c's output. */
    void synthesise (int c) noexcept;

    Complex* bins() noexcept { return buffer.data(); }

    /** The synthesis scale: the window applied twice at a hop of a quarter frame sums to 2, and
        the transform pair gives 1024. */
    static constexpr double kScale = 1.0 / 2048.0;

private:
    struct Rings
    {
        std::array<float, kSize> analysis {}, dry {}, overlap {};
    };

    std::array<Rings, 2> rings {};
    alignas (64) std::array<double[2], kSize> buffer {};
    alignas (64) std::array<std::array<double, 2>, kSize> scratch {}, input {};
    std::array<double, kSize> window {};
    int write = 0, hop = 0;
};

/** Clean: a spectral cleaner behind a rumble high-pass. It pulls tonal whistles (a bin well above
    its neighbours) down to their surroundings and, in quiet passages once it has learned the
    noise floor, lowers the bins that sit near that floor. */
class Cleaner
{
public:
    static constexpr int kDelay = kCleanDelay;
    static_assert (kDelay == SpectralFrames::kSize, "clean delays by one frame");
    static constexpr int kBins = SpectralFrames::kBins;

    void fft (SpectralFrames::Complex* data, bool inverse) noexcept { frames.fft (data, inverse); }

    void prepare (double sampleRate) noexcept;

    /** amount: the cleaning; mix: where the blend of the cleaned sound moves to ("cleanMix", 0 when
        soloed away); effective: the clean ride acts. Its delay crossfades in once its dry ring
        holds the track and out when it stops acting; stopped, it clears the state once. */
    void process (float* const* ch, int numCh, int n, double amount, double mix, bool effective) noexcept;

    /** Right after preparation: acting from the first block, with its delay in place. */
    void startActing() noexcept
    {
        active = true;
        fade.heard = 1.0;
    }

private:
    SpectralFrames frames;
    std::array<std::array<double, kBins>, 2> magnitude {}, floor {}, gain {};
    std::array<double, kBins> mags {};
    std::array<std::array<double, kBins>, 10> runs {}; // runs[l][k]: the largest of mags[k .. k + 2^l)
    std::array<double, 2> peak {};
    std::array<int, 2> quietFrames {};
    double sampleRate = 48000.0;
    double peakCoef = 0.0;
    AmountKey highPassKey;
    BiquadCoefs highPass;
    std::array<BiquadState, 2> highPassState {};
    AmountSmoother amount;
    double mixSmooth = 0.0;
    int frameCount = 0;
    int since = 0; // samples since it started, up to its delay
    bool active = false;
    DelayFade fade;

    void reset() noexcept;
    void frame (int c, double s) noexcept;
};

/** Deroom: a spectral de-reverberator. Where a bin's power now is less than the tail of what it
    was 20 frames ago would leave for a room of the chosen size, the bin is mostly tail and is
    lowered. */
class DeRoom
{
public:
    static constexpr int kDelay = kDeroomDelay;
    static_assert (kDelay == SpectralFrames::kSize, "deroom delays by one frame");
    static constexpr int kBins = SpectralFrames::kBins;
    static constexpr int kHistory = 20;
    /** The decay time of each "deroomSize" choice: Small, Medium, Big. */
    static constexpr double kSizes[3] = { 0.4, 0.8, 1.6 };

    void fft (SpectralFrames::Complex* data, bool inverse) noexcept { frames.fft (data, inverse); }

    void prepare (double sampleRate) noexcept;

    /** Clears the rings, the history and the gains. */
    void reset() noexcept;

    /** amount: the target of its smoother (0 when soloed away); size: the "deroomSize" index;
        effective: the deroom ride acts. Its delay crossfades in once its dry ring holds the track
        and out when it stops acting; stopped, it clears the state once. */
    void process (float* const* ch, int numCh, int n, double amount, int size, bool effective) noexcept;

    /** Right after preparation: acting from the first block, with its delay in place. */
    void startActing() noexcept
    {
        active = true;
        fade.heard = 1.0;
    }

    /** 20 log10 of the mean gain of the last frame. */
    double reductionDb() const noexcept { return reduction; }

private:
    SpectralFrames frames;
    std::array<std::array<double, kBins>, 2> smoothed {}, gain {};
    std::array<std::array<std::array<double, kBins>, kHistory>, 2> history {};
    std::array<double, kBins> power {}, raw {};
    double sampleRate = 48000.0;
    double strength = 0.8;
    double reduction = 0.0;
    int row = 0;
    int since = 0; // samples since it started, up to its delay
    AmountSmoother amount;
    bool active = false;
    DelayFade fade;

    void frame (int c, double s) noexcept;
};
} // namespace vt
