#pragma once

// The stages that follow the side chain's key (in the plain build; the MIDI build gives them
// none): hat duck, room gate and bass lock with its bass finder. Make-room is in MakeRoom.h.

#include "engine/stages/SongContext.h"
#include "modules/Blocks.h"

#include <array>
#include <vector>

namespace vt
{
/** Hits of a key: a peak follower on the key above 150 Hz (kick and bass bleed left out) against
    its own slowly falling peak, so a hit reads 1 at the key's recent loudest and the bleed
    between hits reads near 0 whatever the key's level. */
struct HitDetector
{
    double hp = 0.0, hpCoef = 0.0, prev = 0.0;
    PeakFollower env;
    double hold = 0.0, holdDecay = 0.0;

    void prepare (double sampleRate, double attackSeconds, double releaseSeconds) noexcept;
    void reset() noexcept { hp = prev = env.env = hold = 0.0; }

    /** 0..1: this sample's hit strength. */
    double next (double x) noexcept
    {
        hp = hpCoef * (hp + x - prev); // one-pole high-pass
        prev = x;
        const double e = env.next (std::fabs (hp));
        hold = std::fmax (hold * holdDecay, e);
        return hold > 1e-4 ? e / hold : 0.0;
    }
};

/** Hat duck: the hats dip under the snare. With a key each hit of the key ducks the track by up
    to 9 dB (in within a millisecond, back over about 90 ms); without one the duck falls on the
    backbeat (beats 2 and 4) of the song. Between hits the track is at unity. */
class HatDuck
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, const SongContext&) noexcept;
    double gainDb() const noexcept { return 20.0 * std::log10 (gain + 1e-12); }

private:
    double sr = 48000.0;
    AmountSmoother s;
    HitDetector hits;
    double gain = 1.0, attack = 0.0, release = 0.0;
};

/** Room gate: a gate on a room or ambience track that the snare opens. With a key each hit of
    the key opens it within a millisecond (0.25 ms), holds it 50 ms and lets it close over about 80 ms;
    without one the track's own hits open it. Closed it lets through 30 dB less at amount 1
    (the amount sets how far it closes). */
class RoomGate
{
public:
    void prepare (double sampleRate, int maxBlock) noexcept;
    void process (float* const* ch, int numCh, int n, double amount, const SongContext&) noexcept;
    double gainDb() const noexcept { return lastGainDb; }

private:
    double sr = 48000.0;
    AmountSmoother s;
    HitDetector hits;
    double gate = 1.0, attack = 0.0, release = 0.0, lastGainDb = 0.0;
    int holdLeft = 0, holdLength = 0;
};

/** Bass lock: delays the track by up to 4 ms (amount x 4 ms) and flips its polarity on request,
    to line a bass (or a layer) up with the amp or layer track in the side chain, so the two add
    up in the lows instead of cancelling. The delay and the flip glide (20 ms, 10 ms). Its bass
    finder listens to both tracks for two seconds and finds the delay and polarity that line
    them up. */
class BassLock
{
public:
    struct Finding
    {
        float value = 0.0f; // the delay, in units of the amount (0..1 for 0..4 ms)
        bool flip = false;
    };

    void prepare (double sampleRate, int maxBlock);
    /** context.option: the polarity flip ("basslockFlip"). */
    void process (float* const* ch, int numCh, int n, double amount, const SongContext&) noexcept;

    /** The finder: starts listening afresh (histogram, accumulators and result cleared, two
        seconds to go). */
    void restartFinder() noexcept;
    /** Feeds the finder the track (before the lock's own delay) and the key, while it listens. */
    void listen (const float* const* ch, int numCh, const float* key, int n) noexcept;
    bool finding() const noexcept { return countdown > 0; }
    /** A finding not yet taken; false when there is none. */
    bool takeFinding (Finding& f) noexcept;

    static constexpr double kMaxSeconds = 0.004;

private:
    void analyseWindow() noexcept;

    double sr = 48000.0;
    AmountSmoother delaySmooth;
    double polarity = 1.0, polCoef = 0.0;
    std::vector<float> ring[2];
    uint32_t mask = 0, write = 0;

    // Finder: both signals low-passed at 200 Hz and decimated to about 6 kHz.
    static constexpr int kWindow = 1024;
    int decimation = 8, phase = 0, maxLag = 24;
    Biquad lpTrack, lpKey;
    std::vector<float> track, key; // maxLag samples of history, then the window
    int fill = 0;
    std::vector<int> hist;
    std::vector<double> histLag;
    double accPositive = 0.0, accNegative = 0.0;
    int64_t countdown = 0;
    bool done = false;
    Finding found;
};
} // namespace vt
