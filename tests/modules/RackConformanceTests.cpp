// The rules every class of the rack list keeps, checked for each of them at every rate, mono
// and stereo, in blocks of 1, 17 and 64 samples and a frame. A class joins by its line in
// Source/engine/RackList.h; what it needs beyond the defaults stands in tests/support/RackEntries.h.
//
// The checks, per rate and channel count:
// - at amount 0 from the first block the output is the input (delayed by the module's latency),
//   bit for bit;
// - after a spell at amount 1 the output is the input again, bit for bit, once the amount
//   smoother has snapped (and the declared tail has rung out);
// - switched on again it sounds as an instance freshly prepared and fed the same input at
//   amount 0;
// - nothing allocates, locks or throws in process, nor in a second prepare at the same rate;
// - two runs after preparing give the same output, and runs in blocks of 1, 17, 64 and a frame
//   the same output (within the declared tolerance);
// - +12 dBFS noise, DC, impulses and a full-scale square stay finite and bounded, and silence
//   gives silence unless the module makes sound of its own;
// - switched on and off, and its amount moved, on a crest of a 220 Hz tone, in blocks of 64 (and
//   of 17 and a frame where its output depends on the block length): no sample steps further
//   than 1.5 times the largest step of the settled sound on either side of the switch, plus 0.01.
// Once per class: at 22.05, 32, 44.1, 48, 96 and 192 kHz it stays finite and, when it sounds at
// 48 kHz, it sounds at every rate, within 1 dB of its 48 kHz level from 44.1 kHz up.
// Once per class, at 48 kHz, with flush-to-zero on as the engine runs every module: 60 s of
// silence after a burst gives no subnormal output, and the module has died away by then.

#include "support/RackEntries.h"
#include "support/RtCheck.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
using vt::test::RackContext;
using vt::test::RackEntry;
using vt::test::RackInstance;

/** Two channels of samples; a mono signal uses the first. */
struct Signal
{
    std::vector<float> ch[2];

    explicit Signal (int n = 0)
    {
        for (auto& c : ch)
            c.assign ((size_t) n, 0.0f);
    }

    int size() const noexcept { return (int) ch[0].size(); }
};

/** A stretch of the run at one amount. */
struct Segment
{
    int length;
    double amount;
};

Signal noise (int n, float peak, uint32_t seed)
{
    Signal s (n);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> d (-peak, peak);
    for (auto& c : s.ch)
        for (auto& x : c)
            x = d (random);
    return s;
}

Signal concat (std::initializer_list<const Signal*> parts)
{
    Signal s;
    for (const auto* p : parts)
        for (int c = 0; c < 2; ++c)
            s.ch[c].insert (s.ch[c].end(), p->ch[c].begin(), p->ch[c].end());
    return s;
}

/** Runs `in` through the module in blocks of `block` samples (cut where the amount changes), as
    a host plays it: the song position moves on with the samples. Every call is watched by the
    real-time checker. */
Signal run (RackInstance& m, const Signal& in, const std::vector<Segment>& plan, int block, int numCh, double rate)
{
    Signal out = in;
    float* ch[2] {};
    RackContext context;
    context.sampleRate = rate;

    const vt::test::RealtimeScope realtime;
    int pos = 0;
    for (const auto& seg : plan)
        for (int done = 0; done < seg.length;)
        {
            const int n = std::min (block, seg.length - done);
            ch[0] = out.ch[0].data() + pos;
            ch[1] = numCh >= 2 ? out.ch[1].data() + pos : nullptr;
            m.process (ch, numCh, n, seg.amount, context);
            context.ppq += (double) n / rate * context.bpm / 60.0;
            done += n;
            pos += n;
        }
    return out;
}

/** The first sample index from which `out` differs from `in` delayed by `latency` (zeros before
    it), looking at [from, to); -1 when it does not. */
int firstDifferenceFromDelayed (const Signal& out, const Signal& in, int numCh, int latency, int from, int to)
{
    for (int c = 0; c < numCh; ++c)
        for (int i = from; i < to; ++i)
        {
            const float expected = i >= latency ? in.ch[c][(size_t) (i - latency)] : 0.0f;
            if (out.ch[c][(size_t) i] != expected)
                return i;
        }
    return -1;
}

