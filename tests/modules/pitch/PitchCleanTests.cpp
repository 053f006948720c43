// The pitch and voice engines hold a real voice: no click or polarity flip when the shift
// crosses zero or wobbles around it, when an amount or the wheel moves, or when an engine starts;
// no dropout when an amount comes back from 0 and nothing from before it; one tuned note for one
// sung note.

#include "modules/pitch/BendEngine.h"
#include "modules/pitch/TuneEngine.h"
#include "modules/pitch/VoiceEngines.h"
#include "support/PitchProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using vt::test::cents;
using vt::test::toneLevel;
using vt::test::zeroCrossingFrequency;

constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 16384;
constexpr int kBlock = 256;

/** A tone at f0 (Hz, as a function of the time in seconds), with its second and third harmonics,
    at `level` peak: a plain voice. */
std::vector<float> voice (double seconds, const std::function<double (double)>& f0, double level = 0.3)
{
    std::vector<float> x ((size_t) (seconds * kRate));
    double phase = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        phase += 2.0 * vt::test::kPitchPi * f0 ((double) i / kRate) / kRate;
        x[i] = (float) (level * (0.8 * std::sin (phase) + 0.15 * std::sin (2.0 * phase) + 0.05 * std::sin (3.0 * phase)));
    }
    return x;
}

double largestStep (const std::vector<float>& y, long from, long to)
{
    double m = 0.0;
    for (long i = std::max (1L, from); i < std::min<long> (to, (long) y.size()); ++i)
        m = std::max (m, (double) std::abs (y[(size_t) i] - y[(size_t) i - 1]));
    return m;
}

double rms (const std::vector<float>& y, long from, long to)
{
    double s = 0.0;
    for (long i = from; i < to; ++i)
        s += (double) y[(size_t) i] * y[(size_t) i];
    return std::sqrt (s / (double) (to - from));
}

/** The first sample at or after `from` where x rises through its crest (a local maximum). */
long crestAfter (const std::vector<float>& x, long from)
{
    for (long i = from + 1; i + 1 < (long) x.size(); ++i)
        if (x[(size_t) i] >= x[(size_t) i - 1] && x[(size_t) i] > x[(size_t) i + 1] && x[(size_t) i] > 0.0f)
            return i;
    return from;
}

/** An engine on two channels, driven in blocks: `control (time)` is its amount (or the wheel, in
    semitones, for the bend) at the start of each block. */
struct Engine
{
    std::function<void (float* const*, int, double)> process;
    std::function<void()> reset;
    int latency = 0;
};

Engine engine (const std::string& which)
{
    Engine e;
    if (which == "bend")
    {
        auto m = std::make_shared<vt::BendEngine>();
        m->prepare (kRate, kMaxBlock);
        e.process = [m] (float* const* ch, int n, double a) { m->process (ch, 2, n, a); };
        e.reset = [m] { m->reset(); };
        e.latency = m->latency();
    }
    else if (which == "cute")
    {
        auto m = std::make_shared<vt::CuteEngine>();
        m->prepare (kRate, kMaxBlock);
        e.process = [m] (float* const* ch, int n, double a) { m->process (ch, 2, n, a, 0.0); };
        e.reset = [m] { m->reset(); };
    }
    else if (which == "fifth")
    {
        auto m = std::make_shared<vt::FifthEngine>();
        m->prepare (kRate, kMaxBlock);
        e.process = [m] (float* const* ch, int n, double a) { m->process (ch, 2, n, a, 0.0, false); };
        e.reset = [m] { m->reset(); };
    }
    else if (which == "hardtune" || which == "third")
    {
        auto m = std::make_shared<vt::TuneEngine> (which == "third");
        m->prepare (kRate, kMaxBlock);
        e.process = [m] (float* const* ch, int n, double a) { m->process (ch, 2, n, a, 0.0, 0); };
        e.reset = [m] { m->reset(); };
    }
    else
    {
        auto m = std::make_shared<vt::TwinEngine>();
        m->prepare (kRate, kMaxBlock);
        e.process = [m] (float* const* ch, int n, double a) { m->process (ch, 2, n, a, 0.0, 0.0, 4); };
        e.reset = [m] { m->reset(); };
    }
    if (e.latency == 0)
    {
        vt::BendEngine timing;
        timing.prepare (kRate, kMaxBlock);
        e.latency = timing.latency();
    }
    return e;
}

