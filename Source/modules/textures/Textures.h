#pragma once

// Textures that add sound of their own, steered by the track: grains of the track's recent past
// (rain, granary) and sound synthesized from noise and oscillators (air, bongo, diamonds). They
// add nothing to silence. Once faded out after use each starts again as prepared (seeds,
// voices, counters; the granular rings keep recording), so switching it on sounds the same
// each time. A block without channels runs their clocks on silence and touches nothing.

#include "modules/Blocks.h"
#include "modules/Storage.h"

#include <array>
#include <vector>

namespace vt
{
/** Short mono droplets 130 to 500 ms back, some an octave or a fifth up; density follows the
    amount (4 to 64 a second). */
class Rainmaker
{
public:
    static constexpr int kSlots = 24;

    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    /** Grains started since preparation (for the tests). */
    int grainsStarted() const noexcept { return started; }

    /** What it records (1.2 s). */
    struct Storage
    {
        std::vector<float> ring;
        static int ringLength (double sampleRate) noexcept;
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return tape; }

    /** Faded out: it only records. */
    bool resting() const noexcept { return isIdle (0.0, amount.s); }

private:
    struct Grain
    {
        bool active = false;
        double start = 0.0, age = 0.0, length = 0.0, rate = 1.0, level = 0.0, left = 0.0, right = 0.0;
    };

    Held<Storage> tape;
    const Storage* counted = nullptr; // the storage `fill` counts
    std::array<Grain, kSlots> grains {};
    double sampleRate = 48000.0;
    double spawn = 0.0;
    double hpCoef = 0.0, prevIn[2] {}, prevOut[2] {};
    Noise noise;
    int ringLength = 1, write = 0, fill = 0, started = 0;
    AmountSmoother amount;
    bool inUse = false;

    void advance() noexcept;
    void rest() noexcept;
};

/** A stereo cloud of longer grains behind the part, slightly detuned, with octave and fifth
    voices; frozen, it keeps playing what it holds. */
class Granary
{
public:
    static constexpr int kSlots = 16;

    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, bool freeze) noexcept;

    int grainsStarted() const noexcept { return started; }

    /** What it records (3 s). */
    struct Storage
    {
        std::vector<float> ring[2];
        static int ringLength (double sampleRate) noexcept;
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return tape; }

    /** Faded out: it only records. */
    bool resting() const noexcept { return isIdle (0.0, amount.s); }

private:
    struct Grain
    {
        bool active = false;
        double start = 0.0, age = 0.0, length = 0.0, rate = 1.0, left = 0.0, right = 0.0;
    };

    Held<Storage> tape;
    const Storage* counted = nullptr; // the storage `fill` counts
    std::array<Grain, kSlots> grains {};
    double sampleRate = 48000.0;
    double spawn = 0.0;
    Noise noise;
    int ringLength = 1, write = 0, fill = 0, started = 0;
    AmountSmoother amount;
    AmountGlide grainAmount; // the amount its grain rate and level law take, so they glide as it fades
    bool inUse = false;

    void record (float left, float right) noexcept;
    void rest() noexcept;
};

/** A bed of breeze in slow gusts, hiss, a distant rumble and one faint echo of the track,
    following the track's level. */
class FreshAir
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    /** The ring of its echo (0.2 s). */
    struct Storage
    {
        std::vector<float> ring;
        static int ringLength (double sampleRate) noexcept;
        void prepare (double sampleRate, int maxBlock);
    };
    Held<Storage>& storage() noexcept { return echoes; }

    /** Faded out. */
    bool resting() const noexcept { return isIdle (0.0, amount.s); }

private:
    struct Side
    {
        double breezePrev = 0.0, breezeHp = 0.0, breezeLp = 0.0, hissPrev = 0.0, hissHp = 0.0, echo = 0.0;
    };

    Held<Storage> echoes;
    double sampleRate = 48000.0;
    double env = 0.0, attack = 0.0, release = 0.0;
    double c300 = 0.0, c2500 = 0.0, c4000 = 0.0, c120 = 0.0, c3000 = 0.0, gustCoef = 0.0;
    double gust = 0.6, gustTarget = 0.6;
    Side sides[2];
    double rumble1 = 0.0, rumble2 = 0.0;
    Noise noiseL, noiseR, gustNoise;
    uint32_t mask = 0, write = 0;
    int delays[2] {};
    int gustTimer = 0;
    AmountSmoother amount;
    bool inUse = false;

    void rest() noexcept;
};

/** Answers each hit with one of two synthesized hand drums, the higher one for bright hits. */
class Bongo
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    int hits() const noexcept { return fired; }

private:
    struct Voice
    {
        double amplitude = 0.0, phase = 0.0, age = 0.0, click = 0.0;
        BiquadState clickState;
    };

    std::array<Voice, 2> voices {};
    double sampleRate = 48000.0;
    double attack = 0.0, release = 0.0, averageCoef = 0.0, brightCoef = 0.0;
    double previous = 0.0, highPass = 0.0, follower = 0.0;
    double levelAverage = 0.0, brightAverage = 0.0, longTerm = 0.0;
    int holdOff = 0, search = 0, fired = 0;
    int listened = 0; // samples since it came out of rest: its averages are true means until they have learned
    double searchPeak = 0.0;
    uint32_t noise = 0;
    BiquadCoefs clickFilter;
    double decay[2] {}, clickDecay = 0.0, bendTime = 0.0;
    AmountSmoother amount;
    bool inUse = false;

    void rest() noexcept;
};

/** Twelve high resonators rung by the high-passed attack of every hit, each hit with a new
    random loudness per resonator. */
class Diamonds
{
public:
    static constexpr int kResonators = 12;
    static constexpr double kFrequencies[kResonators] = { 3150, 3730, 4410, 5190,  6020,  6950,
                                                          7830, 8910, 9870, 11080, 12330, 13610 };

    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount) noexcept;

    /** Resonator k's frequency after the ceiling of 0.42 of the rate. */
    double frequency (int k) const noexcept { return frequencies[(size_t) k]; }

private:
    struct Resonator
    {
        double a1 = 0.0, a2 = 0.0, gain = 0.0, y1 = 0.0, y2 = 0.0, left = 0.0, right = 0.0, loudness = 0.6;
    };

    std::array<Resonator, kResonators> resonators {};
    std::array<double, kResonators> frequencies {};
    double sampleRate = 48000.0;
    double hpCoef = 0.0, previous = 0.0, highPass = 0.0, fast = 0.0, slow = 0.0;
    double fastAttack = 0.0, fastRelease = 0.0, slowCoef = 0.0;
    int holdOff = 0;
    int listened = 0; // samples since it came out of rest: the slow envelope is a true mean until it has learned
    Noise noise;
    AmountSmoother amount;
    bool inUse = false;

    void rest() noexcept;
};
} // namespace vt
