// What the engine hears of the track before it changes it: band levels, onsets and gaps, the
// side/mid balance, and the key finder's feed; directly on the detectors and through blocks.

#include "processor/PluginProcessor.h"

#include "engine/EngineState.h"
#include "engine/AnalysisFeeds.h"

#include "support/RtCheck.h"
#include "support/ScopedUserDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <complex>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kFrame = 1600; // the engine's sub-block at 48 kHz

double db (double power) { return 10.0 * std::log10 (power + 1e-12); }

/** |H|² at hz of the one-pole low-pass y = x + (y - x) c. */
std::complex<double> onePole (double c, double hz)
{
    const auto z1 = std::polar (1.0, -vt::kTwoPi * hz / kRate);
    return (1.0 - c) / (1.0 - c * z1);
}

/** Sum of squares of an impulse response h[n], for the powers that white noise leaves. */
double energyOf (const std::function<double (int)>& h)
{
    double sum = 0.0;
    for (int n = 0; n < 200000; ++n)
        sum += h (n) * h (n);
    return sum;
}

std::vector<float> sine (double hz, double amp, int n, int64_t start = 0)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) (amp * std::sin (vt::kTwoPi * hz * (double) (start + i) / kRate));
    return x;
}

std::vector<float> noise (double amp, int n, int seed)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = (float) amp * (2.0f * random.nextFloat() - 1.0f);
    return x;
}

/** Runs the band detectors over whole signals in engine-sized sub-blocks; returns the mean of
    each power over the readings taken after the first `settle` seconds. */
struct BandReading
{
    double all = 0, lo = 0, mid = 0, hi = 0;
};

BandReading runBands (vt::BandDetectors& d, const float* l, const float* r, int numCh, int n, double settle)
{
    BandReading mean;
    int count = 0;
    for (int start = 0; start < n; start += kFrame)
    {
        const int len = std::min (kFrame, n - start);
        d.process (l + start, r != nullptr ? r + start : nullptr, numCh, len);
        if (start >= settle * kRate)
        {
            mean.all += d.all;
            mean.lo += d.lo;
            mean.mid += d.mid;
            mean.hi += d.hi;
            ++count;
        }
    }
    for (auto* p : { &mean.all, &mean.lo, &mean.mid, &mean.hi })
        *p /= std::max (1, count);
    return mean;
}

/** A processor with a main bus layout of its own, rendering blocks of its input. */
struct Track
{
    vt::test::ScopedUserDir userDir;
    std::unique_ptr<VantrelProcessor> processor = std::make_unique<VantrelProcessor> (vt::kPlainBuild);
    juce::MidiBuffer midi;

    explicit Track (const juce::AudioChannelSet& set = juce::AudioChannelSet::stereo())
    {
        auto layout = p().getBusesLayout();
        layout.inputBuses.getReference (0) = set;
        layout.outputBuses.getReference (0) = set;
        EXPECT_TRUE (p().setBusesLayout (layout));
        p().setRateAndBufferSizeDetails (kRate, 512);
        p().prepareToPlay (kRate, 512);
    }

    VantrelProcessor& p() { return *processor; }
    vt::EngineState& engine() { return processor->getEngineState(); }
    int channels() { return p().getMainBusNumOutputChannels(); }

    /** Renders the signals (one per main channel) in blocks of 512. */
    void render (const std::vector<const std::vector<float>*>& in)
    {
        const int n = (int) in[0]->size();
        juce::AudioBuffer<float> buffer (std::max (p().getTotalNumInputChannels(), p().getTotalNumOutputChannels()), 512);
        for (int start = 0; start < n; start += 512)
        {
            const int len = std::min (512, n - start);
            buffer.setSize (buffer.getNumChannels(), len, false, false, true);
            buffer.clear();
            for (int ch = 0; ch < (int) in.size(); ++ch)
                buffer.copyFrom (ch, 0, in[(size_t) ch]->data() + start, len);
            p().processBlock (buffer, midi);
        }
    }
};
} // namespace

