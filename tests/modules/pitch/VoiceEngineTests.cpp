// The pitch and voice engines on their own: what each adds to or makes of the track, how they
// start and stop, and the limits of their inputs.

#include "engine/stages/Talkbox.h"
#include "modules/pitch/BendEngine.h"
#include "modules/pitch/TuneEngine.h"
#include "modules/pitch/VoiceEngines.h"
#include "support/DelayProbe.h"
#include "support/PitchProbe.h"
#include "support/RtCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
using vt::test::cents;
using vt::test::sine;
using vt::test::toneLevel;
using vt::test::zeroCrossingFrequency;

constexpr int kMaxBlock = 16384;

using vt::test::PitchTrack;
using Process = std::function<void (float* const*, int, int)>;

PitchTrack render (const std::vector<float>& left, const std::vector<float>& right, int numCh, int block,
               const Process& process)
{
    return vt::test::renderInPlace (left, right, numCh, block, process);
}

PitchTrack renderMono (const std::vector<float>& x, int numCh, int block, const Process& process)
{
    return render (x, x, numCh, block, process);
}

// ---------------------------------------------------------------------------------------------
// Bend

TEST (BendEngine, AtRestTheTrackIsExactlyOneLatencyLate)
{
    for (double sr : { 44100.0, 96000.0 })
    {
        vt::BendEngine bend;
        bend.prepare (sr, kMaxBlock);
        const int latency = bend.latency();
        ASSERT_GT (latency, 0);
        vt::Noise noise { 3 };
        std::vector<float> l ((size_t) (latency + sr)), r (l.size());
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = (float) noise.bipolar(), r[i] = (float) noise.bipolar();
        const auto y = render (l, r, 2, 441, [&] (float* const* ch, int nc, int n) { bend.process (ch, nc, n, 0.0); });
        for (size_t i = 0; i < l.size(); ++i)
        {
            const float wantL = i >= (size_t) latency ? l[i - (size_t) latency] : 0.0f;
            const float wantR = i >= (size_t) latency ? r[i - (size_t) latency] : 0.0f;
            ASSERT_EQ (y.l[i], wantL) << i;
            ASSERT_EQ (y.r[i], wantR) << i;
        }
    }
}

TEST (BendEngine, BendsBySevenSemitonesAndGlidesThere)
{
    const double sr = 48000.0;
    vt::BendEngine bend;
    bend.prepare (sr, kMaxBlock);
    const auto x = sine (220.0, sr, 2.0);
    std::vector<float> glide;
    const auto y = renderMono (x, 1, 480, [&] (float* const* ch, int nc, int n) {
        bend.process (ch, nc, n, 7.0);
        glide.push_back (bend.currentBend());
    });
    // The 8 ms glide: after one 10 ms sub-block 1 - e^-1.25 of the way.
    EXPECT_NEAR (glide[0], 7.0 * (1.0 - std::exp (-480.0 / (0.008 * sr))), 0.01);
    EXPECT_NEAR (bend.wetLevel(), 1.0, 1.0e-6);
    const double f = zeroCrossingFrequency (y.l, (long) (1.0 * sr), (long) x.size(), sr);
    EXPECT_NEAR (f, 329.63, 329.63 * 0.005);
}

TEST (BendEngine, MonoTrackTouchesOnlyItsChannelAndNoChannelsKeepTheDelayInStep)
{
    const double sr = 48000.0;
    vt::BendEngine bend;
    bend.prepare (sr, kMaxBlock);
    const int latency = bend.latency();
    const auto x = sine (300.0, sr, 0.5);
    std::vector<float> y = x;
    // The first 1000 samples come as a block without channels: the delay moves on all the same.
    float* none[2] = { nullptr, nullptr };
    bend.process (none, 0, 1000, 0.0);
    for (size_t i = 1000; i < y.size(); i += 512)
    {
        float* ch[2] = { y.data() + i, nullptr };
        bend.process (ch, 1, (int) std::min<size_t> (512, y.size() - i), 0.0);
    }
    for (size_t i = 1000 + (size_t) latency; i < y.size(); ++i)
        ASSERT_EQ (y[i], x[i - (size_t) latency]) << i;
}

// ---------------------------------------------------------------------------------------------
// Hard tune and the harmony third

