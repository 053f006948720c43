/*
 * Feeds synthetic sines, silence and noise to vt::KeyFind and vt::TasteWatch and checks what they
 * report. ToneFeeder turns a list of notes into stereo blocks for the key finder, and scaleOf
 * supplies notes loud enough to suggest one key. OneGoKeyFind is a complete reference analysis:
 * push filters and thins the samples, frame turns each full history into a chroma, and decide
 * matches the running average against 24 key profiles. One test pushes identical blocks to it and
 * to the real finder and compares the two sequences of readings exactly. The TasteWatch tests
 * measure band energies of known sines first, then the comparison built on such energies.
 */
#include "modules/analysis/KeyFind.h"

#include "support/RtCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kTwoPi = 6.283185307179586;

struct Tone
{
    int midiNote;
    double amplitude;
};

// Steady sine tones fed to a key finder in stereo blocks of 512, for `seconds`.
class ToneFeeder
{
public:
    ToneFeeder (double rate, std::vector<Tone> t) : sampleRate (rate), tones (std::move (t)) {}

    // Calls may follow one another: `position` lives in the object, so the next call continues the
    // sines where the last one stopped, without a jump in phase. A test can therefore feed 2.9 s,
    // look at the reading, and feed 0.8 s more as one signal.
    void feed (vt::KeyFind& finder, double seconds)
    {
        const int total = (int) (seconds * sampleRate);
        std::vector<float> left (512), right (512);

        for (int done = 0; done < total; done += 512)
        {
            // The last block is cut to what is left: 16 s at 44100 Hz is 705600 samples, which
            // makes 1378 full blocks and one of 64.
            const int n = std::min (512, total - done);

            for (int i = 0; i < n; ++i)
            {
                double x = 0.0;
                // The phase comes from the absolute sample position, not from a running sum, so no
                // rounding error builds up over long feeds.
                for (const auto& tone : tones)
                    x += tone.amplitude * std::sin (kTwoPi * frequency (tone.midiNote) * (double) position / sampleRate);

                left[(size_t) i] = right[(size_t) i] = (float) x;
                ++position;
            }

            const float* chans[] { left.data(), right.data() };
            finder.push (chans, 2, n);
        }
    }

    // Equal temperament around note 69 at 440 Hz; note 60 gives 440 * 2^(-9/12), about 261.63 Hz.
    static double frequency (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

private:
    double sampleRate;
    std::vector<Tone> tones;
    int64_t position = 0;
};

// A scale with each degree as loud as its weight in the key's profile, so it reads clearly.
std::vector<Tone> scaleOf (int root, bool minor)
{
    static const int majorSteps[] { 0, 2, 4, 5, 7, 9, 11 };
    static const int minorSteps[] { 0, 2, 3, 5, 7, 8, 10 };
    static const double majorWeights[] { 6.35, 3.48, 4.38, 4.09, 5.19, 3.66, 2.88 };
    static const double minorWeights[] { 6.33, 3.52, 5.38, 3.53, 4.75, 3.98, 3.17 };

    std::vector<Tone> tones;
    for (int i = 0; i < 7; ++i)
    {
        const double w = (minor ? minorWeights : majorWeights)[i];
        // The weight is squared because the analysis takes the square root of each peak's
        // magnitude, which brings the contribution back to a multiple of w. A weight of 6.35 gives
        // an amplitude of about 0.0202, and 2.88 gives about 0.0041.
        tones.push_back ({ 60 + root + (minor ? minorSteps : majorSteps)[i], 0.02 * w * w / 40.0 });
    }
    return tones;
}

// `key` counts 0 to 11 for the major keys from C upwards and 12 to 23 for the minor ones, so A
// minor is 12 + 9 = 21.
struct KeyCase
{
    const char* name;
    double rate;
    std::vector<Tone> tones;
    int key;
    float minConfidence;
    double seconds;
};

// The key finder as it analysed each frame in one go, kept beside the spread analysis to show
// that spreading changes no reading: the same filter, frames, transform (twiddles turned per
// butterfly, bit reversal by swaps), chroma, average and decision.
class OneGoKeyFind
{
public:
    explicit OneGoKeyFind (double rate)
    {
        // Thinning by 8 above 60 kHz keeps the analysis rate near that of the lower rates: 96000 /
        // 8 and 48000 / 4 are both 12000 Hz, so a bin covers the same width in both.
        decimation = rate > 60000.0 ? 8 : 4;
        analysisRate = rate / decimation;
        // The cutoff has to stay below half the analysis rate, or the thinning would fold higher
        // tones onto wrong notes. At 44100 Hz the 2600 Hz limit holds; at 22050 Hz the analysis
        // rate is 5512.5 Hz and the cutoff drops to about 2481 Hz.
        const double fc = std::min (2600.0, 0.45 * analysisRate);
        // The tangent corrects the frequency warping of the bilinear transform, and the sqrt(2)
        // terms below make the section a second-order Butterworth low-pass.
        const double k = std::tan (kPi * fc / rate);
        const double n = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
        b0 = k * k * n;
        b1 = 2.0 * b0;
        b2 = b0;
        a1 = 2.0 * (k * k - 1.0) * n;
        a2 = (1.0 - std::sqrt (2.0) * k + k * k) * n;
        for (int i = 0; i < kFrame; ++i)
            window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * kPi * i / (kFrame - 1));
        for (int bin = 1; bin < kFrame / 2; ++bin)
        {
            const double f = bin * analysisRate / kFrame;
            const double m = 12.0 * std::log2 (f / 440.0) + 69.0;
            const double r = std::round (m);
            // A bin more than 0.42 semitones from the nearest note lies almost between two notes,
            // so it keeps class -1 and is ignored, as are bins outside 60 to 2100 Hz.
            if (f < 60.0 || f > 2100.0 || std::abs (m - r) > 0.42)
                continue;
            // Note numbers modulo 12 put C at 0, so 440 Hz, note 69, lands in class 9.
            binClass[(size_t) bin] = (((int) r % 12) + 12) % 12;
            binWeights[(size_t) bin] = f < 120.0 ? 0.6 : 1.0;
        }
        // The decay for one hop of a 40-second time constant: after 40 s of counted frames an old
        // contribution has shrunk to 1/e.
        leak = std::exp (-((double) kHop / analysisRate) / 40.0);
    }

