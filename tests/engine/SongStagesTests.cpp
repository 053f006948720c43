// The arrangement, key and drop stages measured on their own: each table row a claim of what
// the stage does to the sound, measured on the output.

#include "engine/ModuleMix.h"
#include "engine/stages/Arrangement.h"
#include "engine/stages/KeyStages.h"
#include "engine/stages/MakeRoom.h"
#include "engine/stages/SongStages.h"
#include "../modules/ModuleTestSignals.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vt;
using vt_test::Channels;
using vt_test::db;
using vt_test::rms;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

int at (double seconds) { return (int) std::lround (seconds * kRate); }

/** Runs a stage over x in blocks of 64 with the song playing from `ppq` (or stopped at -1);
    amountAt(i) gives the amount of the block starting at sample i; ctx is updated per block
    (position, key). */
template <typename Stage>
void play (Stage& st, Channels& x, std::function<double (int)> amountAt, SongContext ctx = {},
           const std::vector<float>* key = nullptr)
{
    const double startPpq = ctx.ppq;
    vt_test::inBlocks (x, kBlock, [&] (float* const* ch, int numCh, int n, int start) {
        SongContext c = ctx;
        c.ppq = startPpq >= 0.0 ? startPpq + (double) start / kRate * ctx.bpm / 60.0 : -1.0;
        c.key = key != nullptr ? key->data() + start : nullptr;
        st.process (ch, numCh, n, amountAt (start), c);
    });
}

/** The gain (dB) the stage put on a constant input at sample i. */
double gainAt (const Channels& out, float level, int i) { return db (std::fabs ((double) out.data[0][(size_t) i]) / level); }

/** A constant level on every channel. */
Channels constant (int numCh, int n, float level)
{
    Channels x (numCh, n);
    for (auto& c : x.data)
        std::fill (c.begin(), c.end(), level);
    return x;
}

/** The largest step in dB from one sample to the next of out / in over [from, to). */
double largestStepDb (const Channels& out, float level, int from, int to)
{
    double step = 0.0;
    for (int i = from + 1; i < to; ++i)
        step = std::max (step, std::fabs (gainAt (out, level, i) - gainAt (out, level, i - 1)));
    return step;
}

/** Snare-like key hits: 20 ms of decaying noise every `period` seconds from `first`. */
std::vector<float> hits (int n, double first, double period, float peak = 0.5f)
{
    std::vector<float> key ((size_t) n, 0.0f);
    Noise noise { 77 };
    for (double t = first; t < (double) n / kRate; t += period)
        for (int i = 0; i < at (0.02) && at (t) + i < n; ++i)
            key[(size_t) (at (t) + i)] = (float) (peak * noise.bipolar() * std::exp (-(double) i / at (0.005)));
    return key;
}
} // namespace

//==============================================================================
TEST (SectionLift, LiftsTheFirstBeatsOfEverySectionAtTempo)
{
    // 120 bpm, 4/4, sections of 4 bars (16 quarter notes); amount 1.
    SectionLift lift;
    lift.prepare (kRate, 4096);
    auto x = constant (2, at (10.0), 0.25f);
    SongContext ctx;
    ctx.ppq = 0.0;
    play (lift, x, [] (int) { return 1.0; }, ctx);

    struct Row
    {
        double beat, db;
    } rows[] { { 0.5, 4.0 }, { 3.9, 4.0 }, { 6.0, 2.0 }, { 8.5, 0.0 }, { 15.0, 0.0 }, { 16.5, 4.0 }, { 18.0, 4.0 } };
    for (const auto& r : rows)
        EXPECT_NEAR (gainAt (x, 0.25f, at (r.beat * 0.5)), r.db, 0.05) << "beat " << r.beat;

    // Eight-bar sections: beat 16 is no section start.
    SectionLift eight;
    eight.prepare (kRate, 4096);
    auto y = constant (2, at (10.0), 0.25f);
    ctx.option = true;
    play (eight, y, [] (int) { return 1.0; }, ctx);
    EXPECT_NEAR (gainAt (y, 0.25f, at (17.0 * 0.5)), 0.0, 0.05);
}