// A sustained sine 30 cents off a note of C major comes out on the note within 5 cents.
TEST (TuneEngine, HardTunePullsADetunedSineOntoTheKey)
{
    const struct
    {
        double note;
        int key;
    } cases[] = { { 57.0, 0 }, { 64.0, 0 }, { 62.0, 21 }, { 50.0, 7 } };
    for (double sr : { 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            vt::TuneEngine tune (false);
            tune.prepare (sr, kMaxBlock);
            const double target = 440.0 * std::pow (2.0, (c.note - 69.0) / 12.0);
            const auto x = sine (target * std::pow (2.0, 0.3 / 12.0), sr, 2.5);
            const auto y = renderMono (
                x, 1, 512, [&] (float* const* ch, int nc, int n) { tune.process (ch, nc, n, 1.0, 0.0, c.key); });
            const double f = zeroCrossingFrequency (y.l, (long) (1.5 * sr), (long) x.size(), sr);
            EXPECT_NEAR (cents (f, target), 0.0, 5.0) << c.note << " in key " << c.key << " at " << sr;
            EXPECT_NEAR (tune.currentShift(), -0.3, 0.05);
        }
}

// Amount 0.25 is already fully wet (min(4a, 1)), with a slow correction; amount 1 corrects within
// a few chunks.
TEST (TuneEngine, AmountSetsTheWetLevelAndTheCorrectionSpeed)
{
    const double sr = 48000.0;
    const auto x = sine (230.0, sr, 1.0);
    for (double amount : { 0.25, 1.0 })
    {
        vt::TuneEngine tune (false);
        tune.prepare (sr, kMaxBlock);
        std::vector<double> shifts;
        renderMono (x, 1, 128, [&] (float* const* ch, int nc, int n) {
            tune.process (ch, nc, n, amount, 0.0, 0);
            shifts.push_back (tune.currentShift());
        });
        EXPECT_NEAR (tune.wetLevel(), 1.0, 1.0e-6) << amount;
        EXPECT_NEAR (shifts.back(), 57.0 - (12.0 * std::log2 (230.0 / 440.0) + 69.0), 0.02) << amount;
        // 100 ms in: amount 1 has long arrived; amount 0.25 (about 86 ms) is still under way.
        const double at100ms = shifts[(size_t) (0.1 * sr / 128)];
        if (amount == 1.0)
        {
            EXPECT_NEAR (at100ms, shifts.back(), 0.01);
        }
        else
        {
            EXPECT_GT (std::abs (at100ms - shifts.back()), 0.05);
        }
    }
}

// The harmony instance adds 0.8 of the voice a diatonic third above: on an E in C major a G, on
// a C an E; the voice itself stays. The added voice keeps that level (within 1 dB) up through
// the range where an envelope kept in place would take several dB off a bare sine.
TEST (TuneEngine, ThirdAddsTheDiatonicThirdOfTheKey)
{
    const double sr = 48000.0;
    const struct
    {
        double voice, third;
    } cases[] = { { 329.63, 392.00 }, { 261.63, 329.63 }, { 349.23, 440.00 }, { 440.00, 523.25 }, { 523.25, 659.26 } };
    for (const auto& c : cases)
    {
        vt::TuneEngine third (true);
        third.prepare (sr, kMaxBlock);
        const auto x = sine (c.voice, sr, 2.0, 0.4);
        const auto y = renderMono (x, 2, 512,
                                   [&] (float* const* ch, int nc, int n) { third.process (ch, nc, n, 1.0, 0.0, 0); });
        const long from = (long) (1.2 * sr), to = (long) x.size();
        EXPECT_NEAR (toneLevel (y.l, from, to, c.voice, sr), 0.4, 0.02);
        const double level = toneLevel (y.r, from, to, c.third, sr);
        EXPECT_NEAR (20.0 * std::log10 (level / (0.8 * 0.4)), 0.0, 1.0) << c.voice;
        // Not the third a semitone off (major for minor or the other way round).
        const double other = c.third * std::pow (2.0, c.third / c.voice > 1.24 ? -1.0 / 12.0 : 1.0 / 12.0);
        EXPECT_GT (level, 5.0 * toneLevel (y.r, from, to, other, sr)) << c.voice;
    }
}

// ---------------------------------------------------------------------------------------------
// Cute and fifth

TEST (CuteEngine, FullyWetFromPointFourAndShiftedByTwiceTheAmount)
{
    const double sr = 48000.0;
    for (double amount : { 0.4, 1.0 })
    {
        vt::CuteEngine cute;
        cute.prepare (sr, kMaxBlock);
        const auto x = sine (220.0, sr, 2.0);
        const auto y = renderMono (x, 2, 480,
                                   [&] (float* const* ch, int nc, int n) { cute.process (ch, nc, n, amount, 0.0); });
        EXPECT_NEAR (cute.wetLevel(), 1.0, 1.0e-6);
        const double f = zeroCrossingFrequency (y.r, (long) (1.2 * sr), (long) x.size(), sr);
        EXPECT_NEAR (cents (f, 220.0), 200.0 * amount, 3.0) << amount;
    }
}

// On a voice's harmonics cute keeps its level at every rate, its formant move included.
TEST (CuteEngine, LevelOnAVoiceIsTheSameAtEveryRate)
{
    const auto levelAt = [] (double sr) {
        std::vector<float> x ((size_t) (2.0 * sr));
        double phase = 0.0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            phase += 220.0 * (1.0 + 0.01 * std::sin (2.0 * vt::test::kPitchPi * 5.0 * (double) i / sr)) / sr;
            double v = 0.0;
            for (int h = 1; h <= 12; ++h)
                v += std::sin (2.0 * vt::test::kPitchPi * h * phase) / h;
            x[i] = (float) (0.15 * v);
        }
        vt::CuteEngine cute;
        cute.prepare (sr, kMaxBlock);
        const auto y = renderMono (x, 2, 512,
                                   [&] (float* const* ch, int nc, int n) { cute.process (ch, nc, n, 1.0, 0.0); });
        double power = 0.0;
        const auto from = (size_t) (1.0 * sr);
        for (size_t i = from; i < y.r.size(); ++i)
            power += (double) y.r[i] * y.r[i];
        return 10.0 * std::log10 (power / (double) (y.r.size() - from));
    };
    const double reference = levelAt (48000.0);
    for (const double sr : { 44100.0, 96000.0, 192000.0 })
        EXPECT_NEAR (levelAt (sr), reference, 1.0) << sr;
}