//==============================================================================
TEST (BandDetectors, SinesLandInTheirBandsAsTheFiltersGive)
{
    vt::BandDetectors d;
    d.prepare (kRate);
    const double amp = 0.25;
    const int n = (int) (2.0 * kRate);

    for (const double hz : { 60.0, 1000.0, 10000.0 })
    {
        const auto h1 = onePole (d.c1, hz), h2 = onePole (d.c2, hz);
        const double p = amp * amp / 2.0;
        const double expected[] { db (p), db (p * std::norm (h1)), db (p * std::norm (h2 - h1)), db (p * std::norm (1.0 - h2)) };

        struct Layout
        {
            const char* name;
            int numCh;
            double gainDb;
        };

        // The channels' powers add: the same sine on both sides reads 3 dB above one channel.
        for (const auto& layout : { Layout { "mono", 1, 0.0 }, Layout { "stereo", 2, 10.0 * std::log10 (2.0) } })
        {
            d.prepare (kRate);
            const auto x = sine (hz, amp, n);
            const auto r = runBands (d, x.data(), x.data(), layout.numCh, n, 1.5);
            const double got[] { db (r.all), db (r.lo), db (r.mid), db (r.hi) };
            for (int band = 0; band < 4; ++band)
                EXPECT_NEAR (got[band], expected[band] + layout.gainDb, 0.05) << hz << " Hz, " << layout.name << ", band " << band;
        }
    }

    // Where each sine belongs: the low one in the low band, the high one in the high band.
    d.prepare (kRate);
    auto x = sine (60.0, amp, n);
    auto r = runBands (d, x.data(), nullptr, 1, n, 1.5);
    EXPECT_GT (db (r.lo), db (r.all) - 0.5);
    EXPECT_LT (db (r.hi), db (r.all) - 30.0);
    d.prepare (kRate);
    x = sine (10000.0, amp, n);
    r = runBands (d, x.data(), nullptr, 1, n, 1.5);
    EXPECT_GT (db (r.hi), db (r.all) - 3.5);
    EXPECT_LT (db (r.lo), db (r.all) - 25.0);
}

TEST (BandDetectors, NoiseSpreadsAsTheImpulseResponsesGiveAndDecaysWithoutChannels)
{
    vt::BandDetectors d;
    d.prepare (kRate);
    const double c1 = d.c1, c2 = d.c2;
    const auto h1 = [c1] (int k) { return (1.0 - c1) * std::pow (c1, k); };
    const auto h2 = [c2] (int k) { return (1.0 - c2) * std::pow (c2, k); };
    const double share[] { 1.0, energyOf (h1), energyOf ([&] (int k) { return h2 (k) - h1 (k); }),
                           energyOf ([&] (int k) { return (k == 0 ? 1.0 : 0.0) - h2 (k); }) };

    const double amp = 0.3, power = amp * amp / 3.0; // uniform noise
    const int n = (int) (8.0 * kRate);
    const auto left = noise (amp, n, 1), right = noise (amp, n, 2);

    // Two independent channels carry twice the power of one.
    for (const int numCh : { 1, 2 })
    {
        d.prepare (kRate);
        const auto r = runBands (d, left.data(), right.data(), numCh, n, 1.5);
        const double got[] { r.all, r.lo, r.mid, r.hi };
        for (int band = 0; band < 4; ++band)
            EXPECT_NEAR (db (got[band]), db (numCh * power * share[band]), 0.2) << numCh << " channels, band " << band;
    }

    // Without channels every power decays with the smoother alone.
    const double before[] { d.all, d.lo, d.mid, d.hi };
    d.process (nullptr, nullptr, 0, kFrame);
    const double after[] { d.all, d.lo, d.mid, d.hi };
    for (int band = 0; band < 4; ++band)
        EXPECT_NEAR (after[band] / before[band], std::pow (d.a, kFrame), 1e-9) << band;
}

//==============================================================================
namespace
{
/** Feeds the counter one signal per channel in engine-sized sub-blocks, as the engine does. */
void countOnsets (vt::OnsetCounter& c, vt::BandDetectors& bands, const std::vector<float>& l,
                  const std::vector<float>* r, std::atomic<float>& onsets, std::atomic<float>& gaps)
{
    const int n = (int) l.size();
    for (int start = 0; start < n; start += kFrame)
    {
        const int len = std::min (kFrame, n - start);
        const float* lp = l.data() + start;
        const float* rp = r != nullptr ? r->data() + start : nullptr;
        const double levelAll = bands.all;
        bands.process (lp, rp, r != nullptr ? 2 : 1, len);
        c.process (lp, rp, len, levelAll, onsets, gaps);
    }
}

std::vector<float> clicks (int spacing, float amp, int n)
{
    std::vector<float> x ((size_t) n, 0.0f);
    for (int i = 0; i < n; i += spacing)
        x[(size_t) i] = amp;
    return x;
}
} // namespace