    // Reads both ch[0] and ch[1] without a check, so the caller must pass two channels, which may
    // be the same buffer.
    void push (const float* const* ch, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const double x = 0.5 * ((double) ch[0][i] + (double) ch[1][i]);
            const double y = b0 * x + z1;
            // z1 and z2 carry the filter over block borders. The filter runs on every input
            // sample, also on those dropped just below, because skipping any would change its
            // response.
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            if (++count < decimation)
                continue;
            count = 0;
            history[(size_t) fill++] = y;
            if (fill >= kFrame)
            {
                frame();
                // The newest part of the history moves to the front so that frames overlap. Going
                // on from fill = kHop matches the length of that kept part only while kHop is half
                // of kFrame.
                std::copy (history.begin() + kHop, history.end(), history.begin());
                fill = kHop;
            }
        }
    }

    // `heard` counts seconds weighted by clarity, not elapsed time, and `key` stays -1 until four
    // of them have gathered.
    double heard = 0.0;
    int key = -1;
    float confidence = 0.0f;
    std::array<double, 12> averaged {};

private:
    // Both sizes come from the class under test, so the frames cut here cover the same samples as
    // its own. The transform below needs kFrame to be a power of two.
    static constexpr int kFrame = vt::KeyFind::kFrame, kHop = vt::KeyFind::kHop;
    static constexpr double kPi = 3.14159265358979323846;

    void frame()
    {
        double energy = 0.0;
        for (int i = 0; i < kFrame; ++i)
        {
            buffer[(size_t) i] = { history[(size_t) i] * window[(size_t) i], 0.0 };
            energy += history[(size_t) i] * history[(size_t) i];
        }
        // A mean power below 1e-8, that is -80 dB, leaves before the average, the heard time and
        // the decision are touched, so silence neither fades nor changes an earlier reading.
        if (energy / kFrame < 1e-8)
            return;

        // j counts in bit-reversed order beside i. With eight entries, i = 1, 2, 3 would pair with
        // j = 4, 2, 6. Swapping only when i < j exchanges each pair once; without that test the
        // second visit would undo the first.
        for (int i = 1, j = 0; i < kFrame; ++i)
        {
            int bit = kFrame >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (buffer[(size_t) i], buffer[(size_t) j]);
        }
        // Each pass joins neighbouring transforms of half the length into one, starting from
        // pairs, which is why the input had to be reordered first.
        for (int length = 2; length <= kFrame; length <<= 1)
        {
            const double angle = -2.0 * kPi / length;
            const std::complex<double> turn (std::cos (angle), std::sin (angle));
            for (int start = 0; start < kFrame; start += length)
            {
                std::complex<double> w (1.0, 0.0);
                for (int k = 0; k < length / 2; ++k)
                {
                    auto& a = buffer[(size_t) (start + k)];
                    auto& b = buffer[(size_t) (start + k + length / 2)];
                    const auto t = b * w;
                    b = a - t;
                    a += t;
                    // Repeated multiplication gathers rounding in w. Taking a fresh cosine and
                    // sine for each k would alter the last bits, and the spread test compares
                    // readings for equality.
                    w *= turn;
                }
            }
        }

        // The input is real, so the upper half of the spectrum mirrors the lower one and is left
        // out.
        std::array<double, kFrame / 2> mag {};
        for (int bin = 0; bin < kFrame / 2; ++bin)
            mag[(size_t) bin] = std::abs (buffer[(size_t) bin]);

        std::array<double, 12> chroma {};
        double total = 0.0;
        // The bounds keep bin - 2 and bin + 2 inside `mag`, since the peak test looks two bins to
        // each side.
        for (size_t bin = 2; bin + 3 <= kFrame / 2; ++bin)
        {
            const int pc = binClass[bin];
            // Only spectral peaks count. Being strictly above the left neighbour but merely not
            // below the right one lets a flat top such as 3, 5, 5, 3 count once. The last
            // condition asks for at least twice the mean of the four surrounding bins, which drops
            // weak ripples.
            if (pc < 0 || ! (mag[bin - 1] < mag[bin] && mag[bin + 1] <= mag[bin]
                             && mag[bin] >= 0.5 * (mag[bin - 2] + mag[bin - 1] + mag[bin + 1] + mag[bin + 2])))
                continue;
            // The square root keeps loud notes from drowning the others: a peak four times as high
            // counts twice as much.
            const double v = std::sqrt (mag[bin]) * binWeights[bin];
            chroma[(size_t) pc] += v;
            total += v;
        }
        // Without a single accepted peak there is nothing to divide by, so the frame is dropped.
        if (total <= 0.0)
            return;
        const double top = *std::max_element (chroma.begin(), chroma.end());
        // Measures how far one pitch class stands out. An even spread gives a share of 1/12 and a
        // clarity of 0, a share of 0.22 gives 0.5, and anything from 0.32 up, such as a third each
        // for three notes, gives 1.
        const double clarity = std::clamp ((top / total - 0.12) / 0.2, 0.0, 1.0);
        if (clarity <= 0.0)
            return;
        // Dividing by `total` removes the loudness, so a quiet frame weighs as much as a loud one
        // of equal clarity.
        for (size_t pc = 0; pc < 12; ++pc)
            averaged[pc] = averaged[pc] * leak + chroma[pc] * clarity / total;
        heard += clarity * kHop / analysisRate;
        decide();
    }

    // Scores each key by the correlation between the averaged chroma and that key's profile, both
    // taken relative to their means, so neither overall level nor an even background affects the
    // result.
    void decide()
    {
        static constexpr double major[12] { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
        static constexpr double minor[12] { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };
        double mean = 0.0, spread = 0.0;
        for (auto a : averaged)
            mean += a / 12.0;
        std::array<double, 12> d {};
        for (size_t pc = 0; pc < 12; ++pc)
        {
            d[pc] = averaged[pc] - mean;
            spread += d[pc] * d[pc];
        }
        // Correlations lie between -1 and 1, so -2 guarantees that the first key replaces the
        // starting value.
        double best = -2.0, second = -2.0;
        int bestKey = -1;
        for (int k = 0; k < 24; ++k)
        {
            const auto* profile = k < 12 ? major : minor;
            double profileMean = 0.0, num = 0.0, profileSpread = 0.0;
            for (int i = 0; i < 12; ++i)
                profileMean += profile[i] / 12.0;
            for (int pc = 0; pc < 12; ++pc)
            {
                // Rotates the profile so that its first entry falls on the root. For key 21 the
                // root is 9: class 9 reads entry 0 and class 0 reads entry 3, the minor third.
                const double p = profile[(pc - k % 12 + 12) % 12] - profileMean;
                num += d[(size_t) pc] * p;
                profileSpread += p * p;
            }
            // A completely flat chroma has no spread and scores 0 for all keys instead of dividing
            // by zero.
            const double s = spread > 0.0 ? num / std::sqrt (profileSpread * spread) : 0.0;
            // On a tie the lower key number stays in front and the other becomes the runner-up,
            // which makes the lead, and so the confidence, 0.
            if (s > best)
            {
                second = best;
                best = s;
                bestKey = k;
            }
            else if (s > second)
            {
                second = s;
            }
        }
        const auto unit = [] (double x) { return std::clamp (x, 0.0, 1.0); };
        // Three factors must all be present: a good match, a lead over the runner-up, and time.
        // Scores of 0.83 and 0.76 saturate the first, give 0.07 / 0.12 or about 0.58 for the
        // second, and after twelve heard seconds the third is 1, so the result is about 0.58.
        confidence = (float) (unit ((best - 0.4) / 0.4) * unit ((best - second) / 0.12) * unit ((heard - 3.0) / 9.0));
        if (heard >= 4.0)
            key = bestKey;
    }

    int decimation = 4, count = 0, fill = 0;
    double analysisRate = 11025.0, b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0, leak = 0.99;
    std::array<double, kFrame> history {}, window {};
    std::array<std::complex<double>, kFrame> buffer {};
    // Starts at -1, meaning no pitch class, because the constructor fills in only the bins it
    // accepts.
    std::array<int, kFrame / 2> binClass = [] { std::array<int, kFrame / 2> c {}; c.fill (-1); return c; }();
    std::array<double, kFrame / 2> binWeights {};
};
} // namespace