TEST (SectionLift, StoppedOrWithoutABarLengthItStaysSane)
{
    // Stopped: unity. A bar length of 0 or not a number counts as 4 quarter notes, not NaN.
    for (const double bar : { 4.0, 0.0, std::nan ("") })
    {
        SectionLift lift;
        lift.prepare (kRate, 4096);
        auto stopped = constant (1, at (1.0), 0.25f);
        play (lift, stopped, [] (int) { return 1.0; });
        EXPECT_EQ (stopped[0], std::vector<float> ((size_t) at (1.0), 0.25f));

        auto x = constant (1, at (1.0), 0.25f);
        SongContext ctx;
        ctx.ppq = 0.0;
        ctx.barQuarters = bar;
        play (lift, x, [] (int) { return 1.0; }, ctx);
        EXPECT_NEAR (gainAt (x, 0.25f, at (0.5)), 4.0, 0.05) << bar;
    }
}

TEST (Highlight, LiftsQuietLinesAndGlidesBackBeforeItRests)
{
    struct Row
    {
        double belowDb, liftDb;
    } rows[] {
        { 2.0, 0.0 },                 // within 3 dB of the held level: nothing
        { 10.0, 3.5 * 7.0 / 12.0 },   // part way
        { 20.0, 3.5 },                // full
        { 27.0, 0.0 },                // 24 dB and more under for a quarter second is a pause
    };
    for (const auto& r : rows)
    {
        Highlight h;
        h.prepare (kRate, 4096);
        const float loud = 0.3f, quiet = (float) (0.3 * std::pow (10.0, -r.belowDb / 20.0));
        Channels x (2, at (8.0));
        for (auto& c : x.data)
            for (int i = 0; i < x.size(); ++i)
                c[(size_t) i] = i < at (3.0) ? loud : quiet;
        play (h, x, [] (int) { return 1.0; });
        // The held level falls 0.3 dB a second: 1.5 dB after five seconds.
        const double d = r.belowDb - 1.5;
        const double expected = r.belowDb >= 24.0 ? 0.0 : 3.5 * std::clamp ((d - 3.0) / 12.0, 0.0, 1.0);
        EXPECT_NEAR (h.gainDb(), expected, 0.15) << r.belowDb << " dB below";
        EXPECT_NEAR (r.liftDb, expected, 1.0) << "the row's round figure";
    }

    // Ride off at a full lift: it glides back without a step, then passes the track untouched.
    Highlight h;
    h.prepare (kRate, 4096);
    Channels x (1, at (16.0));
    for (int i = 0; i < x.size(); ++i)
        x[0][(size_t) i] = i < at (3.0) ? 0.3f : 0.03f;
    play (h, x, [] (int i) { return i < at (7.0) ? 1.0 : 0.0; });
    EXPECT_GT (gainAt (x, 0.03f, at (7.0)), 3.0);
    EXPECT_LT (largestStepDb (x, 0.03f, at (7.0), at (16.0)), 0.06);
    for (int i = at (15.0); i < at (16.0); ++i)
        ASSERT_EQ (x[0][(size_t) i], 0.03f) << i;
}

TEST (SteadyLead, HoldsThePresenceBandInItsWindow)
{
    // A 3 kHz lead at one level for 12 s (the reference), then a step; the gain 1.5 s and 3 s
    // later. The reference keeps averaging (10 s), so the figures sit a little inside the
    // round ones: 12 dB above gives up to -8 dB, 10 dB below up to +2 dB.
    struct Row
    {
        double stepDb, afterSeconds, lo, hi;
    } rows[] {
        { 1.5, 1.5, -0.05, 0.05 }, { -3.0, 3.0, -0.05, 0.05 }, { 12.0, 1.5, -8.0, -6.3 }, { -10.0, 3.0, 1.2, 2.0 },
    };
    for (const auto& r : rows)
    {
        SteadyLead lead;
        lead.prepare (kRate, 4096);
        Channels x (2, at (12.0 + r.afterSeconds));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < x.size(); ++i)
                x[c][(size_t) i] = (float) (0.1 * (i < at (12.0) ? 1.0 : std::pow (10.0, r.stepDb / 20.0))
                                            * std::sin (kTwoPi * 3000.0 * i / kRate));
        play (lead, x, [] (int) { return 1.0; });
        EXPECT_GE (lead.gainDb(), r.lo) << r.stepDb;
        EXPECT_LE (lead.gainDb(), r.hi) << r.stepDb;
    }

    // Off while pulling 7 dB down: back to unity without a step.
    SteadyLead lead;
    lead.prepare (kRate, 4096);
    Channels x (1, at (20.0));
    for (int i = 0; i < x.size(); ++i)
        x[0][(size_t) i] = i < at (12.0) ? 0.05f : 0.2f; // the detector hears no band in DC, so use a tone below
    for (int i = 0; i < x.size(); ++i)
        x[0][(size_t) i] *= (float) std::sin (kTwoPi * 3000.0 * i / kRate);
    auto dry = x[0];
    play (lead, x, [] (int i) { return i < at (13.5) ? 1.0 : 0.0; });
    double worst = 0.0, prev = 0.0;
    for (int i = at (13.5); i < at (20.0); i += 16) // one gain per 16 samples, read on the tone's peaks
    {
        const double g = rms (x[0], (size_t) i, (size_t) i + 160) / rms (dry, (size_t) i, (size_t) i + 160);
        if (i > at (13.5))
            worst = std::max (worst, std::fabs (db (g) - prev));
        prev = db (g);
    }
    EXPECT_LT (worst, 0.1);
    for (int i = at (19.0); i < at (20.0); ++i)
        ASSERT_EQ (x[0][(size_t) i], dry[(size_t) i]) << i;
}