double largestDifference (const Signal& a, const Signal& b, int numCh, int from, int to)
{
    double d = 0.0;
    for (int c = 0; c < numCh; ++c)
        for (int i = from; i < to; ++i)
            d = std::max (d, (double) std::fabs (a.ch[c][(size_t) i] - b.ch[c][(size_t) i]));
    return d;
}

struct Case
{
    size_t entry;
    double rate;
    int numCh;
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << vt::test::rackEntries()[c.entry].name << " at " << c.rate << " Hz, " << c.numCh << " channel(s)";
}

std::string caseName (const testing::TestParamInfo<Case>& info)
{
    const auto& c = info.param;
    return vt::test::rackEntries()[c.entry].name + "_" + std::to_string ((int) c.rate) + (c.numCh == 1 ? "_mono" : "_stereo");
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    const auto& entries = vt::test::rackEntries();
    for (size_t e = 0; e < entries.size(); ++e)
        for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const int numCh : { 1, 2 })
                if (numCh == 2 || ! entries[e].stereoOnly)
                    cases.push_back ({ e, rate, numCh });
    return cases;
}

std::vector<size_t> allEntries()
{
    std::vector<size_t> e (vt::test::rackEntries().size());
    for (size_t i = 0; i < e.size(); ++i)
        e[i] = i;
    return e;
}

constexpr int kMaxBlock = 16384;

/** The time the 20 ms amount smoother takes to snap from 1 to 0 (0.23 s), with room to spare. */
constexpr double kSnapSeconds = 0.3;

struct RackConformance : testing::TestWithParam<Case>
{
    const RackEntry& entry = vt::test::rackEntries()[GetParam().entry];
    const double rate = GetParam().rate;
    const int numCh = GetParam().numCh;

    std::unique_ptr<RackInstance> prepared()
    {
        auto m = entry.make();
        m->prepare (rate, kMaxBlock);
        return m;
    }

    int samples (double seconds) const { return (int) std::lround (seconds * rate); }

    void expectNoRealtimeViolations (const char* what)
    {
        if (! vt::test::realtimeCheckAvailable())
            return;
        const auto v = vt::test::realtimeViolations();
        EXPECT_EQ (v.total(), 0) << what << ": " << v.allocations << " allocations, " << v.frees << " frees, " << v.locks
                                 << " blocking locks";
        vt::test::resetRealtimeViolations();
    }
};

