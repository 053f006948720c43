// The plate core and the spaces built on it: the tank's arrival times, its entry test, its decay
// range, and what each space adds of its own (the shimmer's octave, the smoke's shelf).

#include "modules/SpaceModules.h"
#include "modules/spaces/Bloom.h"

#include <gtest/gtest.h>

#include <climits>

using namespace vt::test;

// Drives the plate by itself and then the spaces with impulses, noise and sines, and compares what
// comes out with worked numbers or with a second instance given the same audio in another way. The
// plate takes separate input and output buffers, while the spaces work in place, so several tests
// keep a copy of the input and subtract it to get what the space added. Where a test sets the
// plate's gate and decay, it does so between prepare and process. Each test builds its own
// instances, so no tail passes from one test to another.
TEST (PlateReverb, AnImpulseReachesEachSideAfterThePreDelayAndItsFirstTap)
{
    // At the reference rate every length is as drawn: a pre-delay of 357 samples, then the first
    // left tap 266 samples into right delay A and the first right tap 353 into left delay A.
    vt::PlateReverb plate;
    plate.prepare (vt::PlateReverb::kReferenceRate);
    plate.gateTarget = 1.0f;
    plate.decay = 0.8;
    std::vector<float> in (2000, 0.0f), l (2000, 0.0f), r (2000, 0.0f);
    in[0] = 1.0f;
    plate.process (in.data(), nullptr, l.data(), r.data(), 2000);

    // The sums are 357 + 266 = 623 and 357 + 353 = 710, counted from the impulse at index 0. A
    // change to the pre-delay moves both numbers, a change to one tap only its own side.
    EXPECT_EQ (firstAbove (l, 0.0), 623);
    EXPECT_EQ (firstAbove (r, 0.0), 710);
}

TEST (PlateReverb, AFreshGatedPlateCostsNothingAndTouchesNothing)
{
    vt::PlateReverb plate;
    plate.prepare (48000.0);
    // A new plate already counts as long quiet: 2^30 samples are more than six hours at 48 kHz.
    EXPECT_EQ (plate.tailCounter(), 1 << 30);
    plate.gateTarget = 0.0f;
    // The outputs hold non-zero values of opposite sign, so clearing or overwriting them would
    // show up as clearly as adding to them.
    std::vector<float> in (512, 0.5f), l (512, 0.25f), r (512, -0.25f);
    plate.process (in.data(), in.data(), l.data(), r.data(), 512);
    for (size_t i = 0; i < 512; ++i)
        ASSERT_TRUE (l[i] == 0.25f && r[i] == -0.25f) << i;
    // The counter has not even grown by the 512 samples of the call, although the input was not
    // silent.
    EXPECT_EQ (plate.tailCounter(), 1 << 30);
}

TEST (PlateReverb, MonoOutputIsTheAverageOfTheTwoSides)
{
    vt::PlateReverb a, b;
    for (auto* p : { &a, &b })
    {
        p->prepare (44100.0);
        p->gateTarget = 1.0f;
        p->decay = 0.85;
    }
    const auto in = SpaceTrack::noise (20000, 0.5f, 2);
    std::vector<float> l (in.size(), 0.0f), r (in.size(), 0.0f), mono (in.size(), 0.0f);
    a.process (in.l.data(), in.r.data(), l.data(), r.data(), (int) in.size());
    // Leaving out the right output asks for the mono mix, written to the first buffer. Both plates
    // get the same stereo input, so only the way out differs.
    b.process (in.l.data(), in.r.data(), mono.data(), nullptr, (int) in.size());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR (mono[i], 0.5f * (l[i] + r[i]), 1e-6f) << i;
}