TEST (KeyFind, DecimationFollowsTheSampleRate)
{
    vt::KeyFind finder;
    // The values before any prepare call are checked too; they equal those for 44100 Hz.
    EXPECT_EQ (finder.getDecimation(), 4);
    EXPECT_EQ (finder.getAnalysisRate(), 11025.0);

    const struct
    {
        double rate;
        // 60000 Hz itself still thins by 4, which pins down the side of the limit it belongs to.
        int decimation;
    } cases[] { { 44100.0, 4 }, { 48000.0, 4 }, { 60000.0, 4 }, { 88200.0, 8 }, { 96000.0, 8 } };

    for (const auto& c : cases)
    {
        finder.prepare (c.rate);
        EXPECT_EQ (finder.getDecimation(), c.decimation) << c.rate;
        EXPECT_DOUBLE_EQ (finder.getAnalysisRate(), c.rate / c.decimation);
    }
}

TEST (KeyFind, HearsKnownKeysAtBothRates)
{
    const std::vector<Tone> cMajorTriad { { 60, 0.2 }, { 64, 0.2 }, { 67, 0.2 } };
    const std::vector<Tone> aMinorTriad { { 57, 0.2 }, { 60, 0.2 }, { 64, 0.2 } };

    const KeyCase cases[] {
        // C, E and G lean towards E minor too, so the lead, and with it the confidence, is modest.
        { "C major triad", 44100.0, cMajorTriad, 0, 0.45f, 16.0 },
        { "C major triad", 96000.0, cMajorTriad, 0, 0.45f, 16.0 },
        { "A minor triad", 44100.0, aMinorTriad, 21, 0.95f, 16.0 },
        { "A minor triad", 96000.0, aMinorTriad, 21, 0.95f, 16.0 },
        // Seven tones spread the chroma, so each frame counts for less of a heard second.
        { "D major scale", 44100.0, scaleOf (2, false), 2, 0.9f, 32.0 },
        { "E minor scale", 96000.0, scaleOf (4, true), 16, 0.9f, 32.0 },
        { "F# minor scale", 48000.0, scaleOf (6, true), 18, 0.9f, 32.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " at " + std::to_string ((int) c.rate));
        vt::KeyFind finder;
        finder.prepare (c.rate);
        ToneFeeder feeder (c.rate, c.tones);

        feeder.feed (finder, c.seconds);
        EXPECT_EQ (finder.getKey(), c.key);
        EXPECT_GE (finder.getConfidence(), c.minConfidence);
        EXPECT_LE (finder.getConfidence(), 1.0f);
    }
}