TEST_P (RackConformance, AmountZeroRideOffSwitchOnAgainAndBlockSizes)
{
    const int frame = std::max (1, (int) (rate / 30.0));
    const int onLength = samples (0.2);
    // Off for long enough that both instances hold the same delayed input when it comes on again.
    const int offLength = samples (kSnapSeconds + entry.tailSeconds + 0.05) + prepared()->latency();
    const int againLength = samples (0.2);

    // A: on, off until it is the input again, on again. B: the same input, off, then on.
    const auto first = noise (onLength, 0.5f, 1);
    const auto second = noise (offLength, 0.5f, 2);
    const auto third = noise (againLength, 0.5f, 3);
    const auto input = concat ({ &first, &second, &third });
    const std::vector<Segment> ridden { { onLength, 1.0 }, { offLength, 0.0 }, { againLength, 1.0 } };
    const std::vector<Segment> fresh { { onLength + offLength, 0.0 }, { againLength, 1.0 } };
    const int againStart = onLength + offLength;
    const int end = input.size();

    Signal ridden64, fresh64;
    vt::test::resetRealtimeViolations();

    for (const int block : { 64, 1, 17, frame })
    {
        SCOPED_TRACE ("block " + std::to_string (block));

        auto a = prepared();
        auto b = prepared();
        const int latency = a->latency();
        vt::test::resetRealtimeViolations();

        const auto outA = run (*a, input, ridden, block, numCh, rate);
        const auto outB = run (*b, input, fresh, block, numCh, rate);
        expectNoRealtimeViolations ("process");

        EXPECT_EQ (firstDifferenceFromDelayed (outB, input, numCh, latency, 0, againStart), -1)
            << "at amount 0 from the first block the output is the input" << (latency > 0 ? ", delayed" : "");

        const int settled = onLength + samples (kSnapSeconds + entry.tailSeconds);
        EXPECT_EQ (firstDifferenceFromDelayed (outA, input, numCh, latency, settled, againStart), -1)
            << "once its ride is off and its smoother has snapped, the output is the input again";

        // The two runs cut their blocks at other places (B's first stretch is one segment), so a
        // module whose phase follows the song position may round it differently: its block
        // tolerance applies here too, beside what its restart may keep.
        EXPECT_LE (largestDifference (outA, outB, numCh, againStart, end),
                   std::max (entry.blockTolerance, entry.restartTolerance))
            << "switched on again it sounds as a fresh instance";

        for (const auto* out : { &outA, &outB })
            for (int c = 0; c < numCh; ++c)
                ASSERT_TRUE (std::all_of (out->ch[c].begin(), out->ch[c].end(), [] (float x) { return std::isfinite (x); }));

        if (block == 64)
        {
            ridden64 = outA;
            fresh64 = outB;

            // A second prepare at the same rate runs on the render thread (the drop flow), and
            // what follows it is the first run again.
            {
                const vt::test::RealtimeScope realtime;
                a->prepare (rate, kMaxBlock);
            }
            expectNoRealtimeViolations ("a second prepare at the same rate");
            const auto again = run (*a, input, ridden, block, numCh, rate);
            EXPECT_LE (largestDifference (again, outA, numCh, 0, end), entry.restartTolerance) << "two runs after prepare differ";
        }
        else
        {
            EXPECT_LE (largestDifference (outA, ridden64, numCh, 0, end), entry.blockTolerance)
                << "blocks of " << block << " and of 64 differ";
            EXPECT_LE (largestDifference (outB, fresh64, numCh, 0, end), entry.blockTolerance)
                << "blocks of " << block << " and of 64 differ";
        }
    }
}

TEST_P (RackConformance, HotSignalsStayFiniteAndBoundedAndSilenceStaysSilent)
{
    const int n = samples (0.25);
    auto hot = noise (n, 4.0f, 4); // +12 dBFS
    Signal dc (n), impulses (n), square (n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            dc.ch[c][(size_t) i] = 1.0f;
            impulses.ch[c][(size_t) i] = i % samples (0.05) == 0 ? 1.0f : 0.0f;
            square.ch[c][(size_t) i] = (i / samples (0.005)) % 2 == 0 ? 1.0f : -1.0f;
        }

    const float bound = 16.0f * 4.0f + entry.ownSoundPeak;
    {
        auto m = prepared();
        const auto input = concat ({ &hot, &dc, &impulses, &square });
        vt::test::resetRealtimeViolations();
        const auto out = run (*m, input, { { input.size(), 1.0 } }, 64, numCh, rate);
        expectNoRealtimeViolations ("process");

        for (int c = 0; c < numCh; ++c)
            for (int i = 0; i < out.size(); ++i)
            {
                const float y = out.ch[c][(size_t) i];
                ASSERT_TRUE (std::isfinite (y) && std::fabs (y) <= bound)
                    << "sample " << i << " of channel " << c << " is " << y << " (the " << (i / n == 0 ? "noise" : i / n == 1 ? "DC" : i / n == 2 ? "impulses" : "square") << ")";
            }
    }

    {
        auto m = prepared();
        const auto out = run (*m, Signal (n), { { n, 1.0 } }, 64, numCh, rate);
        float peak = 0.0f;
        for (int c = 0; c < numCh; ++c)
            for (const float y : out.ch[c])
                peak = std::max (peak, std::fabs (y));
        EXPECT_LE (peak, entry.ownSoundPeak > 0.0f ? entry.ownSoundPeak : 1.0e-6f)
            << (entry.ownSoundPeak > 0.0f ? "more sound of its own than it declares" : "sound from silence");
    }
}

//==============================================================================
// Transitions: a ride comes and goes on a sine, and its own amount moves, at a crest (where a
// hard switch of anything the amount drives shows most), and no sample steps further than the
// sound does of itself on either side of the switch.

constexpr double kToneHz = 220.0;
constexpr float kToneLevel = 0.3f;