struct Transition
{
    const char* name;
    const char* engine;
    // The input's pitch over time, the control over time (switch times in seconds), and whether
    // the engine starts afresh (its ride coming on) at the first switch.
    std::function<double (double)> f0;
    std::vector<double> switches; // the control is `on` between the first and second switch
    double on;
    double off = 0.0;
    bool restartAtFirst = false;
    // The control when it is not switched: a function of time (a wheel's vibrato), if any.
    std::function<double (double)> moving = nullptr;
    // The output's largest step anywhere (a polarity flip is a step of twice the level).
    double anyStep = 1.0;
};

// 220 Hz is A3, a note of C major: hard tune hears it in tune, the third adds a C.
double steady (double)
{
    return 220.0;
}
double wobbling (double t)
{
    return 220.0 * std::pow (2.0, 0.02 / 12.0 * std::sin (2.0 * vt::test::kPitchPi * 3.0 * t));
}

// A voice sung 0.15 semitone sharp that rises to 0.45 (1.5 to 2 s) and back (2.5 to 3 s): hard
// tune, holding the note, moves its shift across the edge where the formants start to be kept.
double driftingAcrossTheFormantEdge (double t)
{
    const double up = std::clamp ((t - 1.5) / 0.5, 0.0, 1.0) - std::clamp ((t - 2.5) / 0.5, 0.0, 1.0);
    return 220.0 * std::pow (2.0, (0.15 + 0.3 * up) / 12.0);
}

const Transition kTransitions[] = {
    // The shift crossing zero or wobbling about it, held for seconds.
    { "hard tune on a voice wobbling 2 cents", "hardtune", wobbling, {}, 1.0, 0.0, false, nullptr, 0.05 },
    { "the wheel through rest with a 1 Hz vibrato",
      "bend",
      steady,
      {},
      0.0,
      0.0,
      false,
      [] (double t) { return 1.5 * std::sin (2.0 * vt::test::kPitchPi * t); } },
    { "twin, four voices drifting about their note", "twin", steady, {}, 1.0 },
    { "hard tune on a voice drifting across the formant edge", "hardtune", driftingAcrossTheFormantEdge, {}, 1.0 },
    // An amount from 0 to 1 on a crest and back on a crest, the ride on throughout.
    { "cute coming and going", "cute", steady, { 1.0, 2.5 }, 1.0 },
    { "fifth coming and going", "fifth", steady, { 1.0, 2.5 }, 1.0 },
    { "hard tune coming and going", "hardtune", wobbling, { 1.0, 2.5 }, 1.0 },
    { "third coming and going", "third", steady, { 1.0, 2.5 }, 1.0 },
    { "twin coming and going", "twin", steady, { 1.0, 2.5 }, 1.0 },
    { "the wheel leaving rest and back", "bend", steady, { 1.0, 2.5 }, 2.0 },
    // The ride coming on (the engine starting afresh) at full amount.
    { "cute switched on", "cute", steady, { 1.0 }, 1.0, 0.0, true },
    { "third switched on", "third", steady, { 1.0 }, 1.0, 0.0, true },
    { "hard tune switched on", "hardtune", steady, { 1.0 }, 1.0, 0.0, true },
    { "twin switched on", "twin", steady, { 1.0 }, 1.0, 0.0, true },
};

class PitchTransitions : public testing::TestWithParam<Transition>
{};