TEST (FifthEngine, AddsAFifthAboveOrAFourthBelow)
{
    const double sr = 48000.0;
    for (bool down : { false, true })
        for (int channels : { 1, 2 })
        {
            vt::FifthEngine fifth;
            fifth.prepare (sr, kMaxBlock);
            const auto x = sine (220.0, sr, 2.0, 0.4);
            const auto y = renderMono (
                x, channels, 480, [&] (float* const* ch, int nc, int n) { fifth.process (ch, nc, n, 1.0, 0.0, down); });
            const double voice = 220.0 * std::pow (2.0, (down ? -5.0 : 7.0) / 12.0);
            const long from = (long) (1.2 * sr), to = (long) x.size();
            EXPECT_NEAR (toneLevel (y.l, from, to, 220.0, sr), 0.4, 0.02);
            EXPECT_NEAR (toneLevel (y.l, from, to, voice, sr), 0.8 * 0.4, 0.05) << down << " " << channels;
            if (channels == 1) // a mono track's second channel is never touched
            {
                EXPECT_EQ (y.r, x);
            }
        }
}

// ---------------------------------------------------------------------------------------------
// Twin

// "Double": one voice read twice, about 16 ms late on the left and 21 ms on the right, each at
// 0.75 * 0.85 of the mix; slightly off the voice's pitch and drifting.
TEST (TwinEngine, DoubleSpreadsOneDetunedVoiceOverBothSides)
{
    const double sr = 48000.0;
    auto run = [&] (const std::vector<float>& x) {
        vt::TwinEngine twin;
        twin.prepare (sr, kMaxBlock);
        // The voice comes from the dry copy; the channels start silent, so they hold the voices alone.
        PitchTrack y { std::vector<float> (x.size(), 0.0f), std::vector<float> (x.size(), 0.0f) };
        for (size_t i = 0; i + 480 <= x.size(); i += 480)
        {
            const float* in[2] = { x.data() + i, x.data() + i };
            float* ch[2] = { y.l.data() + i, y.r.data() + i };
            twin.process (ch, 2, 480, 1.0, 0.0, 0.0, 2, in);
        }
        return y;
    };

    // Where the sound starts and stops: the stretcher's latency and then about 16 ms on the left
    // and 21 ms on the right, each moving by up to 4 ms.
    const int latency = [&] {
        vt::PitchShifter p;
        vt::configureStretcher (p, 1, sr);
        return p.latency();
    }();
    const auto bursts = vt::test::burstNoise ((int) sr, 4.0, 5);
    const auto b = run (bursts);
    for (const auto& [side, ms] : { std::pair { &b.l, 16.0 }, std::pair { &b.r, 21.0 } })
    {
        const double lag = vt::test::envelopeDelay (bursts, *side, (int) sr, latency + (long) (ms * sr / 1000.0),
                                                    (long) (0.008 * sr), (long) sr, (long) (3.5 * sr) - latency);
        EXPECT_NEAR ((lag - latency) / sr * 1000.0, ms, 4.0);
    }

    const auto x = sine (220.0, sr, 4.0, 0.4);
    const auto y = run (x);
    const long from = (long) (1.0 * sr), to = (long) x.size();
    auto peakLevel = [&] (const std::vector<float>& v) {
        double p = 0.0;
        for (long i = from; i < to; ++i)
            p += (double) v[(size_t) i] * v[(size_t) i];
        return std::sqrt (2.0 * p / (double) (to - from));
    };
    EXPECT_NEAR (peakLevel (y.l), 0.4 * 0.75 * 0.85, 0.04);
    EXPECT_NEAR (peakLevel (y.r), 0.4 * 0.75 * 0.85, 0.04);
    // Detuned by a few cents and not by a fixed amount: the drift moves it.
    std::vector<double> c;
    for (long at = from; at + (long) (0.25 * sr) <= to; at += (long) (0.25 * sr))
        c.push_back (cents (zeroCrossingFrequency (y.l, at, at + (long) (0.25 * sr), sr), 220.0));
    std::sort (c.begin(), c.end());
    EXPECT_GT (c[c.size() * 3 / 4] - c[c.size() / 4], 2.0);
    EXPECT_LT (std::abs (c[c.size() / 2]), 25.0);
}