Signal tone (int n, double rate)
{
    Signal s (n);
    for (int i = 0; i < n; ++i)
        s.ch[0][(size_t) i] = s.ch[1][(size_t) i] = (float) (kToneLevel * std::sin (vt::kTwoPi * kToneHz * i / rate));
    return s;
}

/** The first crest of the tone at or after `seconds`. */
int crestAfter (double seconds, double rate)
{
    const double cycles = std::ceil (seconds * kToneHz - 0.25) + 0.25;
    return (int) std::lround (cycles / kToneHz * rate);
}

/** The largest step from one sample to the next over [from, to). */
double largestStep (const Signal& s, int numCh, int from, int to)
{
    double d = 0.0;
    for (int c = 0; c < numCh; ++c)
        for (int i = std::max (from, 1); i < std::min (to, s.size()); ++i)
            d = std::max (d, (double) std::fabs (s.ch[c][(size_t) i] - s.ch[c][(size_t) (i - 1)]));
    return d;
}

TEST_P (RackConformance, ComesAndGoesOnACrestWithoutAClick)
{
    // Each switch lands on a crest; after each come 0.6 s in which it may be heard, then a
    // second of the new setting's own sound. Off, the sound to compare with is the tone itself.
    constexpr double kWindow = 0.6, kSteady = 1.0;
    const double amounts[] { 0.0, 1.0, 0.35, 1.0, 0.0 };
    std::vector<int> starts { 0 };
    for (size_t k = 1; k < std::size (amounts); ++k)
        starts.push_back (crestAfter ((double) starts.back() / rate + (k == 1 ? 0.3 : kWindow + kSteady), rate));
    const int end = starts.back() + samples (kWindow) + 1;
    const auto input = tone (end, rate);
    std::vector<Segment> plan;
    for (size_t k = 0; k < std::size (amounts); ++k)
        plan.push_back ({ (k + 1 < starts.size() ? starts[k + 1] : end) - starts[k], amounts[k] });

    const double toneStep = largestStep (input, numCh, 0, end);
    const int frame = std::max (1, (int) (rate / 30.0));
    std::string clicks;
    // A class whose output is the same bit for bit in any block length (the first case holds it
    // to that) switches the same in all of them: the other lengths are run for the rest.
    for (const int block : { 64, 17, frame })
    {
        if (block != 64 && entry.blockTolerance == 0.0)
            continue;
        auto m = prepared();
        const int latency = m->latency();
        const auto out = run (*m, input, plan, block, numCh, rate);

        // What each setting sounds like once it has settled.
        std::vector<double> steady;
        for (size_t k = 0; k < std::size (amounts); ++k)
            steady.push_back (amounts[k] > 0.0 ? largestStep (out, numCh, starts[k + 1] + latency - samples (kSteady), starts[k + 1] + latency)
                                               : toneStep);

        for (size_t k = 1; k < std::size (amounts); ++k)
        {
            const int at = starts[k] + latency;
            const double step = largestStep (out, numCh, at - 1, at + samples (kWindow));
            const double reference = std::max (steady[k - 1], steady[k]);
            if (step > 1.5 * reference + 0.01)
                clicks += "\nblock " + std::to_string (block) + ", amount " + std::to_string (amounts[k - 1]).substr (0, 4) + " to "
                        + std::to_string (amounts[k]).substr (0, 4) + ": a step of " + std::to_string (step) + " against "
                        + std::to_string (reference) + " steady";
        }
    }
    EXPECT_TRUE (clicks.empty()) << "a step above 1.5 times the steady sound's largest, plus 0.01:" << clicks;
}

INSTANTIATE_TEST_SUITE_P (Rack, RackConformance, testing::ValuesIn (allCases()), caseName);

//==============================================================================
/** The classes that keep their large storage apart, as the engine hands it over. */
struct RackHandOver : RackConformance
{};

