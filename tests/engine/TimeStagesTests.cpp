// The engine's time and rhythm stages on click tracks at 120 bpm and 48 kHz (a beat is 24,000
// samples): each moves the clicks to the grid it claims, within 1 ms of the song position, and
// runs on at the same tempo while the host is stopped.

#include "StageMeasures.h"
#include "engine/stages/TimeStages.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace vt;
using vt_test::Channels;

namespace
{
constexpr double kRate = 48000.0, kBpm = 120.0;
constexpr long kBeat = 24000, kMs = 48;

/** A stage called with the amount, the song position of the block (-1: stopped) and its length. */
using Process = std::function<void (float* const*, int, int, double amount, double ppq)>;

/** Runs x through the stage in 64-sample blocks from song position 0; from `stopAt` samples
    on the host is stopped. */
void play (const Process& p, Channels& x, double amount, long stopAt = -1)
{
    vt_test::inBlocks (vt_test::repoint (x), 64, [&] (float* const* ch, int numCh, int n, int start) {
        const bool playing = stopAt < 0 || start < stopAt;
        p (ch, numCh, n, amount, playing ? (double) start / (double) kBeat : -1.0);
    });
}

template <typename Stage, typename Call>
Process stage (Call call)
{
    auto s = std::make_shared<Stage>();
    s->prepare (kRate, 4096);
    return [s, call] (float* const* ch, int numCh, int n, double a, double ppq) { call (*s, ch, numCh, n, a, ppq); };
}

Process swinger (double grid)
{
    return stage<Swinger> ([grid] (Swinger& s, float* const* ch, int nc, int n, double a, double ppq) {
        s.process (ch, nc, n, a, grid, kBpm, ppq);
    });
}
Process backwards (double slice)
{
    return stage<Backwards> ([slice] (Backwards& s, float* const* ch, int nc, int n, double a, double ppq) {
        s.process (ch, nc, n, a, slice, false, kBpm, ppq);
    });
}
Process timeMachine (double grid)
{
    return stage<TimeMachine> ([grid] (TimeMachine& s, float* const* ch, int nc, int n, double a, double ppq) {
        s.process (ch, nc, n, a, grid, kBpm, ppq);
    });
}
Process slider()
{
    return stage<Slider> ([] (Slider& s, float* const* ch, int nc, int n, double a, double) { s.process (ch, nc, n, a); });
}
Process runningWild()
{
    return stage<RunningWild> ([] (RunningWild& s, float* const* ch, int nc, int n, double a, double ppq) {
        s.process (ch, nc, n, a, kBpm, ppq);
    });
}
Process autopan (double beats)
{
    return stage<Autopan> ([beats] (Autopan& s, float* const* ch, int nc, int n, double a, double ppq) {
        s.process (ch, nc, n, a, beats, kBpm, ppq);
    });
}
Process escalator (bool down)
{
    return stage<Escalator> ([down] (Escalator& s, float* const* ch, int nc, int n, double a, double ppq) {
        s.process (ch, nc, n, a, down, 4.0, kBpm, ppq);
    });
}
Process riser()
{
    return stage<Riser> ([] (Riser& s, float* const* ch, int nc, int n, double a, double ppq) {
        s.process (ch, nc, n, a, 4.0, kBpm, ppq);
    });
}

/** A mono click track with clicks at `offsets` within every `period` samples, for `beats` beats. */
Channels clickTrack (long period, std::vector<long> offsets, int beats)
{
    std::vector<long> at;
    for (long start = 0; start < beats * kBeat; start += period)
        for (const long o : offsets)
            at.push_back (start + o);
    Channels x (1, (int) (beats * kBeat));
    x[0] = vt_test::clicks ((size_t) (beats * kBeat), at);
    return x;
}

/** Whether there is a peak above `least` within 1 ms of `at`. */
bool clickNear (const std::vector<float>& y, long at, double least = 0.5)
{
    for (long i = std::max (0L, at - kMs); i <= std::min ((long) y.size() - 1, at + kMs); ++i)
        if (std::fabs (y[(size_t) i]) >= least)
            return true;
    return false;
}

/** Peaks above 0.3 after the first beat (the stages have faded in by then). */
std::vector<long> clicksAfterFirstBeat (const std::vector<float>& y)
{
    std::vector<long> out;
    for (const long p : vt_test::peaksOf (y, 0.3, 200))
        if (p >= kBeat)
            out.push_back (p);
    return out;
}

struct Moved
{
    const char* name;
    Process (*make)();
    long period;               // the pattern's length, samples
    std::vector<long> in, out; // click offsets within it, in and as they come out
};
} // namespace

