// The nine echoes: each mode's first repeat at its delay for the tempo, the tempo and length
// clamps, and the characters that tell the modes apart.

#include "modules/SpaceModules.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace vt::test;
using vt::Echo;

namespace
{
/** Runs one echo over a stereo signal in place at a fixed amount, time and tempo. */
void runEcho (Echo& e, SpaceTrack& s, double amount, double beats, double bpm, size_t from = 0, size_t to = SIZE_MAX,
              int block = 256)
{
    to = std::min (to, s.size());
    for (size_t i = from; i < to; i += (size_t) block)
    {
        float* ch[2] { s.l.data() + i, s.r.data() + i };
        e.process (ch, 2, (int) std::min ((size_t) block, to - i), amount, beats, bpm);
    }
}

/** What the echo added to a burst at sample 0 (the dry burst removed): an impulse, or noise of
    `burst` samples. */
SpaceTrack impulseWet (int mode, double rate, double seconds, double beats, double bpm, size_t burst = 0)
{
    Echo e (mode);
    e.prepare (rate);
    SpaceTrack s ((size_t) (seconds * rate));
    const auto noise = SpaceTrack::noise (std::max (burst, (size_t) 1), 0.5f, 19);
    if (burst == 0)
        s.l[0] = s.r[0] = 1.0f;
    else
        for (size_t i = 0; i < burst; ++i)
            s.l[i] = s.r[i] = noise.l[i];
    const auto in = s;
    runEcho (e, s, 1.0, beats, bpm);
    // The input is zero after the burst, so only these samples carry dry signal to take out. The
    // max covers the impulse, which has burst 0 but occupies one sample.
    for (size_t i = 0; i < std::max (burst, (size_t) 1); ++i)
    {
        s.l[i] -= in.l[i];
        s.r[i] -= in.r[i];
    }
    return s;
}

/** Where a line read at delay d(i) first returns the impulse written at sample 0: it reads the
    input of d + 1 samples ago. */
long arrival (const std::function<double (long)>& delayAt)
{
    // A fixed delay of 24000 returns 24001. There is no upper limit, so delayAt must stay bounded
    // or the loop does not end.
    for (long i = 1;; ++i)
        if ((double) i - 1.0 >= std::floor (delayAt (i)))
            return i;
}
} // namespace

TEST (Echo, EachModeRepeatsAtItsDelayForTheTempo)
{
    // 120 bpm, 48 kHz, one beat: 24000 samples.
    const double rate = 48000.0, d = 24000.0, side = 0.004 * rate;
    auto fixed = [] (double v) { return [v] (long) { return v; }; };
    // Two sine wobbles of up to 120 and 19.2 samples move the tape's read point. Near half a
    // second they add about 115 samples, so the left repeat is expected that much after 24000.
    auto tape = [=] (double extra) {
        return [=] (long i) {
            const double t = (double) i / rate;
            return d + extra + 0.0025 * rate * std::sin (vt::kTwoPi * 0.6 * t)
                + 0.0004 * rate * std::sin (vt::kTwoPi * 6.0 * t);
        };
    };
    auto analog = [=] (double extra) {
        return [=] (long i) { return d + extra + 0.0015 * rate * std::sin (vt::kTwoPi * 0.9 * (double) i / rate); };
    };

    struct Case
    {
        int mode;
        std::function<double (long)> left, right;
    } cases[] {
        { Echo::tapeecho, tape (0.0), tape (side) },
        { Echo::stereodelay, fixed (d), fixed (1.5 * d) },
        { Echo::pandelay, fixed (d), fixed (d) },
        { Echo::pingpong, fixed (d), fixed (2.0 * d + 1.0) }, // the right line is fed by the left's repeat
        { Echo::dub, fixed (d), fixed (d + side) },
        { Echo::polite, fixed (d), fixed (d + side) },
        { Echo::analog, analog (0.0), analog (side) },
        { Echo::rhythm, fixed (0.75 * d), fixed (0.75 * d) }, // its first tap
    };
    // In the ping-pong case the left repeat sounds at 24001 and the right line holds it for
    // another 24001 samples, giving 48002, which arrival returns for 2 * d + 1. That is also the
    // latest repeat here, and it fits in the 57600 samples of the 1.2 s run.
    for (const auto& c : cases)
    {
        const auto wet = impulseWet (c.mode, rate, 1.2, 1.0, 120.0);
        EXPECT_NEAR (firstAbove (wet.l, 1e-9, 1), arrival (c.left), 1) << "mode " << c.mode << " left";
        EXPECT_NEAR (firstAbove (wet.r, 1e-9, 1), arrival (c.right), 1) << "mode " << c.mode << " right";
    }
}