TEST (Contrast, TiltFollowsTheSectionWordAndTheLevelWithoutOne)
{
    const float nan = std::nanf ("");
    struct Row
    {
        float section;
        double targetDb;
    } rows[] { { 1.0f, 1.5 }, { -1.0f, -1.5 }, { 0.6f, 0.9 }, { 0.0f, 0.0 }, { nan, -1.5 } };
    for (const auto& r : rows)
    {
        Contrast c;
        c.prepare (kRate, 4096);
        // Loud for 20 s, then 12 dB down for 10 s: without a word that darkens the tone fully
        // (8 dB and more under the held level, which has fallen 2 dB by then).
        Channels x (2, at (30.0));
        vt_test::noise (x[0], 3, 0.3);
        vt_test::noise (x[1], 4, 0.3);
        for (auto& ch : x.data)
            for (int i = at (20.0); i < x.size(); ++i)
                ch[(size_t) i] *= 0.251f;
        SongContext ctx;
        ctx.sectionAmount = r.section;
        play (c, x, [] (int) { return 1.0; }, ctx);
        EXPECT_NEAR (c.tiltDb(), r.targetDb, 0.1) << r.section;
        for (const auto& ch : x.data)
            for (const float v : ch)
                ASSERT_TRUE (std::isfinite (v)) << r.section;
    }
}

TEST (Tuck, EntersAtFullLevelThenTucksThreeDecibels)
{
    Tuck t;
    t.prepare (kRate, 4096);
    auto x = constant (1, at (9.0), 0.2f);
    play (t, x, [] (int) { return 1.0; });
    EXPECT_NEAR (gainAt (x, 0.2f, at (0.9)), 0.0, 0.01);
    EXPECT_NEAR (gainAt (x, 0.2f, at (8.9)), -3.0, 0.05);
}

TEST (Arcs, PhrasesDipAtTheirEdgesAndSwellInTheMiddle)
{
    Arcs arcs;
    arcs.prepare (kRate, 4096);
    auto x = constant (1, at (16.0), 0.2f);
    SongContext ctx;
    ctx.ppq = 0.0; // 4/4 at 120 bpm: a phrase is 16 beats, 8 s
    play (arcs, x, [] (int) { return 1.0; }, ctx);
    EXPECT_NEAR (gainAt (x, 0.2f, at (4.0)), 1.5, 0.05);
    EXPECT_NEAR (gainAt (x, 0.2f, at (7.99)), -1.5, 0.1);
    EXPECT_NEAR (gainAt (x, 0.2f, at (12.0)), 1.5, 0.05);
}