TEST (TimeStages, ClicksLandOnTheGridEachStageClaims)
{
    const Moved cases[] = {
        // Every second step of the grid a third of a step later.
        { "swinger 1/16", [] { return swinger (0.25); }, kBeat / 2, { 0, 6000 }, { 0, 8000 } },
        { "swinger 1/8", [] { return swinger (0.5); }, kBeat, { 0, 12000 }, { 0, 16000 } },
        // Each slice plays the one before backwards: offset o comes out at slice - o.
        { "backwards 1/4", [] { return backwards (1.0); }, kBeat, { 3000, 9000 }, { 15000, 21000 } },
        { "backwards 1/8", [] { return backwards (0.5); }, kBeat / 2, { 3000 }, { 9000 } },
        // One grid step late.
        { "time machine 1/16", [] { return timeMachine (0.25); }, kBeat, { 0 }, { 6000 } },
        { "time machine 1/8", [] { return timeMachine (0.5); }, kBeat, { 0 }, { 12000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto x = clickTrack (c.period, c.in, 16);
        play (c.make(), x, 1.0);
        const auto found = clicksAfterFirstBeat (x[0]);

        std::vector<long> expected;
        for (long start = 0; start < 16 * kBeat; start += c.period)
            for (const long o : c.out)
                if (start + o >= kBeat && start + o < 16 * kBeat - 200)
                    expected.push_back (start + o);
        ASSERT_EQ (found.size(), expected.size());
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_NEAR (found[i], expected[i], kMs) << i;
    }
}

TEST (TimeStages, SliderGlidesEveryNoteUpFromBelow)
{
    // 440 Hz notes of 250 ms with 250 ms between them: each starts flat and reaches its pitch
    // within the 50 ms glide; the rest of the note is in tune (a few cents sharp at most).
    const size_t note = 12000;
    Channels x (1, (int) (8 * note));
    x[0] = vt_test::bursts (8 * note, 440.0, kRate, note, note);
    play (slider(), x, 1.0);
    const double full = vt_test::crossingHz (x[0], kRate, 2 * note + 5 * kMs, 2 * note + 25 * kMs);
    for (size_t start = 2 * note; start < 8 * note; start += 2 * note)
    {
        const double early = vt_test::crossingHz (x[0], kRate, start + 5 * kMs, start + 25 * kMs);
        const double late = vt_test::crossingHz (x[0], kRate, start + 100 * kMs, start + 240 * kMs);
        EXPECT_LT (early, 0.92 * 440.0) << start;
        EXPECT_GT (early, 0.7 * 440.0) << start;
        EXPECT_NEAR (late, 440.0, 0.01 * 440.0) << start;
    }

    // At half the amount the slide is about half as deep (its start about half as far below).
    Channels y (1, (int) (4 * note));
    y[0] = vt_test::bursts (4 * note, 440.0, kRate, note, note);
    play (slider(), y, 0.5);
    const double half = vt_test::crossingHz (y[0], kRate, 2 * note + 5 * kMs, 2 * note + 25 * kMs);
    EXPECT_NEAR (440.0 - half, 0.5 * (440.0 - full), 0.15 * (440.0 - full));
}

TEST (TimeStages, TimeMachineAtHalfDoublesEveryHit)
{
    auto x = clickTrack (kBeat, { 0 }, 8);
    play (timeMachine (0.25), x, 0.5);
    for (long beat = 2; beat < 8; ++beat)
    {
        EXPECT_TRUE (clickNear (x[0], beat * kBeat)) << beat;
        EXPECT_TRUE (clickNear (x[0], beat * kBeat + 6000)) << beat;
    }
}

TEST (TimeStages, RunningWildPlaysTheSameWildStepsOnTheGrid)
{
    // A click on every sixteenth: each step's click comes out as its move says, at the step line.
    auto x = clickTrack (kBeat / 4, { 0 }, 32);
    play (runningWild(), x, 1.0);
    int moved = 0, steps = 0;
    for (long k = 8; k < 32 * 4 - 1; ++k, ++steps)
    {
        const long at = k * kBeat / 4;
        const auto m = RunningWild::moveOf (k);
        moved += m != RunningWild::pass;
        if (m == RunningWild::pass || m == RunningWild::repeat)
            EXPECT_TRUE (clickNear (x[0], at)) << k << " move " << m;
        else
            EXPECT_FALSE (clickNear (x[0], at, 0.2)) << k << " move " << m;
        if (k % 16 == 0)
        {
            EXPECT_EQ (m, RunningWild::pass) << "the downbeat stands";
        }
    }
    EXPECT_GT (moved, steps / 4);
    EXPECT_LT (moved, steps * 3 / 4);
    // Nothing comes out between the lines but the reversed steps' swell into their end.
    for (const long p : vt_test::peaksOf (x[0], 0.5, 200))
    {
        const long offset = p % (kBeat / 4);
        EXPECT_TRUE (offset <= kMs || offset >= kBeat / 4 - kMs) << p;
    }
}

TEST (TimeStages, AutopanSwingsRightFirstOnItsCycle)
{
    for (const double beats : { 1.0, 2.0 })
    {
        SCOPED_TRACE (beats);
        Channels x (2, (int) (8 * kBeat));
        std::fill (x[0].begin(), x[0].end(), 0.5f);
        std::fill (x[1].begin(), x[1].end(), 0.5f);
        play (autopan (beats), x, 1.0);
        const long cycle = (long) (beats * kBeat);
        for (long start = 2 * kBeat; start + cycle <= 8 * kBeat; start += cycle)
        {
            const auto quietest = [&] (int c) {
                const auto b = x[c].begin() + start;
                return (long) (std::min_element (b, b + cycle) - b);
            };
            EXPECT_NEAR (quietest (0), cycle / 4, kMs) << "left gone at a quarter of the cycle";
            EXPECT_NEAR (quietest (1), 3 * cycle / 4, kMs) << "right gone at three quarters";
            EXPECT_NEAR (x[0][(size_t) (start + 3 * cycle / 4)], 0.5f * std::sqrt (2.0f), 1e-3);
        }
    }
}

TEST (TimeStages, EscalatorBandsClimbOrFallOverTheBar)
{
    EXPECT_NEAR (Escalator::bandHz (0, 0.0, false), 150.0, 1e-9);
    EXPECT_NEAR (Escalator::bandHz (0, 0.6, false), 150.0 * std::pow (2.0, 3.0), 1e-6);
    EXPECT_NEAR (Escalator::bandHz (1, 0.1, false), 150.0 * std::pow (2.0, 3.0), 1e-6);
    EXPECT_NEAR (Escalator::bandHz (0, 0.4, true), 150.0 * std::pow (2.0, 3.0), 1e-6);

    // A 1.2 kHz tone (a band's centre at 0.6 of its climb) swells as a band passes it: at 0.1
    // and 0.6 of the bar going up, at 0.4 and 0.9 going down.
    for (const bool down : { false, true })
    {
        SCOPED_TRACE (down);
        Channels x (1, (int) (12 * kBeat));
        vt_test::sine (x[0], 1200.0, kRate, 0.2);
        play (escalator (down), x, 1.0);
        const long bar = 4 * kBeat, window = 960;
        for (const double at : down ? std::vector<double> { 0.4, 0.9 } : std::vector<double> { 0.1, 0.6 })
        {
            // The loudest 20 ms window within a fifth of a bar around the expected place.
            long best = 0;
            double loudest = 0.0;
            const long centre = 2 * bar + (long) (at * (double) bar);
            for (long w = centre - bar / 5; w < centre + bar / 5; w += window / 4)
            {
                const double r = vt_test::rms (x[0], (size_t) w, (size_t) (w + window));
                if (r > loudest)
                    loudest = r, best = w + window / 2;
            }
            EXPECT_NEAR (best, centre, bar / 50) << at;
        }
    }
}

TEST (TimeStages, RiserDropsBackAtTheBarLine)
{
    // A 400 Hz tone: just before the bar line the high-pass (near 1.8 kHz) has taken it away;
    // just after it, it is back.
    Channels x (1, (int) (12 * kBeat));
    vt_test::sine (x[0], 400.0, kRate, 0.3);
    play (riser(), x, 1.0);
    Biquad band[2];
    band[0].k = rbj::highPass (300.0, 0.707, kRate);
    band[1].k = rbj::lowPass (500.0, 0.707, kRate);
    std::vector<float> tone (x[0].size());
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float) band[1].process (band[0].process (x[0][i]));
    for (const long barLine : { 4 * kBeat, 8 * kBeat })
    {
        const double before = vt_test::rms (tone, (size_t) (barLine - 15 * kMs), (size_t) (barLine - 5 * kMs));
        const double after = vt_test::rms (tone, (size_t) (barLine + 5 * kMs), (size_t) (barLine + 15 * kMs));
        EXPECT_GT (vt_test::db (after / before), 15.0) << barLine;
    }
}

TEST (TimeStages, InsideOutTurnsTheCentreToTheSidesAndBack)
{
    const auto mid = [] (Channels& c, size_t i) { return 0.5 * ((double) c[0][i] + c[1][i]); };
    const auto side = [] (Channels& c, size_t i) { return 0.5 * ((double) c[0][i] - c[1][i]); };
    const auto energy = [] (Channels& c, auto&& f) {
        double e = 0.0;
        for (size_t i = 24000; i < (size_t) c.size(); ++i)
            e += f (c, i) * f (c, i);
        return e;
    };
    for (const bool sidesIn : { false, true })
    {
        SCOPED_TRACE (sidesIn ? "sides in" : "centre in");
        Channels x (2, 96000);
        x[0] = vt_test::pink (96000, 9);
        x[1] = x[0];
        if (sidesIn)
            for (auto& v : x[1])
                v = -v;
        InsideOut s;
        s.prepare (kRate, 4096);
        vt_test::inBlocks (vt_test::repoint (x), 64,
                           [&] (float* const* ch, int numCh, int n, int) { s.process (ch, numCh, n, 1.0, true, 0.35); });
        const double m = energy (x, mid), sd = energy (x, side);
        EXPECT_LT (10.0 * std::log10 ((sidesIn ? sd : m) / (sidesIn ? m : sd)), -60.0);
    }

    // Unflipped, the centre is only spread outward: the sides part but stay related.
    Channels x (2, 96000);
    x[0] = vt_test::pink (96000, 9);
    x[1] = x[0];
    InsideOut s;
    s.prepare (kRate, 4096);
    vt_test::inBlocks (vt_test::repoint (x), 64,
                       [&] (float* const* ch, int numCh, int n, int) { s.process (ch, numCh, n, 1.0, false, 0.35); });
    const double r = vt_test::correlation (x[0], x[1], 24000);
    EXPECT_GT (r, 0.1);
    EXPECT_LT (r, 0.7);
}

TEST (TimeStages, RunOnAtTheSameTempoWhileTheHostIsStopped)
{
    // Stopped after two beats, every tempo stage sounds as if the song went on playing.
    const std::pair<const char*, Process (*)()> stages[] = {
        { "autopan", [] { return autopan (1.0); } },
        { "escalator", [] { return escalator (false); } },
        { "running wild", runningWild },
        { "swinger", [] { return swinger (0.25); } },
        { "riser", riser },
        { "time machine", [] { return timeMachine (0.25); } },
        { "backwards", [] { return backwards (0.5); } },
    };
    for (const auto& [name, make] : stages)
    {
        SCOPED_TRACE (name);
        Channels playing (2, (int) (8 * kBeat)), stopped (2, (int) (8 * kBeat));
        playing[0] = vt_test::pink ((size_t) (8 * kBeat), 11, 0.2);
        playing[1] = vt_test::pink ((size_t) (8 * kBeat), 12, 0.2);
        stopped.data = playing.data;
        for (int c = 0; c < 2; ++c)
            stopped.ptrs[(size_t) c] = stopped.data[(size_t) c].data();
        const auto dry = playing[0];
        play (make(), playing, 1.0);
        play (make(), stopped, 1.0, 2 * kBeat);
        double diff = 0.0, change = 0.0;
        for (size_t i = 0; i < dry.size(); ++i)
        {
            diff += std::pow ((double) playing[0][i] - stopped[0][i], 2.0);
            change += std::pow ((double) playing[0][i] - dry[i], 2.0);
        }
        EXPECT_GT (change, 1.0) << "the stage works";
        EXPECT_LT (10.0 * std::log10 (diff / change + 1e-30), -50.0);
    }
}

TEST (TimeStages, SwitchingOnAndOffMakesNoClick)
{
    // A sine with the stage's amount switched on and off: around each switch no sample step is
    // larger than while the stage is on, plus what the sine itself makes.
    const std::pair<const char*, Process (*)()> stages[] = {
        { "autopan", [] { return autopan (1.0); } },           { "slider", slider },
        { "escalator", [] { return escalator (false); } },     { "running wild", runningWild },
        { "swinger", [] { return swinger (0.25); } },          { "riser", riser },
        { "time machine", [] { return timeMachine (0.25); } }, { "backwards", [] { return backwards (0.5); } },
    };
    const long seg = 2 * kBeat;
    for (const auto& [name, make] : stages)
    {
        SCOPED_TRACE (name);
        Channels x (2, (int) (3 * seg));
        vt_test::sine (x[0], 220.0, kRate, 0.5);
        x[1] = x[0];
        const double sineStep = vt_test::largestStep (x[0], 0, (size_t) seg);
        const auto p = make();
        vt_test::inBlocks (vt_test::repoint (x), 64, [&] (float* const* ch, int numCh, int n, int start) {
            p (ch, numCh, n, start >= seg && start < 2 * seg ? 1.0 : 0.0, (double) start / (double) kBeat);
        });
        const double onStep = vt_test::largestStep (x[0], (size_t) seg + 4800, (size_t) (2 * seg));
        const double limit = std::max (onStep, sineStep) * 1.25 + 1e-4;
        EXPECT_LE (vt_test::largestStep (x[0], (size_t) seg - 100, (size_t) seg + 4800), limit) << "on";
        EXPECT_LE (vt_test::largestStep (x[0], (size_t) (2 * seg) - 100, (size_t) (2 * seg) + 4800), limit) << "off";
    }
}