TEST (TwinEngine, ExtraVoicesFadeOutRatherThanStop)
{
    const double sr = 48000.0;
    vt::TwinEngine twin;
    twin.prepare (sr, kMaxBlock);
    const auto x = sine (220.0, sr, 1.0, 0.4);
    auto run = [&] (int voices, double seconds) {
        std::vector<float> l (x.begin(), x.begin() + (long) (seconds * sr)), r = l;
        render (l, r, 2, 480, [&] (float* const* ch, int nc, int n) { twin.process (ch, nc, n, 1.0, 0.0, 0.0, voices); });
    };
    run (4, 0.7); // "Quad", heard a latency and the delays' reach after the start
    EXPECT_NEAR (twin.voiceLevel (1), 1.0, 1.0e-6);
    EXPECT_NEAR (twin.voiceLevel (2), 1.0, 1.0e-6);
    run (2, 0.025); // back to "Double": after one 25 ms time constant
    EXPECT_NEAR (twin.voiceLevel (1), std::exp (-1.0), 0.01);
    EXPECT_NEAR (twin.voiceLevel (2), std::exp (-1.0), 0.01);
    run (2, 0.5);
    EXPECT_EQ (twin.voiceLevel (1), 0.0);
    EXPECT_EQ (twin.voiceLevel (2), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Every engine

struct AnyEngine
{
    const char* name;
    std::function<void (double)> prepare;
    std::function<void (float* const*, int, int, double)> process;
    std::function<void()> reset;
};

std::vector<AnyEngine> everyEngine()
{
    auto cute = std::make_shared<vt::CuteEngine>();
    auto fifth = std::make_shared<vt::FifthEngine>();
    auto hard = std::make_shared<vt::TuneEngine> (false);
    auto third = std::make_shared<vt::TuneEngine> (true);
    auto twin = std::make_shared<vt::TwinEngine>();
    auto talk = std::make_shared<vt::Talkbox>();
    return {
        { "cute", [=] (double sr) { cute->prepare (sr, kMaxBlock); },
          [=] (float* const* c, int nc, int n, double a) { cute->process (c, nc, n, a, 0.5); }, [=] { cute->reset(); } },
        { "fifth", [=] (double sr) { fifth->prepare (sr, kMaxBlock); },
          [=] (float* const* c, int nc, int n, double a) { fifth->process (c, nc, n, a, 0.0, true); },
          [=] { fifth->reset(); } },
        { "hardtune", [=] (double sr) { hard->prepare (sr, kMaxBlock); },
          [=] (float* const* c, int nc, int n, double a) { hard->process (c, nc, n, a, 0.0, 23); },
          [=] { hard->reset(); } },
        { "third", [=] (double sr) { third->prepare (sr, kMaxBlock); },
          [=] (float* const* c, int nc, int n, double a) { third->process (c, nc, n, a, 0.0, 14); },
          [=] { third->reset(); } },
        { "twin", [=] (double sr) { twin->prepare (sr, kMaxBlock); },
          [=] (float* const* c, int nc, int n, double a) { twin->process (c, nc, n, a, -0.3, 0.0, 4); },
          [=] { twin->reset(); } },
        { "talkbox", [=] (double sr) { talk->prepare (sr, kMaxBlock); },
          [=] (float* const* c, int nc, int n, double a) { talk->process (c, nc, n, a, 9); }, [=] {} },
    };
}

TEST (PitchEngines, AmountZeroFromTheStartLeavesTheTrackBitIdentical)
{
    for (auto& e : everyEngine())
    {
        e.prepare (48000.0);
        const auto x = sine (250.0, 48000.0, 0.3);
        const auto y = renderMono (x, 2, 256, [&] (float* const* ch, int nc, int n) { e.process (ch, nc, n, 0.0); });
        EXPECT_EQ (y.l, x) << e.name;
        EXPECT_EQ (y.r, x) << e.name;
    }
}

// Blocks without channels, mono blocks with no second pointer, and blocks longer than the
// scratches: nothing is read or written that is not there, and nothing turns non-finite.
TEST (PitchEngines, OddBlocksAreSafe)
{
    for (auto& e : everyEngine())
    {
        e.prepare (44100.0);
        float* none[2] = { nullptr, nullptr };
        e.process (none, 0, 512, 1.0);
        auto x = sine (180.0, 44100.0, 0.5);
        const auto y = renderMono (x, 1, 300, [&] (float* const* ch, int nc, int n) { e.process (ch, nc, n, 1.0); });
        EXPECT_TRUE (std::all_of (y.l.begin(), y.l.end(), [] (float s) { return std::isfinite (s); })) << e.name;
        EXPECT_EQ (y.r, x) << e.name;
        if (std::string (e.name) != "talkbox")
        {
            std::vector<float> big (kMaxBlock + 1, 0.25f);
            float* ch[2] = { big.data(), big.data() };
            e.process (ch, 1, (int) big.size(), 1.0);
            EXPECT_TRUE (std::all_of (big.begin(), big.end(), [] (float s) { return s == 0.25f; })) << e.name;
        }
    }
}

TEST (PitchEngines, RenderCallsAndResetsNeverAllocateOrLock)
{
    if (! vt::test::realtimeCheckAvailable())
        GTEST_SKIP() << "no allocation check in this build";
    auto engines = everyEngine();
    vt::BendEngine bend;
    bend.prepare (48000.0, kMaxBlock);
    for (auto& e : engines)
        e.prepare (48000.0);
    // A second of voice, a second of silence (long enough for the stretchers to pause), and the
    // voice again.
    auto x = sine (200.0, 48000.0, 3.0);
    std::fill (x.begin() + 48000, x.begin() + 96000, 0.0f);
    auto r = x;
    vt::test::resetRealtimeViolations();
    {
        vt::test::RealtimeScope scope;
        for (size_t i = 0; i + 512 <= x.size(); i += 512)
        {
            float* ch[2] = { x.data() + i, r.data() + i };
            const bool silent = i >= 48000 && i < 96000;
            bend.process (ch, 2, 512, silent ? 0.5 : (double) (i % 8192) / 1000.0);
            for (auto& e : engines)
            {
                if (i % 16384 == 0 && ! silent)
                    e.reset();
                e.process (ch, 2, 512, silent || i % 24576 < 16384 ? 0.7 : 0.0);
            }
            if (i % 20480 == 0 && ! silent)
                bend.reset();
        }
    }
    EXPECT_EQ (vt::test::realtimeViolations().total(), 0);
}
} // namespace