TEST (OnsetCounter, ClickTrainsCountedAfterTheHoldOff)
{
    const int window = (int) (4.0 * kRate);
    const auto silent = std::vector<float> ((size_t) window, 0.0f);

    struct Case
    {
        const char* name;
        int spacing;
        float amp;
        bool stereo, onBoth;
        float perSecond; // onsets per second in the window
    };

    const Case cases[] {
        { "four clicks a second, mono", 12000, 0.5f, false, false, 4.0f },
        { "a quiet click on a mono track still counts", 12000, 0.005f, false, false, 4.0f },
        { "the same click on one side of two is half as strong", 12000, 0.005f, true, false, 0.0f },
        { "on both sides it counts", 12000, 0.005f, true, true, 4.0f },
        { "clicks 40 ms apart: every other falls in the hold-off", 1920, 0.5f, false, false, 12.5f },
    };

    for (const auto& c : cases)
    {
        vt::OnsetCounter counter;
        vt::BandDetectors bands;
        counter.prepare (kRate);
        bands.prepare (kRate);
        std::atomic<float> onsets { -1.0f }, gaps { -1.0f };

        const auto train = clicks (c.spacing, c.amp, window);
        const auto* right = c.stereo ? (c.onBoth ? &train : &silent) : nullptr;

        // Nothing is published before four seconds of input.
        std::vector<float> most (train.begin(), train.end() - kFrame);
        std::vector<float> mostRight;
        if (right != nullptr)
            mostRight.assign (right->begin(), right->end() - kFrame);
        countOnsets (counter, bands, most, right != nullptr ? &mostRight : nullptr, onsets, gaps);
        EXPECT_EQ (onsets.load(), -1.0f) << c.name;

        // Each reading is the mean of the previous one and the window's.
        std::vector<float> rest (train.end() - kFrame, train.end());
        std::vector<float> restRight;
        if (right != nullptr)
            restRight.assign (right->end() - kFrame, right->end());
        countOnsets (counter, bands, rest, right != nullptr ? &restRight : nullptr, onsets, gaps);
        EXPECT_FLOAT_EQ (onsets.load(), 0.5f * c.perSecond) << c.name;

        countOnsets (counter, bands, train, right, onsets, gaps);
        EXPECT_FLOAT_EQ (onsets.load(), 0.75f * c.perSecond) << c.name;
    }
}

TEST (OnsetCounter, SilentStretchesBetweenNotesAreGaps)
{
    // One second of a tone, one of silence, twice: the silence counts once the fast envelope
    // has fallen 20 dB below the slow whole-band power, about 14 ms after each note ends.
    const int second = (int) kRate;
    std::vector<float> x;
    for (int i = 0; i < 2; ++i)
    {
        const auto tone = sine (1000.0, 0.3, second, (int64_t) i * 2 * second);
        x.insert (x.end(), tone.begin(), tone.end());
        x.insert (x.end(), (size_t) second, 0.0f);
    }

    vt::OnsetCounter counter;
    vt::BandDetectors bands;
    counter.prepare (kRate);
    bands.prepare (kRate);
    std::atomic<float> onsets { 0.0f }, gaps { 0.0f };
    countOnsets (counter, bands, x, nullptr, onsets, gaps);

    const double quietShare = 2.0 * (1.0 - 0.014) / 4.0;
    EXPECT_NEAR (gaps.load(), 0.5 * quietShare, 0.002);
    EXPECT_GT (onsets.load(), 0.0f) << "each note starts with an onset";

    // A steady tone has no gaps: the reading halves towards 0.
    const auto steady = sine (1000.0, 0.3, 4 * second, 4 * second);
    countOnsets (counter, bands, steady, nullptr, onsets, gaps);
    EXPECT_NEAR (gaps.load(), 0.25 * quietShare, 0.001);
}

//==============================================================================
TEST (SideMidDetector, MonoCompatibleAgainstWide)
{
    const int n = (int) (2.0 * kRate);
    const auto a = noise (0.3, n, 3), b = noise (0.3, n, 4);
    std::vector<float> inverted (a);
    for (auto& v : inverted)
        v = -v;

    struct Case
    {
        const char* name;
        const std::vector<float>& right;
        double low, high;
    } cases[] {
        { "the same on both sides", a, 0.0, 0.0 },
        { "independent sides", b, 0.9, 1.1 },
        { "one side inverted", inverted, 1e9, 1e30 },
    };

    for (const auto& c : cases)
    {
        vt::SideMidDetector d;
        d.prepare (kRate);
        for (int start = 0; start < n; start += kFrame)
            d.process (a.data() + start, c.right.data() + start, std::min (kFrame, n - start));
        EXPECT_GE (d.ratio(), c.low) << c.name;
        EXPECT_LE (d.ratio(), c.high) << c.name;
    }
}

