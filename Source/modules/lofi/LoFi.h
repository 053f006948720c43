#pragma once

// Worn media: a squelched radio voice, a telephone line, cassette, video tape and a worn record.
// Each one, once it has faded out after use, starts again exactly as prepared (seeds, phases,
// counters), so switching it on sounds the same each time.

#include "modules/Blocks.h"

#include <array>
#include <vector>

namespace vt
{
/** Two channels of one biquad's state. */
using StereoState = std::array<BiquadState, 2>;

/** A radio voice behind a squelch that opens on the voice and bursts with noise when it closes. */
class Spy
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    double sampleRate = 48000.0;
    PeakFollower inputEnv, bandEnv;
    double noiseLowPass = 0.0, noiseCoef = 0.0;
    bool open = false;
    int hold = 0, tail = 0, holdLength = 0, tailLength = 0;
    Noise noise;
    std::array<BiquadCoefs, 4> coefs {};
    std::array<StereoState, 4> states {};
    AmountSmoother amount;
    bool inUse = false;

    void rest() noexcept;
};

/** A telephone line: band-limited and driven, and above 0.6 sample-held and dipping. */
class Phoner
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    double sampleRate = 48000.0;
    double dipGain = 1.0, dipTarget = 1.0;
    double held[2] {};
    int64_t counter = 0;
    int holdLength = 1, dipInterval = 1, dipCountdown = 0;
    Noise noise;
    std::array<BiquadCoefs, 5> coefs {};
    std::array<StereoState, 5> states {};
    AmountSmoother amount;
    AmountGlide glide;
    bool inUse = false;

    void rest() noexcept;
};

/** Cassette: saturation, wow and flutter, hiss, head bump and dropouts. */
class Cassette
{
public:
    static constexpr int kRingSize = 8192;
    static constexpr double kDropoutGains[2] = { 1.0, 0.4 };

    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    /** Dropouts started since preparation (for the tests and the benchmark). */
    int dropoutsStarted() const noexcept { return dropouts; }

private:
    std::vector<float> ring[2];
    double sampleRate = 48000.0;
    double wow = 0.0, flutter = 0.0;
    AmountKey key;
    AmountGlide glide;
    GlideKey glideKey;
    PeakHold peak;
    double dropoutGain = 1.0, dropoutCoef = 0.0;
    double hiss = 0.0, previousNoise = 0.0;
    Noise noise;
    uint32_t write = 0;
    int filled = 0; // samples written since the rest, up to the ring's length
    int dropoutCounter = 0, dropoutLength = 0, dropouts = 0;
    BiquadCoefs lowPass, bump;
    StereoState lowPassState {}, bumpState {};
    EngageFader fader;
    bool inUse = false;

    void rest() noexcept;
};

/** Video tape: tracking wobble, a ghost tap, line hum and dropouts. */
class VHS
{
public:
    static constexpr int kRingSize = 16384;
    /** Tracking speed factor and output gain: { 1, 1 } normally, { 6, 0.7 } in a dropout. */
    static constexpr double kTable[4] = { 1.0, 6.0, 1.0, 0.7 };

    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    int dropoutsStarted() const noexcept { return dropouts; }

private:
    std::vector<float> ring[2];
    double sampleRate = 48000.0;
    AmountKey key;
    AmountGlide glide;
    GlideKey glideKey;
    double offset = 0.0, target = 0.0;
    double phase60 = 0.0, phase30 = 0.0;
    PeakHold peak;
    double trackingCoef = 0.0;
    Noise noise;
    uint32_t write = 0;
    int filled = 0; // samples written since the rest, up to the ring's length
    int segment = 0, dropoutCounter = 0, dropoutLength = 0, dropouts = 0;
    BiquadCoefs lowPass;
    StereoState lowPassState {};
    EngageFader fader;
    bool inUse = false;

    void rest() noexcept;
};

/** A worn record: wow, crackle, a dull top and a narrowed image. */
class Lokey
{
public:
    static constexpr int kRingSize = 8192;

    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

private:
    std::vector<float> ring[2];
    double sampleRate = 48000.0;
    double wow = 0.0, second = 0.0;
    AmountKey key;
    AmountGlide glide;
    GlideKey glideKey;
    PeakHold peak;
    double crackle = 0.0, crackleDecay = 0.0;
    Noise noise;
    uint32_t write = 0;
    int filled = 0; // samples written since the rest, up to the ring's length
    BiquadCoefs lowPass;
    StereoState lowPassState {};
    EngageFader fader;
    bool inUse = false;

    void rest() noexcept;
};
} // namespace vt