TEST (KeyFind, ConfidenceGrowsWithHeardTime)
{
    vt::KeyFind finder;
    finder.prepare (44100.0);
    ToneFeeder feeder (44100.0, { { 60, 0.2 }, { 64, 0.2 }, { 67, 0.2 } });

    // Nothing is decided before four heard seconds, and nothing is trusted before three.
    feeder.feed (finder, 2.9);
    EXPECT_EQ (finder.getKey(), -1);
    EXPECT_EQ (finder.getConfidence(), 0.0f);
    EXPECT_LT (finder.getHeardSeconds(), 3.0);

    // 3.7 s have now been fed, which lands between the two limits: confidence may rise above 0
    // while the key is still open.
    feeder.feed (finder, 0.8);
    EXPECT_EQ (finder.getKey(), -1);
    EXPECT_GT (finder.getConfidence(), 0.0f);

    feeder.feed (finder, 2.0);
    EXPECT_EQ (finder.getKey(), 0);
    const float early = finder.getConfidence();

    feeder.feed (finder, 7.0);
    const float later = finder.getConfidence();
    EXPECT_GT (later, early);
    EXPECT_GT (finder.getHeardSeconds(), 12.0);

    // Past twelve heard seconds the time no longer adds confidence.
    feeder.feed (finder, 4.0);
    EXPECT_NEAR (finder.getConfidence(), later, 0.02f);

    // C major is the best match, E minor the runner-up.
    const auto s = finder.scores();
    EXPECT_NEAR (s[0], 0.83, 0.03);
    // Index 16 is 12 + 4, E minor, which shares the notes E and G with the chord.
    EXPECT_NEAR (s[16], 0.76, 0.03);
    for (int k = 1; k < 24; ++k)
        EXPECT_LT (s[(size_t) k], s[0]) << k;

    // Preparing again starts over.
    finder.prepare (48000.0);
    EXPECT_EQ (finder.getKey(), -1);
    EXPECT_EQ (finder.getConfidence(), 0.0f);
    EXPECT_EQ (finder.getHeardSeconds(), 0.0);
}