// The largest step in the output stays within 1.5 times the output's own when steady, plus 0.01:
// in the 0.6 s after each switch on a crest, and all through where the control moves on its own.
TEST_P (PitchTransitions, NoClickAndNoPolarityFlip)
{
    const auto& c = GetParam();
    auto e = engine (c.engine);
    const auto x = voice (4.0, c.f0);
    // The switches fall on crests of what comes out at the time (the input a latency earlier),
    // and blocks start on them.
    std::vector<long> at;
    for (double s : c.switches)
        at.push_back (crestAfter (x, (long) (s * kRate) - e.latency) + e.latency);
    std::vector<float> y = x, right = x;
    e.reset();
    for (long i = 0; i < (long) x.size();)
    {
        long n = std::min<long> (kBlock, (long) x.size() - i);
        for (long s : at)
            if (s > i && s < i + n)
                n = s - i;
        if (c.restartAtFirst && ! at.empty() && i == at[0])
            e.reset();
        double control = c.on;
        if (c.moving)
            control = c.moving ((double) i / kRate);
        else if (! at.empty())
            control = i >= at[0] && (at.size() < 2 || i < at[1]) ? c.on : c.off;
        float* ch[2] = { y.data() + i, right.data() + i };
        e.process (ch, (int) n, control);
        i += n;
    }

    const long settled = e.latency + (long) (0.5 * kRate);
    const double own = std::max (largestStep (y, settled, settled + (long) (0.4 * kRate)),
                                 largestStep (y, (long) y.size() - (long) (0.5 * kRate), (long) y.size()));
    const double limit = 1.5 * own + 0.01;
    if (at.empty())
    {
        EXPECT_LE (largestStep (y, settled, (long) y.size()), limit) << c.name;
    }
    for (long s : at)
        EXPECT_LE (largestStep (y, s, s + (long) (0.6 * kRate)), limit)
            << c.name << ", at " << (double) s / kRate << " s";
    EXPECT_LT (largestStep (y, e.latency, (long) y.size()), c.anyStep) << c.name;
}

INSTANTIATE_TEST_SUITE_P (Cases, PitchTransitions, testing::ValuesIn (kTransitions), [] (const auto& param) {
    std::string n = param.param.name;
    for (auto& ch : n)
        if (! std::isalnum ((unsigned char) ch))
            ch = '_';
    return n;
});
} // namespace

namespace
{
/** x delayed by `latency`: what the channels hold when a voice engine runs in the pitch stage (the
    bend engine has aligned the track with the stretchers). */
std::vector<float> delayed (const std::vector<float>& x, int latency)
{
    std::vector<float> y (x.size(), 0.0f);
    std::copy (x.begin(), x.end() - latency, y.begin() + latency);
    return y;
}

/** A voice engine as the pitch stage runs it: the channels hold the aligned track, the engine
    reads the stage's input. */
std::vector<float> inStage (const std::string& which, const std::vector<float>& x,
                            const std::function<double (long)>& amount)
{
    std::vector<float> l, r, srcL = x, srcR = x;
    std::function<void (float* const*, const float* const*, int, double)> process;
    vt::CuteEngine cute;
    vt::FifthEngine fifth;
    vt::TuneEngine tune (which == "third");
    vt::TwinEngine twin;
    if (which == "cute")
    {
        cute.prepare (kRate, kMaxBlock);
        process = [&] (float* const* ch, const float* const* in, int n, double a) {
            cute.process (ch, 2, n, a, 0.0, in);
        };
    }
    else if (which == "fifth")
    {
        fifth.prepare (kRate, kMaxBlock);
        process = [&] (float* const* ch, const float* const* in, int n, double a) {
            fifth.process (ch, 2, n, a, 0.0, false, in);
        };
    }
    else if (which == "twin")
    {
        twin.prepare (kRate, kMaxBlock);
        process = [&] (float* const* ch, const float* const* in, int n, double a) {
            twin.process (ch, 2, n, a, 0.0, 0.0, 4, in);
        };
    }
    else
    {
        tune.prepare (kRate, kMaxBlock);
        process = [&] (float* const* ch, const float* const* in, int n, double a) {
            tune.process (ch, 2, n, a, 0.0, 0, in);
        };
    }
    vt::BendEngine timing;
    timing.prepare (kRate, kMaxBlock);
    l = r = delayed (x, timing.latency());
    for (long i = 0; i < (long) x.size(); i += kBlock)
    {
        const int n = (int) std::min<long> (kBlock, (long) x.size() - i);
        float* ch[2] = { l.data() + i, r.data() + i };
        const float* in[2] = { srcL.data() + i, srcR.data() + i };
        process (ch, in, n, amount (i));
    }
    return l;
}

int pitchLatency()
{
    vt::BendEngine timing;
    timing.prepare (kRate, kMaxBlock);
    return timing.latency();
}
} // namespace