TEST (ChorusLift, LiftsTheChorusWindowAndLoudStretches)
{
    // A "bigger" section from beat 0: +3 dB over its first 8 bars (32 beats, 16 s at 120 bpm),
    // easing out over the last bar.
    ChorusLift lift;
    lift.prepare (kRate, 4096);
    auto x = constant (1, at (18.0), 0.2f);
    SongContext ctx;
    ctx.ppq = 0.0;
    ctx.sectionAmount = 1.0f;
    play (lift, x, [] (int) { return 1.0; }, ctx);
    EXPECT_NEAR (gainAt (x, 0.2f, at (2.0)), 3.0, 0.05);
    EXPECT_NEAR (gainAt (x, 0.2f, at (15.0)), 1.5, 0.2);
    EXPECT_NEAR (gainAt (x, 0.2f, at (17.5)), 0.0, 0.05);

    // A calm section: nothing. Without words: a stretch 6 dB over the last ten seconds lifts.
    ChorusLift calm;
    calm.prepare (kRate, 4096);
    auto y = constant (1, at (4.0), 0.2f);
    ctx.sectionAmount = -0.5f;
    play (calm, y, [] (int) { return 1.0; }, ctx);
    EXPECT_EQ (y[0], std::vector<float> ((size_t) at (4.0), 0.2f));

    ChorusLift level;
    level.prepare (kRate, 4096);
    Channels z (1, at (21.5));
    for (int i = 0; i < z.size(); ++i)
        z[0][(size_t) i] = i < at (20.0) ? 0.1f : 0.2f;
    play (level, z, [] (int) { return 1.0; });
    EXPECT_GT (level.gainDb(), 1.5);
}

//==============================================================================
TEST (HatDuck, DucksUnderTheKeyAndReturnsToUnityBetweenHits)
{
    HatDuck duck;
    duck.prepare (kRate, 4096);
    auto x = constant (1, at (2.0), 0.2f);
    const auto key = hits (x.size(), 0.25, 0.5);
    play (duck, x, [] (int) { return 1.0; }, {}, &key);
    for (const double hit : { 0.25, 0.75, 1.25 })
    {
        double deepest = 0.0;
        for (int i = at (hit); i < at (hit + 0.03); ++i)
            deepest = std::min (deepest, gainAt (x, 0.2f, i));
        EXPECT_LT (deepest, -7.0) << hit;
        EXPECT_GT (deepest, -9.1) << hit;
        EXPECT_NEAR (gainAt (x, 0.2f, at (hit + 0.45)), 0.0, 0.1) << "back to unity before the next hit";
    }

    // No key: the duck falls on beats 2 and 4 only.
    HatDuck beat;
    beat.prepare (kRate, 4096);
    auto y = constant (1, at (4.0), 0.2f);
    SongContext ctx;
    ctx.ppq = 0.0;
    play (beat, y, [] (int) { return 1.0; }, ctx);
    EXPECT_LT (gainAt (y, 0.2f, at (2.51)), -6.0); // beat 5: the second beat of bar 2
    EXPECT_NEAR (gainAt (y, 0.2f, at (2.45)), 0.0, 0.1);
    EXPECT_NEAR (gainAt (y, 0.2f, at (3.25)), 0.0, 0.1);
}

TEST (RoomGate, TheKeyOpensItWithinAMillisecondAndItClosesAfter)
{
    RoomGate gate;
    gate.prepare (kRate, 4096);
    auto x = constant (1, at (2.0), 0.2f);
    const auto key = hits (x.size(), 0.5, 1.0);
    play (gate, x, [] (int) { return 1.0; }, {}, &key);
    // Closed before a hit (it starts open and closes over 80 ms), open 1 ms into it, still open
    // at the end of the 50 ms hold, closed again well before the next one.
    EXPECT_LT (gainAt (x, 0.2f, at (1.45)), -29.0);
    EXPECT_GT (gainAt (x, 0.2f, at (1.5) + at (0.001)), -1.0);
    EXPECT_GT (gainAt (x, 0.2f, at (1.54)), -0.5);
    EXPECT_LT (gainAt (x, 0.2f, at (1.9)), -24.0);
}

