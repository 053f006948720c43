#pragma once

#include "modules/Blocks.h"
#include "modules/pitch/PitchTools.h"

#include <array>
#include <vector>

namespace vt
{
/** Makes the track speak a chord: it follows the sung pitch, picks the nearest degree of the key
    in use, plays a four-voice chord of band-limited saws on it and lays the voice's spectral
    envelope on the chord with a 16-band vocoder, level-matched to the voice ("talkbox"). */
class Talkbox
{
public:
    static constexpr int kBands = 16;
    static constexpr int kVoices = 4;

    void prepare (double sampleRate, int maxBlock);

    /** In place on numCh channels (the first two): amount 0..1, fully wet from 0.4; key 0..23. */
    void process (float* const* ch, int numCh, int n, double amount, int key) noexcept;

    double detectedPitch() const noexcept { return pitch; }
    double voiceFrequency (int v) const noexcept { return freq[(size_t) v]; }
    double matchGain() const noexcept { return gain; }

    /** The four chord notes (MIDI) on a degree of the key. */
    static std::array<int, kVoices> chordNotes (int degree, int key) noexcept;

private:
    struct BandFilter
    {
        double ic1 = 0.0, ic2 = 0.0;

        double bandPass (double a1, double a2, double a3, double x) noexcept
        {
            const double v3 = x - ic2;
            const double v1 = a1 * ic1 + a2 * v3;
            const double v2 = ic2 + a2 * ic1 + a3 * v3;
            ic1 = 2.0 * v1 - ic1;
            ic2 = 2.0 * v2 - ic2;
            return v1;
        }
    };

    struct Band
    {
        double a1 = 1.0, a2 = 0.0, a3 = 0.0;
        BandFilter voice, carrier;
        double env = 0.0;
    };

    void updateChord (int key) noexcept;
    void clearAnalysis() noexcept;

    double sampleRate = 48000.0;
    AmountSmoother smoothed;
    bool hasRun = false;

    BiquadCoefs inputLowPass;
    BiquadState lp1, lp2;
    int decimation = 0;
    std::vector<float> ring = std::vector<float> (PitchTracker::kRingSize, 0.0f);
    int write = 0;
    double peak = 0.0;
    int hop = 0;

    double rate = 12000.0;
    int maxLag = 184, minLag = 11;
    std::vector<double> diff;
    double pitch = 0.0;

    std::array<double, kVoices> freq {};
    std::array<double, kVoices> phase { 0.0, 0.25, 0.5, 0.75 };
    static constexpr std::array<double, kVoices> kDetune { 0.997, 0.999, 1.001, 1.003 };

    std::array<Band, kBands> bands;
    double attack = 0.0, release = 0.0;

    Biquad sibilance;

    double voicePower = 0.0, outPower = 0.0, powerStep = 0.0;
    double gain = 1.0, gainStep = 0.0;
    int listened = 0; // samples since it came out of rest: the level match learns as true means until then
};
} // namespace vt