TEST (KeyFind, SilenceNoiseAndNoChannelsDecideNothing)
{
    vt::KeyFind finder;
    finder.prepare (48000.0);

    std::vector<float> silence (480, 0.0f);
    const float* chans[] { silence.data(), silence.data() };
    // 2000 blocks of 480 are 20 s, far beyond the four heard seconds a decision takes, so only the
    // lack of signal can keep the key at -1.
    for (int i = 0; i < 2000; ++i)
        finder.push (chans, 2, 480);
    for (int i = 0; i < 500; ++i)
        finder.push (nullptr, 0, 480);

    EXPECT_EQ (finder.getKey(), -1);
    EXPECT_EQ (finder.getConfidence(), 0.0f);
    EXPECT_EQ (finder.getHeardSeconds(), 0.0);

    // A decided key survives silence that follows it.
    ToneFeeder feeder (48000.0, { { 57, 0.2 }, { 60, 0.2 }, { 64, 0.2 } });
    feeder.feed (finder, 10.0);
    // The last frame's analysis may still be running into the first quiet blocks.
    for (int i = 0; i < 16 && finder.isAnalysing(); ++i)
        finder.push (chans, 2, 480);
    ASSERT_FALSE (finder.isAnalysing());
    const int key = finder.getKey();
    const float confidence = finder.getConfidence();
    ASSERT_EQ (key, 21);

    for (int i = 0; i < 1000; ++i)
        finder.push (chans, 2, 480);
    EXPECT_EQ (finder.getKey(), key);
    EXPECT_EQ (finder.getConfidence(), confidence);
}

TEST (KeyFind, MonoFeedsHalfOfTheChannel)
{
    vt::KeyFind mono, stereo;
    mono.prepare (44100.0);
    stereo.prepare (44100.0);

    std::vector<float> x (441), zero (441, 0.0f);
    int64_t pos = 0;

    for (int block = 0; block < 600; ++block)
    {
        for (auto& v : x)
        {
            const double t = (double) pos++ / 44100.0;
            v = (float) (0.3 * std::sin (kTwoPi * 440.0 * t) + 0.3 * std::sin (kTwoPi * 659.26 * t));
        }

        const float* m[] { x.data() };
        // A silent right channel makes the stereo average 0.5 * (x + 0). Mono must take the same
        // half, and the readings are compared exactly because the arithmetic should then be
        // identical.
        const float* s[] { x.data(), zero.data() };
        mono.push (m, 1, 441);
        stereo.push (s, 2, 441);
    }

    // Keeps the comparisons below from passing merely because both finders heard nothing.
    EXPECT_GT (mono.getHeardSeconds(), 0.0);
    EXPECT_EQ (mono.getHeardSeconds(), stereo.getHeardSeconds());
    EXPECT_EQ (mono.scores(), stereo.scores());
    EXPECT_EQ (mono.getConfidence(), stereo.getConfidence());
}