TEST (MakeRoom, DipsTheVocalBandWhileTheKeySings)
{
    struct Row
    {
        bool sings, midOnly;
        double midDb, sideDb;
    } rows[] { { true, false, -6.0, -6.0 }, { false, false, 0.0, 0.0 }, { true, true, -6.0, 0.0 } };
    for (const auto& r : rows)
    {
        MakeRoom room;
        room.prepare (kRate, 4096);
        // A 1.5 kHz mid and a 1.5 kHz side of their own phase, with a 60 Hz line beneath.
        Channels x (2, at (2.0));
        for (int i = 0; i < x.size(); ++i)
        {
            const double t = i / kRate;
            const double mid = 0.2 * std::sin (kTwoPi * 1500.0 * t), side = 0.1 * std::cos (kTwoPi * 1500.0 * t);
            const double low = 0.2 * std::sin (kTwoPi * 60.0 * t);
            x[0][(size_t) i] = (float) (mid + side + low);
            x[1][(size_t) i] = (float) (mid - side + low);
        }
        std::vector<float> key ((size_t) x.size(), 0.0f);
        if (r.sings)
            vt_test::sine (key, 800.0, kRate, 0.3);
        SongContext ctx;
        ctx.option = r.midOnly;
        vt_test::inBlocks (x, kBlock, [&] (float* const* ch, int numCh, int n, int start) {
            SongContext c = ctx;
            c.key = key.data() + start;
            room.process (ch, numCh, n, 1.0, true, c);
        });
        std::vector<float> m ((size_t) x.size()), s ((size_t) x.size());
        for (size_t i = 0; i < m.size(); ++i)
        {
            m[i] = 0.5f * (x[0][i] + x[1][i]);
            s[i] = 0.5f * (x[0][i] - x[1][i]);
        }
        const size_t from = (size_t) at (1.0);
        // The one-pole band is 250 Hz to 4 kHz, so 1.5 kHz dips by a little less than the depth.
        EXPECT_NEAR (db (vt_test::toneLevel (m, 1500.0, kRate, from) / 0.2), r.midDb, 1.2) << r.sings << r.midOnly;
        EXPECT_NEAR (db (vt_test::toneLevel (s, 1500.0, kRate, from) / 0.1), r.sideDb, 1.2) << r.sings << r.midOnly;
        EXPECT_NEAR (db (vt_test::toneLevel (m, 60.0, kRate, from) / 0.2), 0.0, 1.0) << "the lows stay";
        EXPECT_EQ (room.singing(), r.sings);
    }
}

TEST (BassLock, DelaysFlipsAndFindsTheLineUp)
{
    // The lock: amount 0.5 delays by 2 ms; the flip negates.
    BassLock lock;
    lock.prepare (kRate, 4096);
    Channels x (1, at (1.0));
    vt_test::noise (x[0], 9, 0.3);
    const auto dry = x[0];
    SongContext flip;
    flip.option = true;
    play (lock, x, [] (int) { return 0.5; }, flip);
    const size_t from = (size_t) at (0.5);
    for (size_t i = from; i < from + 100; ++i)
        EXPECT_NEAR (x[0][i], -dry[i - (size_t) at (0.002)], 1e-6) << i;

    // The finder: a bass line and the same line 1.5 ms later, flipped, in the key.
    struct Row
    {
        double delayMs;
        bool flipped;
    } rows[] { { 1.5, true }, { 3.0, false }, { 0.4, false } };
    for (const auto& r : rows)
    {
        BassLock finder;
        finder.prepare (kRate, 4096);
        Channels track (2, at (2.5));
        std::vector<float> key ((size_t) track.size(), 0.0f);
        Noise noise { 5 };
        double f1 = 0.0, f2 = 0.0;
        const auto line = [&] (double t) { return 0.3 * std::sin (kTwoPi * 55.0 * t + 0.4 * std::sin (kTwoPi * 0.7 * t)) + 0.2 * std::sin (kTwoPi * 82.5 * t); };
        for (int i = 0; i < track.size(); ++i)
        {
            const double t = i / kRate;
            f1 = f1 * 0.99 + 0.01 * noise.bipolar();
            track[0][(size_t) i] = track[1][(size_t) i] = (float) (line (t) + 0.05 * f1);
            key[(size_t) i] = (float) ((r.flipped ? -1.0 : 1.0) * line (t - r.delayMs / 1000.0) + 0.05 * f2);
        }
        finder.restartFinder();
        EXPECT_TRUE (finder.finding());
        vt_test::inBlocks (track, kBlock, [&] (float* const* ch, int numCh, int n, int start) {
            finder.listen (ch, numCh, key.data() + start, n);
        });
        EXPECT_FALSE (finder.finding());
        BassLock::Finding found;
        ASSERT_TRUE (finder.takeFinding (found)) << r.delayMs;
        EXPECT_NEAR (found.value * 4.0, r.delayMs, 0.1) << r.delayMs;
        EXPECT_EQ (found.flip, r.flipped) << r.delayMs;
        EXPECT_FALSE (finder.takeFinding (found)) << "taken once";
    }

    // Without a key the two seconds run out with no finding.
    BassLock none;
    none.prepare (kRate, 4096);
    none.restartFinder();
    Channels quiet (1, at (2.1));
    vt_test::inBlocks (quiet, kBlock, [&] (float* const* ch, int numCh, int n, int) { none.listen (ch, numCh, nullptr, n); });
    BassLock::Finding found;
    EXPECT_FALSE (none.finding());
    EXPECT_FALSE (none.takeFinding (found));
}