TEST (PlateReverb, BlocksOfAnyLengthGiveTheSameSamples)
{
    // Long blocks run the plate in stretches; single samples run it one sample at a time.
    for (double rate : { 22050.0, 48000.0, 192000.0 })
    {
        vt::PlateReverb a, b;
        for (auto* p : { &a, &b })
        {
            p->prepare (rate);
            p->gateTarget = 1.0f;
            p->decay = 0.9;
        }
        const auto in = SpaceTrack::noise ((size_t) (0.5 * rate), 0.5f, 12);
        const int n = (int) in.size();
        std::vector<float> la (in.size(), 0.0f), ra (in.size(), 0.0f), lb (in.size(), 0.0f), rb (in.size(), 0.0f);
        for (int i = 0; i < n; ++i)
            a.process (in.l.data() + i, in.r.data() + i, la.data() + i, ra.data() + i, 1);
        // 700 divides none of the three lengths, so a shorter block ends each run: at 22050 Hz
        // there are 11025 samples, which is 15 blocks of 700 and one of 525.
        for (int i = 0; i < n; i += 700)
            b.process (in.l.data() + i, in.r.data() + i, lb.data() + i, rb.data() + i, std::min (700, n - i));
        // The comparison is exact on purpose. Anything that restarted or was rounded differently
        // at a block edge would break it, even by one bit.
        EXPECT_EQ (la, lb) << rate;
        EXPECT_EQ (ra, rb) << rate;
    }
}

TEST (PlateReverb, QuietCountersStopAtTheirLimitInsteadOfOverflowing)
{
    struct Case
    {
        // Signed overflow is undefined in C++, so the sum has to be limited before it is made:
        // INT_MAX - 10 plus 64 would pass the limit by 54 and must give INT_MAX. The second case
        // starts where a fresh plate does and still adds normally.
        int start, add, expected;
    } cases[] { { 0, 1, 1 }, { 1 << 30, 64, (1 << 30) + 64 }, { INT_MAX - 10, 64, INT_MAX }, { INT_MAX, 1, INT_MAX } };
    for (const auto& c : cases)
    {
        int counter = c.start;
        vt::countQuiet (counter, c.add);
        EXPECT_EQ (counter, c.expected) << c.start << " + " << c.add;
    }
}

TEST (Spaces, DecaysFollowTheirRules)
{
    struct Case
    {
        const char* what;
        double decay, expected;
    } cases[] {
        { "wet at 1", vt::Wet::decayFor (1.0), 0.90233 },
        { "wet at 0.5", vt::Wet::decayFor (0.5), 0.77399 },
        { "wet at 0.05", vt::Wet::decayFor (0.05), 0.60224 },
        { "warehouse at 1", vt::Warehouse::decayFor (1.0), 0.88088 },
        { "warehouse at 0", vt::Warehouse::decayFor (0.0), 0.81377 },
        { "longhouse at 1", vt::Longhouse::decayFor (1.0), 0.94 },
        { "longhouse at 0.5", vt::Longhouse::decayFor (0.5), 0.92294 },
        { "longhouse at 0", vt::Longhouse::decayFor (0.0), 0.90533 },
        { "smoke at 1", vt::Smoke::decayFor (1.0), 0.88088 },
        { "smoke at 0", vt::Smoke::decayFor (0.0), 0.75566 },
        { "smoke before its first call", vt::Smoke::kStartDecay, vt::plateDecay (0.55f) },
        { "wonderland", vt::Wonderland::kDecay, vt::plateDecay (0.95f) },
    };
    // The expected numbers are rounded to five decimals, which the tolerance just covers.
    for (const auto& c : cases)
        EXPECT_NEAR (c.decay, c.expected, 0.00001) << c.what;
}