//==============================================================================
TEST (AnalysisFeeds, StatusAndFullMixFollowTheInput)
{
    // A bass line with its room on independent sides, as a whole mix has it.
    const int n = (int) (3.0 * kRate);
    const auto bass = sine (80.0, 0.3, n);
    auto left = noise (0.1, n, 5), right = noise (0.1, n, 6);
    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] += bass[(size_t) i];
        right[(size_t) i] += bass[(size_t) i];
    }

    struct Case
    {
        const char* name;
        juce::AudioChannelSet set;
        std::vector<const std::vector<float>*> in;
        bool fullMix;
        double sideLow, sideHigh;
    };

    const Case cases[] {
        { "wide stereo", juce::AudioChannelSet::stereo(), { &left, &right }, true, 0.02, 0.06 },
        { "the same on both sides", juce::AudioChannelSet::stereo(), { &left, &left }, false, 0.0, 0.0 },
        { "a mono track is never a whole mix", juce::AudioChannelSet::mono(), { &left }, false, 0.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        Track track (c.set);
        ASSERT_EQ (track.channels(), (int) c.in.size()) << c.name;
        track.render (c.in);

        const auto status = track.p().getStatus();
        const auto& sense = status["sense"];
        const auto& powers = track.engine().analysis.bands;
        EXPECT_FLOAT_EQ ((float) (double) sense["all"], (float) db (powers.all)) << c.name;
        EXPECT_FLOAT_EQ ((float) (double) sense["lo"], (float) db (powers.lo)) << c.name;
        EXPECT_FLOAT_EQ ((float) (double) sense["mid"], (float) db (powers.mid)) << c.name;
        EXPECT_FLOAT_EQ ((float) (double) sense["hi"], (float) db (powers.hi)) << c.name;

        // Each channel's power counts: bass 0.045 and noise 0.0033 per channel.
        const double expectedAll = db ((double) c.in.size() * (0.045 + 0.01 / 3.0));
        EXPECT_NEAR ((double) sense["all"], expectedAll, 0.3) << c.name;
        EXPECT_GE ((double) sense["side"], c.sideLow) << c.name;
        EXPECT_LE ((double) sense["side"], c.sideHigh) << c.name;
        EXPECT_EQ ((bool) status["fullMix"], c.fullMix) << c.name;
    }
}

TEST (AnalysisFeeds, KeyFinderHearsTheTrackAndSilenceWithoutChannels)
{
    // A held A minor chord, then blocks without any channel: the finder takes them as silence,
    // sample for sample, exactly like a finder fed the chord and then zeros.
    const double notes[] { 220.0, 261.6256, 329.6276, 440.0 };
    const int n = (int) (3.0 * kRate);
    std::vector<float> chord ((size_t) n, 0.0f);
    for (const double hz : notes)
    {
        const auto s = sine (hz, 0.1, n);
        for (int i = 0; i < n; ++i)
            chord[(size_t) i] += s[(size_t) i];
    }
    const int silentBlocks = 100, silentLength = 480;

    for (const bool mono : { false, true })
    {
        Track track (mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        track.render (mono ? std::vector<const std::vector<float>*> { &chord } : std::vector<const std::vector<float>*> { &chord, &chord });

        vt::KeyFind reference;
        reference.prepare (kRate);
        for (const float x : chord)
            reference.pushSample (mono ? 0.5 * x : (double) x);

        const double allBefore = track.p().getStatus()["sense"]["all"];
        juce::AudioBuffer<float> none (0, silentLength);
        vt::test::resetRealtimeViolations();
        {
            const vt::test::RealtimeScope scope;
            for (int b = 0; b < silentBlocks; ++b)
                track.p().processBlock (none, track.midi);
        }
        if (vt::test::realtimeCheckAvailable())
        {
            EXPECT_EQ (vt::test::realtimeViolations().total(), 0);
        }

        const double heardBefore = reference.getHeardSeconds();
        for (int i = 0; i < silentBlocks * silentLength; ++i)
            reference.pushSample (0.0);
        ASSERT_GT (reference.getHeardSeconds(), heardBefore) << "the chord's tail is analysed in the silence";

        const auto& finder = track.engine().keyFinder;
        EXPECT_DOUBLE_EQ (finder.getHeardSeconds(), reference.getHeardSeconds()) << (mono ? "mono" : "stereo");
        const auto got = finder.scores(), expected = reference.scores();
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_DOUBLE_EQ (got[k], expected[k]) << k;

        // The band powers decay through the silence too: one second of the 300 ms smoother.
        EXPECT_NEAR ((double) track.p().getStatus()["sense"]["all"], allBefore - 10.0 * std::log10 (std::exp (1.0 / 0.3)), 0.01);
    }
}