TEST_P (RackHandOver, WithoutItsStorageItRestsAndAHandedStorageSoundsAllocatingNothing)
{
    // Made and freed off the render thread: a storage to hand over, and an instance without one
    // to take the module's own away into.
    auto m = prepared();
    auto handed = prepared();
    auto none = entry.make();

    const int on = samples (0.2), missing = samples (0.3), again = samples (2.0);
    const auto first = noise (on, 0.5f, 6);
    const auto second = noise (missing, 0.5f, 7);
    const auto third = noise (again, 0.5f, 8);
    RackContext context;
    context.sampleRate = rate;
    vt::test::resetRealtimeViolations();

    const auto outFirst = run (*m, first, { { on, 1.0 } }, 64, numCh, rate);
    {
        const vt::test::RealtimeScope realtime;
        m->tradeStorage (*none);
    }
    const auto outMissing = run (*m, second, { { missing, 1.0 } }, 64, numCh, rate);
    {
        const vt::test::RealtimeScope realtime;
        m->tradeStorage (*handed);
    }
    const auto outAgain = run (*m, third, { { again, 1.0 } }, 64, numCh, rate);
    expectNoRealtimeViolations ("process and the hand-over");

    EXPECT_EQ (firstDifferenceFromDelayed (outMissing, second, numCh, m->latency(), m->latency(), missing), -1)
        << "without its storage, at amount 1, it rests as with its ride off";
    for (int c = 0; c < numCh; ++c)
        ASSERT_TRUE (
            std::all_of (outAgain.ch[c].begin(), outAgain.ch[c].end(), [] (float x) { return std::isfinite (x); }));
    EXPECT_GT (largestDifference (outAgain, third, numCh, 0, again), 1.0e-4)
        << "with the storage handed over it sounds";
    juce::ignoreUnused (outFirst);
}

std::vector<Case> casesWithStorage()
{
    auto cases = allCases();
    cases.erase (std::remove_if (cases.begin(), cases.end(),
                                 [] (const Case& c) { return ! vt::test::rackEntries()[c.entry].make()->hasStorage(); }),
                 cases.end());
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Rack, RackHandOver, testing::ValuesIn (casesWithStorage()), caseName);

//==============================================================================
// Every class at every rate a host may run: finite, not silent, and as loud as at 48 kHz.

struct RackRates : testing::TestWithParam<size_t>
{
};

/** Tones from 110 Hz to 5 kHz at -12 dBFS together, a sound that is the same at any rate. */
Signal rateFreeInput (int n, double rate)
{
    constexpr double tones[][3] { // hertz, level, phase
        { 110.0, 0.12, 0.0 }, { 220.0, 0.12, 1.1 }, { 330.0, 0.08, 2.3 }, { 587.0, 0.07, 0.4 }, { 1130.0, 0.06, 2.9 },
        { 2210.0, 0.05, 1.7 }, { 3100.0, 0.04, 0.8 }, { 4870.0, 0.03, 2.2 }
    };
    Signal s (n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            double x = 0.0;
            for (const auto& t : tones)
                x += t[1] * std::sin (vt::kTwoPi * t[0] * i / rate + t[2] + 0.7 * c);
            s.ch[c][(size_t) i] = (float) x;
        }
    return s;
}