TEST (Wet, TheTailGrowsLongerWithTheAmount)
{
    // RT60 of the wet part after a noise burst, at three amounts.
    const double rate = 48000.0;
    double previous = 0.0;
    for (double amount : { 0.05, 0.5, 1.0 })
    {
        vt::Wet wet;
        wet.prepare (rate, 512);
        SpaceTrack s ((size_t) (8 * rate));
        const auto burst = SpaceTrack::noise ((size_t) (0.2 * rate), 0.5f, 4);
        // The burst fills the first 0.2 s and the rest stays silent. From 0.25 s on, where the
        // measurement starts, the track therefore holds only the tail and no dry signal has to be
        // subtracted.
        std::copy (burst.l.begin(), burst.l.end(), s.l.begin());
        std::copy (burst.r.begin(), burst.r.end(), s.r.begin());
        float* ch[2] { s.l.data(), s.r.data() };
        wet.process (ch, 2, (int) s.size(), amount);
        const double t = rt60 (s.l, (size_t) (0.25 * rate), rate);
        // Each time must beat the one before by more than 30 percent. On the first pass previous
        // is 0, so any positive time will do.
        EXPECT_GT (t, previous * 1.3) << "amount " << amount;
        previous = t;
    }
    EXPECT_GT (previous, 1.5);
}

TEST (Wonderland, ItsShimmerAddsTheOctaveAbove)
{
    const double rate = 48000.0;
    const auto n = (size_t) (2 * rate);
    // Returns how strong 1000 Hz is in the added sound relative to the 500 Hz that was played.
    // Being a ratio, it does not depend on how loud the space is.
    auto octaveRatio = [&] (vt::test::SpaceUnderTest& m) {
        m.prepare (rate, 512);
        SpaceTrack s (n);
        for (size_t i = 0; i < n; ++i)
            s.l[i] = s.r[i] = (float) (0.3 * std::sin (vt::kTwoPi * 500.0 * (double) i / rate));
        const auto in = s;
        run (m, s, 0, n, 1.0);
        std::vector<float> wet (n);
        for (size_t i = 0; i < n; ++i)
            wet[i] = s.l[i] - in.l[i];
        // Only the second half is measured, after the sound has built up. Its 48000 samples hold
        // whole cycles of both tones.
        return toneLevel (wet, n / 2, n, 1000.0, rate) / toneLevel (wet, n / 2, n, 500.0, rate);
    };
    auto plain = [] (auto& m, float* const* ch, int nc, int k, double a) { m.process (ch, nc, k, a); };
    EXPECT_GT (octaveRatio (*adapt<vt::Wonderland> (plain)), 0.05);
    // The control: a space without the shimmer must show almost no octave, or the first check
    // would prove nothing.
    EXPECT_LT (octaveRatio (*adapt<vt::Wet> (plain)), 0.01);
}

TEST (Wonderland, ALongBlockRunsAsSixtyFourSampleBlocks)
{
    vt::Wonderland a, b;
    a.prepare (48000.0, 512);
    b.prepare (48000.0, 512);
    auto x = SpaceTrack::noise (130 * 20, 0.5f, 8);
    auto y = x;
    for (int k = 0; k < 20; ++k)
    {
        float* cx[1] { x.l.data() + 130 * k };
        a.process (cx, 1, 130, 1.0);
        for (int part : { 0, 64, 128 })
        {
            float* cy[1] { y.l.data() + 130 * k + part };
            // 130 samples split into 64 + 64 + 2, so the last part is a short block. The outputs
            // match only if the long call makes its own cuts at the same places.
            b.process (cy, 1, part == 128 ? 2 : 64, 1.0);
        }
    }
    EXPECT_EQ (x.l, y.l);
}