//==============================================================================
TEST (PreDrop, AHighPassRisesWithTheBuild)
{
    struct Row
    {
        double amount, hz, db;
    } rows[] {
        { 1.0, 100.0, -36.0 }, { 1.0, 8000.0, 0.0 }, { 0.5, 126.5, -3.1 }, { 0.5, 2000.0, 0.0 }, { 0.05, 100.0, 0.0 },
    };
    for (const auto& r : rows)
    {
        PreDrop drop;
        drop.prepare (kRate, 4096);
        Channels x (1, at (1.0));
        vt_test::sine (x[0], r.hz, kRate, 0.3);
        play (drop, x, [&] (int) { return r.amount; });
        EXPECT_NEAR (db (vt_test::toneLevel (x[0], r.hz, kRate, (size_t) at (0.5)) / 0.3), r.db, std::fabs (r.db) > 10 ? 3.0 : 0.3)
            << r.amount << " " << r.hz;
    }
}

TEST (LowRoom, CutsTheBoomingNotesOnly)
{
    LowRoom room;
    room.prepare (kRate, 4096);
    // An even 60 Hz line for 6 s, then a note 8 dB louder.
    Channels x (1, at (7.0));
    for (int i = 0; i < x.size(); ++i)
        x[0][(size_t) i] = (float) ((i < at (6.0) ? 0.1 : 0.25) * std::sin (kTwoPi * 60.0 * i / kRate));
    auto dry = x[0];
    play (room, x, [] (int) { return 1.0; });
    EXPECT_NEAR (db (rms (x[0], (size_t) at (5.0), (size_t) at (6.0)) / rms (dry, (size_t) at (5.0), (size_t) at (6.0))), 0.0, 0.3);
    EXPECT_LT (db (rms (x[0], (size_t) at (6.3), (size_t) at (7.0)) / rms (dry, (size_t) at (6.3), (size_t) at (7.0))), -4.0);
}

TEST (OpenUp, OpensInOpenUpSectionsAndStaysClosedInOthers)
{
    const float nan = std::nanf ("");
    struct Row
    {
        float amount;
        bool openUp, build;
        double progress, expected;
    } rows[] { { 0.8f, true, false, 0.0, 1.0 }, { -1.0f, false, false, 0.0, 0.0 }, { 0.0f, false, true, 0.5, 0.5 },
               { 1.0f, false, false, 0.0, 1.0 }, { nan, false, false, 0.0, 1.0 } };
    for (const auto& r : rows)
    {
        OpenUp open;
        open.prepare (kRate, 4096);
        Channels x (2, at (3.0));
        vt_test::sine (x[0], 10000.0, kRate, 0.2);
        x[1] = x[0];
        for (int i = 0; i < x.size(); ++i)
            x[1][(size_t) i] = -x[1][(size_t) i] * 0.5f; // mid 0.05, side 0.15 at 10 kHz
        SongContext ctx;
        ctx.sectionAmount = r.amount;
        ctx.sectionOpenUp = r.openUp;
        ctx.sectionBuild = r.build;
        ctx.buildProgress = r.progress;
        play (open, x, [] (int) { return 1.0; }, ctx);
        EXPECT_NEAR (open.openness(), r.expected, 0.01);
        std::vector<float> side ((size_t) x.size());
        for (size_t i = 0; i < side.size(); ++i)
            side[i] = 0.5f * (x[0][i] - x[1][i]);
        // 10 kHz is on the shelf's top: +3 dB of air, and the side 50 % wider, when fully open.
        const double expectedSideDb = r.expected * 3.0 + db (1.0 + 0.5 * r.expected);
        EXPECT_NEAR (db (vt_test::toneLevel (side, 10000.0, kRate, (size_t) at (2.0)) / 0.15), expectedSideDb, 0.4);
    }
}