TEST (Echo, TempoBelowThirtyCountsAsThirtyAndDelaysStopAtSixSeconds)
{
    const double rate = 22050.0;
    struct Case
    {
        double beats, bpm, seconds;
    } cases[] { { 2.0, 30.0, 4.0 }, { 2.0, 20.0, 4.0 }, { 4.0, 30.0, 6.0 }, { 0.25, 300.0, 0.05 } };
    // The delay is beats * 60 / bpm seconds. Two beats at 20 bpm would be 6 s but count as 30 bpm
    // and give 4 s; four beats at 30 bpm would be 8 s and stop at 6 s.
    for (const auto& c : cases)
    {
        EXPECT_DOUBLE_EQ (Echo::targetDelay (c.beats, c.bpm, rate), c.seconds * rate) << c.beats << " beats at " << c.bpm;
        const auto wet = impulseWet (Echo::pandelay, rate, c.seconds + 0.1, c.beats, c.bpm);
        EXPECT_EQ (firstAbove (wet.l, 1e-9, 1), (long) (c.seconds * rate) + 1) << c.beats << " beats at " << c.bpm;
    }
}

TEST (Echo, DubKeepsRingingWhereTheTapeDies)
{
    const double rate = 22050.0;
    const auto burst = (size_t) (0.1 * rate);
    const auto dub = impulseWet (Echo::dub, rate, 6.0, 0.5, 120.0, burst);
    const auto tape = impulseWet (Echo::tapeecho, rate, 6.0, 0.5, 120.0, burst);
    const auto from = (size_t) (5.0 * rate), to = (size_t) (6.0 * rate);
    // Half a beat is 0.25 s, so after five seconds about twenty repeats have passed. The absolute
    // floor is needed because the ratio alone could hold between two near-silent tails.
    EXPECT_GT (rms (dub.l, from, to), 0.0005);
    EXPECT_GT (rms (dub.l, from, to), 20.0 * rms (tape.l, from, to));
}

TEST (Echo, PoliteStaysDownWhileTheTrackPlaysAndComesBackInTheGaps)
{
    // Against the pan echo, which has the same line without the duck.
    const double rate = 22050.0;
    const auto stop = (size_t) (2.0 * rate), n = (size_t) (4.0 * rate);
    auto wetEnergy = [&] (int mode, size_t from, size_t to) {
        Echo e (mode);
        e.prepare (rate);
        auto s = SpaceTrack::noise (n, 0.5f, 13);
        std::fill (s.l.begin() + (long) stop, s.l.end(), 0.0f);
        std::fill (s.r.begin() + (long) stop, s.r.end(), 0.0f);
        const auto in = s;
        runEcho (e, s, 1.0, 0.5, 120.0);
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += std::pow (s.l[i] - in.l[i], 2.0) + std::pow (s.r[i] - in.r[i], 2.0);
        return sum;
    };
    // Both windows open one second late: the first gives the echo time to fill, the second skips
    // the moment when the track stops and the duck lets go.
    const auto loudFrom = (size_t) (1.0 * rate), gapFrom = stop + (size_t) (1.0 * rate);
    EXPECT_LT (wetEnergy (Echo::polite, loudFrom, stop), 0.2 * wetEnergy (Echo::pandelay, loudFrom, stop));
    EXPECT_GT (wetEnergy (Echo::polite, gapFrom, n), 1.0 * wetEnergy (Echo::pandelay, gapFrom, n));
}