// An amount that comes back from 0 while the ride is on: the track never drops out (cute and hard
// tune replace it with their voice), the voice is back within a join and its fade, and it is the
// voice of now, not of before the rest (a tone at 330 Hz before, at 220 Hz after).
TEST (PitchVoices, AnAmountBackFromZeroKeepsTheTrackAndBringsNothingBack)
{
    const struct
    {
        const char* engine;
        double before, after; // what each tone comes out as, in Hz
        bool replaces;
    } cases[] = {
        { "cute", 330.0 * 1.12246, 220.0 * 1.12246, true },
        { "hardtune", 329.63, 220.0, true },
        { "fifth", 494.4, 329.6, false },
        { "third", 392.0, 261.63, false },
        { "twin", 330.0, 220.0, false },
    };
    const int latency = pitchLatency();
    const long restAt = (long) (1.5 * kRate), backAt = (long) (3.0 * kRate), toneChange = (long) (2.0 * kRate);
    auto x = voice (4.5, [&] (double t) { return t * kRate < toneChange ? 330.0 : 220.0; });
    const auto track = delayed (x, latency);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.engine);
        const auto y = inStage (c.engine, x, [&] (long i) { return i >= restAt && i < backAt ? 0.0 : 1.0; });
        // 40 ms by 40 ms (a crossfade between two pitches beats faster than that).
        if (c.replaces)
        {
            for (long from = backAt - (long) (0.1 * kRate); from < backAt + (long) (0.4 * kRate); from += 1920)
                EXPECT_GT (rms (y, from, from + 1920), 0.5 * rms (track, from, from + 1920))
                    << (double) from / kRate << " s";
        }
        // What the engine adds (for cute and hard tune: the tone it makes), in the steady state
        // before the rest and after, against the first 0.1 to 0.25 s back; and the voice of before
        // in that part.
        std::vector<float> added (y.size());
        for (size_t i = 0; i < y.size(); ++i)
            added[i] = y[i] - track[i];
        const auto level = [&] (long from, long to) {
            return c.replaces ? toneLevel (y, from, to, c.after, kRate) : rms (added, from, to);
        };
        const double before = toneLevel (y, (long) (1.0 * kRate), restAt, c.before, kRate);
        const double steady = level ((long) (3.7 * kRate), (long) (4.4 * kRate));
        ASSERT_GT (before, 0.01);
        ASSERT_GT (steady, 0.01);
        const long from = backAt + (long) (0.1 * kRate), to = backAt + (long) (0.25 * kRate);
        EXPECT_GT (level (from, to), 0.5 * steady);
        EXPECT_LT (toneLevel (y, backAt, to, c.before, kRate), 0.05 * before);
    }
}