TEST (KeyFind, SpreadFramesReadAsFramesInOneGo)
{
    // Each frame's analysis is spread over the samples after it; every reading must be the one a
    // frame analysed in one go gives, bit for bit, in the same order, and arrive within
    // kSteps * kStepEvery analysis samples. Small blocks, a frame-sized one and odd ones.
    struct Case
    {
        const char* name;
        double rate;
        int block;
        std::vector<Tone> tones;
        double noise;
    };
    const Case cases[] {
        { "C major triad, 16", 44100.0, 16, { { 60, 0.2 }, { 64, 0.2 }, { 67, 0.2 } }, 0.0 },
        { "A minor triad in noise, 64", 48000.0, 64, { { 57, 0.2 }, { 60, 0.2 }, { 64, 0.2 } }, 0.05 },
        { "E minor scale, 37", 96000.0, 37, scaleOf (4, true), 0.0 },
        { "F# minor scale, 4096", 48000.0, 4096, scaleOf (6, true), 0.01 },
        // Low enough that the chroma reads bins above a quarter of the frame: the full last passes.
        { "D major scale, 64", 22050.0, 64, scaleOf (2, false), 0.01 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vt::KeyFind spread;
        spread.prepare (c.rate);
        OneGoKeyFind oneGo (c.rate);

        struct Reading
        {
            double heard;
            int key;
            float confidence;
            bool operator== (const Reading& o) const { return heard == o.heard && key == o.key && confidence == o.confidence; }
        };
        std::vector<Reading> fromSpread, fromOneGo;
        // Stores a reading only when it differs from the last one, so the lists hold the order of
        // changes and not their timing, and a delayed result still compares equal.
        const auto note = [] (std::vector<Reading>& list, Reading r) {
            if (list.empty() || ! (list.back() == r))
                list.push_back (r);
        };

        std::minstd_rand random (3);
        std::uniform_real_distribution<double> uniform (-1.0, 1.0);
        std::vector<float> x ((size_t) c.block);
        const float* chans[] { x.data(), x.data() };
        const int64_t total = (int64_t) (14.0 * c.rate);
        // Steps are counted in analysis samples, so the factor of the decimation converts the
        // allowed delay into input samples.
        const int64_t lag = (int64_t) vt::KeyFind::kSteps * vt::KeyFind::kStepEvery * spread.getDecimation();
        int64_t lastOneGoChange = 0;
        for (int64_t pos = 0; pos < total; pos += c.block)
        {
            for (int i = 0; i < c.block; ++i)
            {
                double v = c.noise * uniform (random);
                for (const auto& tone : c.tones)
                    v += tone.amplitude * std::sin (kTwoPi * ToneFeeder::frequency (tone.midiNote) * (double) (pos + i) / c.rate);
                x[(size_t) i] = (float) v;
            }
            spread.push (chans, 2, c.block);
            oneGo.push (chans, c.block);

            const auto before = fromOneGo.size();
            note (fromOneGo, { oneGo.heard, oneGo.key, oneGo.confidence });
            if (fromOneGo.size() != before)
                lastOneGoChange = pos + c.block;
            note (fromSpread, { spread.getHeardSeconds(), spread.getKey(), spread.getConfidence() });

            // Never ahead of the frame in one go, and caught up once the spread steps are done.
            ASSERT_LE (fromSpread.size(), fromOneGo.size());
            // Changes are noticed only at block ends, so one more block is allowed on top of the
            // lag. Within that time the spread list may be shorter, but not longer.
            if (pos + c.block - lastOneGoChange > lag + c.block)
            {
                ASSERT_EQ (fromSpread.size(), fromOneGo.size()) << "at sample " << pos;
            }
        }

        // Let the last frame finish: then every reading matches, in order.
        std::vector<float> zero (64, 0.0f);
        const float* quiet[] { zero.data(), zero.data() };
        // Only the spread finder gets this quiet tail; the reference already has its final
        // reading, and feeding it too could add new ones.
        for (int64_t done = 0; done <= lag && spread.isAnalysing(); done += 64)
            spread.push (quiet, 2, 64);
        ASSERT_FALSE (spread.isAnalysing());
        note (fromSpread, { spread.getHeardSeconds(), spread.getKey(), spread.getConfidence() });
        // More than 20 distinct readings show that the equality below compares real content.
        EXPECT_GT (fromOneGo.size(), 20u);
        EXPECT_TRUE (fromSpread == fromOneGo);
    }
}

TEST (KeyFind, FeedingIsRealtimeSafe)
{
    if (! vt::test::realtimeCheckAvailable())
        GTEST_SKIP() << "allocation check unavailable in this build";

    vt::KeyFind finder;
    finder.prepare (96000.0);

    // The buffer is made before the scope opens, because an allocation inside it would be counted
    // against push.
    std::vector<float> x (1024);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (0.2 * std::sin (kTwoPi * 261.63 * (double) i / 96000.0));
    const float* chans[] { x.data(), x.data() };

    vt::test::resetRealtimeViolations();
    {
        vt::test::RealtimeScope scope;
        for (int i = 0; i < 200; ++i) // several analysis frames
            finder.push (chans, 2, 1024);
    }
    EXPECT_EQ (vt::test::realtimeViolations().total(), 0);
}

//==============================================================================
namespace
{
std::vector<float> sine (double hz, double rate, int n, double amplitude = 0.5)
{
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n; ++i)
        out[(size_t) i] = (float) (amplitude * std::sin (kTwoPi * hz * i / rate));
    return out;
}

// Energies are powers, so the factor is 10 and not 20: twice the energy reads as about 3 dB.
double dbRatio (double a, double b) { return 10.0 * std::log10 (a / b); }
} // namespace