TEST_P (RackRates, SoundsAtEveryRateAndAsLoudAsAt48k)
{
    const auto& entry = vt::test::rackEntries()[GetParam()];
    const int numCh = 2;
    const double seconds = 1.5, measured = 1.0; // the last second, once it has built up

    // The level of the output and of what the class adds to or takes from the input (the output
    // less the input as it would have passed), in dB; NaN where a sample is not finite.
    struct Levels
    {
        double total, change;
    };
    const auto levelsAt = [&] (double rate)
    {
        auto m = entry.make();
        m->prepare (rate, kMaxBlock);
        const int n = (int) std::lround (seconds * rate), latency = m->latency();
        const auto in = rateFreeInput (n, rate);
        const auto out = run (*m, in, { { n, 1.0 } }, 64, numCh, rate);
        double power = 0.0, changed = 0.0;
        bool finite = true;
        for (int c = 0; c < numCh; ++c)
            for (int i = n - (int) std::lround (measured * rate); i < n; ++i)
            {
                const double y = out.ch[c][(size_t) i];
                finite = finite && std::isfinite (y);
                power += y * y;
                const double d = y - (i >= latency ? in.ch[c][(size_t) (i - latency)] : 0.0f);
                changed += d * d;
            }
        const auto db = [&] (double p) { return 10.0 * std::log10 (p / (numCh * measured * rate) + 1e-30); };
        return finite ? Levels { db (power), db (changed) } : Levels { std::nan (""), std::nan ("") };
    };

    // A class that sounds at 48 kHz (a tape stop at full amount does not, nor a high-pass at
    // 9 kHz on these tones) sounds at every rate; where it changes the sound by more than a
    // little, it changes it as much at every rate.
    const auto reference = levelsAt (48000.0);
    ASSERT_FALSE (std::isnan (reference.total)) << "not finite at 48 kHz";
    const bool sounds = reference.total > -40.0, changes = reference.change > reference.total - 30.0;
    std::string faults;
    for (const double rate : { 22050.0, 32000.0, 44100.0, 96000.0, 192000.0 })
    {
        const auto level = levelsAt (rate);
        const auto what = "\nat " + std::to_string ((int) rate) + " Hz: " + std::to_string (level.total) + " dB (its change "
                        + std::to_string (level.change) + " dB) against " + std::to_string (reference.total) + " dB ("
                        + std::to_string (reference.change) + " dB) at 48 kHz";
        if (std::isnan (level.total))
            faults += what + " (not finite)";
        else if (sounds && ! (level.total > -60.0))
            faults += what + " (silent)";
        else if (sounds && rate >= 44100.0 && entry.levelOnTonesRateFree
                 && ! (std::fabs (level.total - reference.total) <= 1.0
                       && (! changes || std::fabs (level.change - reference.change) <= 1.0)))
            faults += what;
    }
    // The input is at about -12 dBFS: a class may take much of it away, but not all (silent is
    // below -60 dBFS), and it keeps its level within 1 dB from 44.1 to 192 kHz.
    EXPECT_TRUE (faults.empty()) << faults;
}

INSTANTIATE_TEST_SUITE_P (Rack, RackRates, testing::ValuesIn (allEntries()),
                          [] (const testing::TestParamInfo<size_t>& p) { return vt::test::rackEntries()[p.param].name; });


//==============================================================================
struct RackLongSilence : testing::TestWithParam<size_t>
{
};

TEST_P (RackLongSilence, SixtySecondsAfterABurstGiveNoSubnormalsAndDieAway)
{
    const auto& entry = vt::test::rackEntries()[GetParam()];
    const double rate = 48000.0;
    const int block = 64;

    // As the engine runs every module: with flush-to-zero and denormals-are-zero for the block.
    const juce::ScopedNoDenormals noDenormals;

    auto m = entry.make();
    m->prepare (rate, kMaxBlock);

    auto burst = noise ((int) (0.5 * rate), 1.0f, 5);
    run (*m, burst, { { burst.size(), 1.0 } }, block, 2, rate);

    // Silence, a second at a time, at amount 1.
    Signal quiet ((int) rate);
    int subnormals = 0, firstSecond = -1;
    float lastPeak = 0.0f;
    for (int second = 0; second < 60; ++second)
    {
        const auto out = run (*m, quiet, { { quiet.size(), 1.0 } }, block, 2, rate);
        lastPeak = 0.0f;
        for (const auto& c : out.ch)
            for (const float y : c)
            {
                ASSERT_TRUE (std::isfinite (y)) << "second " << second;
                lastPeak = std::max (lastPeak, std::fabs (y));
                if (std::fpclassify (y) == FP_SUBNORMAL)
                {
                    ++subnormals;
                    if (firstSecond < 0)
                        firstSecond = second;
                }
            }
    }
    EXPECT_EQ (subnormals, 0) << "subnormal output from second " << firstSecond << " of the silence on";
    // A minute after the burst only a module that makes sound of its own is still heard.
    if (! entry.holdsItsLoop)
    {
        EXPECT_LE (lastPeak, entry.ownSoundPeak > 0.0f ? entry.ownSoundPeak : 1.0e-4f)
            << "still sounding a minute later";
    }
}

INSTANTIATE_TEST_SUITE_P (Rack, RackLongSilence, testing::ValuesIn (allEntries()),
                          [] (const testing::TestParamInfo<size_t>& p) { return vt::test::rackEntries()[p.param].name; });
} // namespace