TEST (SpaceSteer, GapDuckAndDepthSetTheWets)
{
    // Gap duck: the track at its held level holds the wets 18 dB down; in a gap they come back.
    SpaceSteer steer;
    steer.prepare (kRate, 4096);
    Channels x (1, at (4.0));
    for (int i = 0; i < at (2.0); ++i)
        x[0][(size_t) i] = (float) (0.3 * std::sin (kTwoPi * 220.0 * i / kRate));
    const float* curve = nullptr;
    float during = 1.0f, after = 0.0f;
    vt_test::inBlocks (x, kBlock, [&] (float* const* ch, int numCh, int n, int start) {
        curve = steer.make (ch, numCh, n, 1.0, 0.0, {});
        if (start == at (1.5))
            during = curve[0];
        if (start + n == x.size())
            after = curve[n - 1];
    });
    EXPECT_NEAR (db (during), -18.0, 1.0);
    EXPECT_NEAR (db (after), 0.0, 0.1);

    // Depth by the section's word.
    struct Row
    {
        float section;
        double db;
    } rows[] { { -1.0f, 6.0 }, { -0.5f, 3.0 }, { 0.0f, 0.0 }, { 1.0f, -6.0 } };
    for (const auto& r : rows)
    {
        SpaceSteer depth;
        depth.prepare (kRate, 4096);
        Channels y (1, at (4.0));
        vt_test::noise (y[0], 2, 0.2);
        SongContext ctx;
        ctx.sectionAmount = r.section;
        double last = 0.0;
        vt_test::inBlocks (y, kBlock, [&] (float* const* ch, int numCh, int n, int) {
            const float* c = depth.make (ch, numCh, n, 0.0, 1.0, ctx);
            last = c != nullptr ? db (c[n - 1]) : 0.0;
        });
        EXPECT_NEAR (last, r.db, 0.05) << r.section;
    }

    // Both off and settled: no curve at all.
    SpaceSteer off;
    off.prepare (kRate, 4096);
    EXPECT_EQ (off.make (x.get(), 1, 64, 0.0, 0.0, {}), nullptr);
}

TEST (SpaceEnd, FaderAndSteerScaleWhatASpaceAdds)
{
    // A "module" that adds half of what it receives: y = 1.5 d. The stage leaves
    // d + 0.5 d x fader x steer, the fader gliding across the sub-block.
    const int n = 64;
    std::vector<float> left ((size_t) n, 0.4f), dry[2] = { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    std::vector<float> steer ((size_t) n, 0.25f);
    float* ch[2] { left.data(), nullptr };
    MixScratch scratch { { dry[0].data(), dry[1].data() }, n };
    SpaceEnd end (GainRamp { 1.0, 0.5 });
    end.wet = steer.data();
    runModuleStage (ch, 1, n, true, 1.0, MixSlot {}, scratch, end, [] (float* const* c, int, int len, double) {
        for (int i = 0; i < len; ++i)
            c[0][i] *= 1.5f;
    });
    EXPECT_NEAR (left[0], 0.4 + 0.2 * 1.0 * 0.25, 1e-6);
    EXPECT_NEAR (left[(size_t) n - 1], 0.4 + 0.2 * 0.5 * 0.25, 1e-6);
}

TEST (KeepPlace, GivesBackWhatTheToneGroupAdded)
{
    KeepPlace keep;
    keep.prepare (kRate, 4096);
    Channels x (1, at (2.0));
    vt_test::noise (x[0], 8, 0.1);
    vt_test::inBlocks (x, kBlock, [&] (float* const* ch, int numCh, int n, int) {
        keep.measureIn (ch, numCh, n);
        for (int i = 0; i < n; ++i)
            ch[0][i] *= 2.0f; // the tone group: +6 dB
        keep.apply (ch, numCh, n, true);
    });
    EXPECT_NEAR (keep.gainDb(), -6.02, 0.3);

    // Off: it glides back to unity and then leaves the track alone.
    vt_test::inBlocks (x, kBlock, [&] (float* const* ch, int numCh, int n, int) { keep.apply (ch, numCh, n, false); });
    EXPECT_EQ (keep.gainDb(), 0.0);
}