TEST (TasteWatch, BandsHearWhereTheyShould)
{
    constexpr double rate = 48000.0;
    vt::TasteWatch watch;
    watch.prepare (rate);
    // The coefficient belongs to an average with a time constant of two seconds, whatever the
    // sample rate.
    EXPECT_DOUBLE_EQ (watch.getCoefficient(), std::exp (-1.0 / (2.0 * rate)));

    const struct
    {
        double hz;
        int loudest;
    } cases[] { { 316.0, vt::TasteWatch::mud }, { 3870.0, vt::TasteWatch::harsh }, { 50.0, vt::TasteWatch::low } };

    for (const auto& c : cases)
    {
        vt::TasteWatch::Side side;
        side.prepare (rate);
        // Twelve seconds are six time constants, which leaves about e^-6 or 0.25 % of the settling
        // to go, well inside the tolerances below.
        const auto x = sine (c.hz, rate, (int) (12.0 * rate));
        const float* chans[] { x.data() };
        side.push (chans, 1, (int) x.size(), watch.getCoefficient());

        const auto& e = side.getEnergies();
        EXPECT_NEAR (e[0], 0.125, 0.01) << c.hz; // a 0.5 sine has power 0.125
        EXPECT_NEAR (dbRatio (e[(size_t) c.loudest], e[0]), 0.0, 0.5) << c.hz;

        // Entry 0 is the reference for the whole signal, so the loop over the bands starts at 1.
        for (int b = 1; b < 4; ++b)
        {
            if (b == c.loudest)
                continue;
            EXPECT_LT (dbRatio (e[(size_t) b], e[0]), -6.0) << c.hz << " band " << b;
        }
    }
}

TEST (TasteWatch, StereoSumsAndSilenceDecays)
{
    constexpr double rate = 44100.0;
    vt::TasteWatch watch;
    watch.prepare (rate);

    const auto x = sine (1000.0, rate, (int) (10.0 * rate), 0.25);
    vt::TasteWatch::Side mono, stereo, split;
    for (auto* s : { &mono, &stereo, &split })
        s->prepare (rate);

    const float* one[] { x.data() };
    const float* two[] { x.data(), x.data() };
    mono.push (one, 1, (int) x.size(), watch.getCoefficient());
    stereo.push (two, 2, (int) x.size(), watch.getCoefficient());
    // The overload with two separate pointers must agree exactly with the one taking a channel
    // array.
    split.push (x.data(), x.data(), 2, (int) x.size(), watch.getCoefficient());

    for (size_t b = 0; b < 4; ++b)
    {
        // Energies add over the channels instead of being averaged, so the same sine on both sides
        // reads twice the mono value.
        EXPECT_NEAR (stereo.getEnergies()[b], 2.0 * mono.getEnergies()[b], 1e-9 + 1e-6 * stereo.getEnergies()[b]);
        EXPECT_EQ (stereo.getEnergies()[b], split.getEnergies()[b]);
    }

    // No channels: two seconds take every energy down to 1/e of where it was.
    const auto before = stereo.getEnergies();
    stereo.push (nullptr, 0, (int) (2.0 * rate), watch.getCoefficient());
    for (size_t b = 0; b < 4; ++b)
        EXPECT_NEAR (stereo.getEnergies()[b] / before[b], std::exp (-1.0), 1e-6);

    // No samples: nothing changes.
    const auto held = stereo.getEnergies();
    stereo.push (two, 2, 0, watch.getCoefficient());
    EXPECT_EQ (stereo.getEnergies(), held);
}