TEST (Echo, PanEchoPutsEachRepeatSomewhereElse)
{
    const double rate = 22050.0, d = 0.25 * rate;
    // A 45 ms burst, so each repeat lasts long enough for the pan to settle within it.
    const auto wet = impulseWet (Echo::pandelay, rate, 2.5, 0.5, 120.0, 1000);
    std::set<int> places;
    for (int k = 1; k <= 8; ++k)
    {
        // Each trip round the line takes d + 1 samples, so repeat 2 starts at 11027.
        const auto at = (size_t) ((double) k * (d + 1.0));
        const double l = rms (wet.l, at + 500, at + 1000), r = rms (wet.r, at + 500, at + 1000);
        // atan2 (0, 0) is 0 and would count as a place, so a silent repeat has to stop the test
        // first.
        ASSERT_GT (l + r, 0.0) << "repeat " << k;
        // The angle runs from 0 at hard left to pi / 2 at hard right; scaled by 10 and rounded,
        // the centre becomes 8 and positions about 0.1 rad apart count as different.
        places.insert ((int) std::lround (10.0 * std::atan2 (r, l)));
    }
    EXPECT_GE (places.size(), 4u);
}

TEST (Echo, ReverseEchoPlaysTheRecentPastBackwards)
{
    // A positive click followed 300 samples later by a negative one comes back negative first.
    const double rate = 48000.0;
    Echo e (Echo::revecho);
    e.prepare (rate);
    SpaceTrack s ((size_t) (0.6 * rate));
    s.l[1000] = s.r[1000] = 1.0f;
    s.l[1300] = s.r[1300] = -1.0f;
    const auto in = s;
    runEcho (e, s, 1.0, 0.5, 120.0);
    std::vector<float> wet (s.size());
    for (size_t i = 0; i < s.size(); ++i)
        wet[i] = s.l[i] - in.l[i];

    // The search starts past both input clicks. The result must be checked before it is used as an
    // index, since a failed search gives no positive position.
    const long first = firstAbove (wet, 0.01, 1400);
    ASSERT_GT (first, 0);
    // Starting at first + 2 steps over the neighbouring sample, so a click spread over two samples
    // is not counted twice.
    const long second = firstAbove (wet, 0.01, (size_t) first + 2);
    ASSERT_GT (second, 0);
    EXPECT_LT (wet[(size_t) first], 0.0f);
    EXPECT_GT (wet[(size_t) second], 0.0f);
    EXPECT_NEAR (second - first, 300, 2);
    EXPECT_LT (first, (long) (0.25 * rate) * 2) << "within the window after the clicks";
}

TEST (Echo, TapeLeansLeftAndAnalogIsDarkerOnTheLeft)
{
    const double rate = 48000.0;
    const auto n = (size_t) (3.0 * rate);
    auto wetOf = [&] (int mode) {
        Echo e (mode);
        e.prepare (rate);
        auto s = SpaceTrack::noise (n, 0.3f, 17);
        // Identical channels go in, so a difference between left and right comes from the echo.
        s.r = s.l;
        const auto in = s;
        runEcho (e, s, 1.0, 0.5, 120.0);
        for (size_t i = 0; i < n; ++i)
        {
            s.l[i] -= in.l[i];
            s.r[i] -= in.r[i];
        }
        return s;
    };
    // The first difference grows with frequency, and dividing by the signal's own RMS removes the
    // level, so a larger value means a brighter sound.
    auto brightness = [&] (const std::vector<float>& x) {
        std::vector<float> d (x.size(), 0.0f);
        for (size_t i = 1; i < x.size(); ++i)
            d[i] = x[i] - x[i - 1];
        return rms (d, n / 3, n) / rms (x, n / 3, n);
    };

    const auto tape = wetOf (Echo::tapeecho);
    EXPECT_NEAR (rms (tape.l, n / 3, n) / rms (tape.r, n / 3, n), 1.15 / 0.85, 0.08);
    const auto analog = wetOf (Echo::analog);
    EXPECT_LT (brightness (analog.l), 0.8 * brightness (analog.r));
}