TEST (Smoke, AtFullAmountItCutsTheTrackFiveDecibelsAboveFiveKilohertz)
{
    const double rate = 48000.0;
    const auto n = (size_t) rate;
    for (double hz : { 15000.0, 200.0 })
    {
        vt::Smoke smoke;
        smoke.prepare (rate, 512);
        SpaceTrack s (n);
        for (size_t i = 0; i < n; ++i)
            s.l[i] = s.r[i] = (float) (0.5 * std::sin (vt::kTwoPi * hz * (double) i / rate));
        const auto in = s;
        // 48000 is 192 blocks of 250, so the last block ends exactly at the end of the track.
        for (size_t i = 0; i < n; i += 250)
        {
            float* c[2] { s.l.data() + i, s.r.data() + i };
            smoke.process (c, 2, 250, 1.0);
        }
        const double gainDb = 20.0
            * std::log10 (toneLevel (s.l, n / 2, n, hz, rate) / toneLevel (in.l, n / 2, n, hz, rate));
        // -5 dB is a factor of about 0.56, and the tolerance allows roughly 0.53 to 0.60. At 200
        // Hz there is only a lower bound, so sound added by the space cannot fail the test.
        if (hz > 5000.0)
            EXPECT_NEAR (gainDb, -5.0, 0.5);
        else
            EXPECT_GT (gainDb, -0.5) << "the shelf leaves the lows alone";
    }
}

TEST (Spring, SwitchedOffItTakesNoNewInputAtOnce)
{
    // Two tracks that part when the spring is switched off: what it adds afterwards is the
    // same for both, since from that sample on its input is cut.
    const double rate = 48000.0;
    const auto split = (size_t) (0.5 * rate), n = (size_t) (1.5 * rate);
    auto a = SpaceTrack::noise (n, 0.5f, 6);
    auto b = a;
    const auto other = SpaceTrack::noise (n, 0.5f, 7);
    std::copy (other.l.begin() + (long) split, other.l.end(), b.l.begin() + (long) split);
    std::copy (other.r.begin() + (long) split, other.r.end(), b.r.begin() + (long) split);
    const auto inA = a, inB = b;
    vt::Spring sa, sb;
    sa.prepare (rate, 512);
    sb.prepare (rate, 512);
    for (auto [m, s] : { std::pair { &sa, &a }, std::pair { &sb, &b } })
        for (size_t i = 0; i < n; i += 120)
        {
            float* c[2] { s->l.data() + i, s->r.data() + i };
            // The split at sample 24000 is a multiple of 120, so the amount changes exactly where
            // the two inputs part and no block mixes both.
            m->process (c, 2, 120, i < split ? 1.0 : 0.0);
        }
    double wet = 0.0;
    for (size_t i = split; i < n; ++i)
    {
        // The dry parts differ from here on, so each is subtracted first. Adding the same tail to
        // different dry samples rounds differently in float, hence a tolerance and not equality.
        ASSERT_NEAR (a.l[i] - inA.l[i], b.l[i] - inB.l[i], 1e-6) << i;
        wet += std::fabs (a.l[i] - inA.l[i]);
    }
    // Two silent springs would also match, so the tail must be shown to exist.
    EXPECT_GT (wet, 0.0) << "the tail rings on";
}

TEST (Bloom, PreparationSetsTheFollowersToTheirStartValues)
{
    vt::Bloom bloom;
    // These values are deliberately not the start values, so the checks pass only if prepare
    // writes every one of them.
    bloom.power = 3.0;
    bloom.slowDb = 0.0;
    bloom.amount = bloom.second = 0.5;
    bloom.prepare (96000.0, 1024);
    EXPECT_DOUBLE_EQ (bloom.power, 1e-9);
    EXPECT_DOUBLE_EQ (bloom.slowDb, -24.0);
    EXPECT_DOUBLE_EQ (bloom.amount, 0.0);
    EXPECT_DOUBLE_EQ (bloom.second, 0.0);
    // Multiplied in once per sample, this factor falls to 1/e after 384000 samples, which is 4 s
    // at 96 kHz.
    EXPECT_DOUBLE_EQ (bloom.slowCoef, std::exp (-1.0 / (4.0 * 96000.0)));
    EXPECT_EQ (bloom.storage()->scratch[4].size(), 16384u);
    EXPECT_EQ (bloom.storage()->plate.tailCounter(), 1 << 30);
    // The inner plate must be prepared along with its owner and at the same rate, since its delay
    // lengths depend on it.
    EXPECT_DOUBLE_EQ (bloom.storage()->plate.getSampleRate(), 96000.0);
}