TEST (TasteWatch, ComparesOutputWithInput)
{
    using E = std::array<double, 4>;
    // The arrays hold the whole signal first, then mud, harsh and low; compare takes the input's
    // energies before the output's.
    vt::TasteWatch::Taste t;

    // Equal balance on both sides reads 0 dB everywhere, whatever the loudness.
    ASSERT_TRUE (vt::TasteWatch::compare (E { 1e-2, 2e-3, 1e-3, 4e-3 }, E { 1e-4, 2e-5, 1e-5, 4e-5 }, t));
    EXPECT_NEAR (t.harsh, 0.0f, 1e-4f);
    EXPECT_NEAR (t.mud, 0.0f, 1e-4f);
    EXPECT_NEAR (t.low, 0.0f, 1e-4f);

    // Twice the share of the harsh band, half the mud.
    ASSERT_TRUE (vt::TasteWatch::compare (E { 1e-2, 2e-3, 1e-3, 4e-3 }, E { 1e-2, 1e-3, 2e-3, 4e-3 }, t));
    // The harsh share goes from 0.1 to 0.2, and 10 * log10(2) is 3.0103 dB; the mud share halves,
    // which gives the same figure with a minus sign.
    EXPECT_NEAR (t.harsh, 3.0103f, 1e-3f);
    EXPECT_NEAR (t.mud, -3.0103f, 1e-3f);
    EXPECT_NEAR (t.low, 0.0f, 1e-4f);

    // A band the input hardly has is not judged.
    ASSERT_TRUE (vt::TasteWatch::compare (E { 1e-2, 2e-3, 1e-3, 0.9e-6 }, E { 1e-2, 2e-3, 1e-3, 4e-3 }, t));
    // The input's low band holds only 0.00009 of its energy, so the reading is 0 although the
    // output has a strong low band.
    EXPECT_EQ (t.low, 0.0f);

    // Too quiet on either side: nothing to show.
    EXPECT_FALSE (vt::TasteWatch::compare (E { 1e-7, 1e-8, 1e-8, 1e-8 }, E { 1e-2, 1e-3, 1e-3, 1e-3 }, t));
    EXPECT_FALSE (vt::TasteWatch::compare (E { 1e-2, 1e-3, 1e-3, 1e-3 }, E { 1e-9, 1e-10, 1e-10, 1e-10 }, t));
    // Just above both limits a comparison is made again. The output may be a hundred times weaker
    // than the input: 1.1e-9 is enough there, while the input needs more than 1e-7.
    EXPECT_TRUE (vt::TasteWatch::compare (E { 1.1e-7, 1e-8, 1e-8, 1e-8 }, E { 1.1e-9, 1e-10, 1e-10, 1e-10 }, t));
}

TEST (TasteWatch, PushIsRealtimeSafe)
{
    if (! vt::test::realtimeCheckAvailable())
        GTEST_SKIP() << "allocation check unavailable in this build";

    vt::TasteWatch watch;
    watch.prepare (48000.0);
    const auto x = sine (500.0, 48000.0, 4096);
    const float* chans[] { x.data(), x.data() };

    vt::test::resetRealtimeViolations();
    {
        // The inner block ends the scope before the expectation runs, so whatever the test
        // framework allocates is not counted.
        vt::test::RealtimeScope scope;
        watch.input.push (chans, 2, 4096, watch.getCoefficient());
        watch.output.push (chans[0], chans[1], 2, 4096, watch.getCoefficient());
        watch.output.push (nullptr, 0, 4096, watch.getCoefficient());
    }
    EXPECT_EQ (vt::test::realtimeViolations().total(), 0);
}