// A note sung near the midpoint between two notes of the key, with a vibrato across it, comes out
// on one note: E4 sung 45 cents sharp with 15 cents of vibrato holds E (or F) for all of 1.7 s,
// and so does the third added over it; a note that is not near a midpoint tunes as before.
TEST (TuneEngine, OneSungNoteGivesOneTunedNoteWhateverItsVibrato)
{
    const struct
    {
        double sharp; // cents above E4
        bool nearMidpoint;
    } cases[] = { { 45.0, true }, { 55.0, true }, { 30.0, false } };
    for (const auto& c : cases)
        for (const bool harmony : { false, true })
        {
            SCOPED_TRACE (std::to_string (c.sharp) + (harmony ? " cents, third" : " cents, hard tune"));
            const auto x = voice (2.5, [&] (double t) {
                return 329.63 * std::pow (2.0, (c.sharp + 15.0 * std::sin (2.0 * vt::test::kPitchPi * 5.5 * t)) / 1200.0);
            });
            vt::TuneEngine tune (harmony);
            tune.prepare (kRate, kMaxBlock);
            std::vector<float> l = x, r = x;
            std::vector<int> notes;
            for (long i = 0; i < (long) x.size(); i += 128)
            {
                float* ch[2] = { l.data() + i, r.data() + i };
                tune.process (ch, 2, (int) std::min<long> (128, (long) x.size() - i), 1.0, 0.0, 0);
                if (i >= (long) (0.8 * kRate))
                    notes.push_back (tune.heldNote());
            }
            const int first = notes.front();
            EXPECT_TRUE (std::all_of (notes.begin(), notes.end(), [&] (int n) { return n == first; }));
            if (! c.nearMidpoint)
            {
                EXPECT_EQ (first, 64);
            }
            if (! harmony)
            {
                // What comes out is that note: on it over the run, and never far from it (what
                // is left of the vibrato is what the tracker's window smooths away).
                const int latency = pitchLatency();
                const double note = 440.0 * std::pow (2.0, (first - 69) / 12.0);
                const long from = latency + (long) (0.8 * kRate);
                EXPECT_NEAR (cents (zeroCrossingFrequency (l, from, (long) l.size(), kRate), note), 0.0, 4.0);
                for (long w = from; w + 2400 < (long) l.size(); w += 2400)
                    EXPECT_NEAR (cents (zeroCrossingFrequency (l, w, w + 2400, kRate), note), 0.0, 25.0)
                        << (double) w / kRate << " s";
            }
        }
}

// The wheel leaving rest leaves no tick: when the part of the track it bends comes out, a
// latency later, a 0.2 sine at 220 Hz fades into its bent self with nothing above 2 kHz (the bend
// makes none), and from then on it is bent as far as the wheel went.
TEST (BendEngine, LeavingRestLeavesNoTick)
{
    vt::BendEngine bend;
    bend.prepare (kRate, kMaxBlock);
    const auto x = vt::test::sine (220.0, kRate, 3.0, 0.2);
    const long leaves = (long) (1.5 * kRate) + 37, heard = leaves + bend.latency();
    std::vector<float> l = x, r = x;
    for (long i = 0; i < (long) x.size(); i += 64)
    {
        float* ch[2] = { l.data() + i, r.data() + i };
        bend.process (ch, 2, (int) std::min<long> (64, (long) x.size() - i), i + 64 > leaves ? 2.0 : 0.0);
    }
    const auto high = vt::rbj::highPass (2000.0, 0.707, kRate);
    vt::BiquadState s1, s2;
    double worst = 0.0;
    for (long i = heard - 4800; i < heard + (long) (0.03 * kRate); ++i)
    {
        const double h = s2.process (high, s1.process (high, (double) l[(size_t) i]));
        if (i >= heard - 480)
            worst = std::max (worst, std::abs (h));
    }
    EXPECT_LT (worst, 0.2 * std::pow (10.0, -70.0 / 20.0));
    EXPECT_NEAR (cents (zeroCrossingFrequency (l, heard - 4800, heard, kRate), 220.0), 0.0, 0.5);
    EXPECT_NEAR (cents (zeroCrossingFrequency (l, heard + 2400, heard + 9600, kRate), 220.0), 200.0, 3.0);
}
