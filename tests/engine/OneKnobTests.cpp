// The engine's one-knob stages measured on pink noise: each changes the band or level its design
// claims by the amount it claims, fades in and out without a click, and leaves the track bit for
// bit at amount 0 (the rack conformance suite checks the bypass at every rate and block size).

#include "StageMeasures.h"
#include "engine/stages/OneKnob.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace vt;
using vt_test::bandDb;
using vt_test::Channels;

namespace
{
constexpr double kRate = 48000.0;
using Process = std::function<void (float* const*, int, int, double)>;

template <typename Stage>
Process made()
{
    auto stage = std::make_shared<Stage>();
    stage->prepare (kRate, 4096);
    return [stage] (float* const* ch, int numCh, int n, double a) { stage->process (ch, numCh, n, a); };
}

/** Stereo pink noise (the same on both sides unless `wide`) at about -20 dB RMS. */
Channels pinkPair (int n, bool wide = false)
{
    Channels x (2, n);
    x[0] = vt_test::pink ((size_t) n, 3);
    x[1] = wide ? vt_test::pink ((size_t) n, 4) : x[0];
    return x;
}

/** Runs the stage over x at amount a in 64-sample blocks. */
void run (const Process& p, Channels& x, double a)
{
    vt_test::inBlocks (vt_test::repoint (x), 64, [&] (float* const* ch, int numCh, int n, int) { p (ch, numCh, n, a); });
}

/** Three seconds of centred pink noise through the stage at amount 1: its left channel as it
    comes out and as it went in. */
std::pair<std::vector<float>, std::vector<float>> onPink (const Process& p)
{
    auto x = pinkPair ((int) (3.0 * kRate));
    const auto dry = x[0];
    run (p, x, 1.0);
    return { x[0], dry };
}

/** The level change within lo..hi Hz after the first second, dB. */
double bandChange (const std::vector<float>& out, const std::vector<float>& dry, double lo, double hi)
{
    return bandDb (out, kRate, lo, hi, (size_t) kRate) - bandDb (dry, kRate, lo, hi, (size_t) kRate);
}

struct BandClaim
{
    const char* name;
    Process (*make)();
    double lo, hi;      // the band, Hz (0: open)
    double least, most; // the change there, dB, at amount 1
};
} // namespace

TEST (OneKnobStages, EachChangesTheBandItClaimsOnPinkNoise)
{
    const BandClaim claims[] = {
        { "taco low-mid bump", made<Taco>, 250.0, 450.0, 2.5, 6.0 },
        { "taco top eased", made<Taco>, 9000.0, 0.0, -6.0, -1.5 },
        { "stinger bite", made<Stinger>, 2800.0, 4400.0, 4.5, 9.0 },
        { "phone bass harmonics", made<PhoneBass>, 150.0, 500.0, 1.5, 9.0 },
        { "far top", made<Far>, 6000.0, 0.0, -14.0, -6.0 },
        { "far lows", made<Far>, 0.0, 100.0, -9.0, -2.0 },
        { "lift air", made<Lift>, 10000.0, 16000.0, 3.5, 6.0 },
        { "lift low-mid", made<Lift>, 200.0, 300.0, -3.0, -1.0 },
        { "night boom", made<Night>, 0.0, 60.0, -9.0, -4.0 },
        { "night sizzle", made<Night>, 10000.0, 0.0, -9.0, -4.0 },
        { "lustrous sheen", made<Lustrous>, 10000.0, 16000.0, 2.5, 8.0 },
        { "lustrous leaves the mids", made<Lustrous>, 300.0, 2000.0, -0.5, 0.5 },
        { "acacia top", made<Acacia>, 9000.0, 0.0, -30.0, -8.0 },
        { "acacia lows", made<Acacia>, 0.0, 60.0, -30.0, -6.0 },
        { "de-harsh band", made<DeHarsh>, 2800.0, 4400.0, -10.0, -3.0 },
        { "de-harsh lows untouched", made<DeHarsh>, 0.0, 500.0, -0.5, 0.5 },
    };

    for (const auto& c : claims)
    {
        SCOPED_TRACE (c.name);
        const auto [out, dry] = onPink (c.make());
        const double change = bandChange (out, dry, c.lo, c.hi);
        EXPECT_GE (change, c.least);
        EXPECT_LE (change, c.most);
    }
}

TEST (OneKnobStages, CharacterStagesShapeTheirBandsAgainstTheRest)
{
    // Measured as the change of one band minus the change of another, since these stages also
    // move the level of the whole.
    struct Relative
    {
        const char* name;
        Process (*make)();
        double loA, hiA, loB, hiB;
        double least;
    };
    const Relative claims[] = {
        { "ace pushes the mids over the lows", made<AceOfSpades>, 600.0, 1500.0, 0.0, 150.0, 3.0 },
        { "wawayee's wah over the lows", made<Wawayee>, 500.0, 3000.0, 0.0, 150.0, 6.0 },
    };
    for (const auto& c : claims)
    {
        SCOPED_TRACE (c.name);
        const auto [out, dry] = onPink (c.make());
        const double a = bandChange (out, dry, c.loA, c.hiA), b = bandChange (out, dry, c.loB, c.hiB);
        EXPECT_GE (a - b, c.least) << a << " " << b;
    }

    // Compulanguage's comb: its peaks (1 kHz, the fifth of 200 Hz) stand over its notches (1.1 kHz).
    const auto comb = onPink (made<Compulanguage>()).first;
    const auto from = (size_t) kRate;
    EXPECT_GT (vt_test::narrowDb (comb, kRate, 1000.0, 40.0, from) - vt_test::narrowDb (comb, kRate, 1100.0, 40.0, from),
               10.0);

    // Ace is level-matched: the whole stays within 3 dB of the dry track.
    const auto [ace, dry] = onPink (made<AceOfSpades>());
    EXPECT_NEAR (bandChange (ace, dry, 0.0, 0.0), 0.0, 3.0);
}

TEST (OneKnobStages, PhoneBassAddsTheSecondAndThirdHarmonicsOfTheBass)
{
    Channels x (1, (int) kRate);
    vt_test::sine (x[0], 60.0, kRate, 0.3);
    run (made<PhoneBass>(), x, 1.0);
    const double fundamental = vt_test::toneLevel (x[0], 60.0, kRate, 12000);
    EXPECT_GT (vt_test::toneLevel (x[0], 120.0, kRate, 12000), 0.1 * fundamental);
    EXPECT_GT (vt_test::toneLevel (x[0], 180.0, kRate, 12000), 0.1 * fundamental);
}

TEST (OneKnobStages, StereoStagesLoosenTheSidesFromEachOther)
{
    // Pink noise the same on both sides (correlation 1) comes out with the sides apart.
    struct Claim
    {
        const char* name;
        Process (*make)();
        double most; // correlation
    };
    const Claim claims[] = { { "unimaginable", made<Unimaginable>, 0.7 }, { "posse", made<Posse>, 0.9 } };
    for (const auto& c : claims)
    {
        SCOPED_TRACE (c.name);
        auto x = pinkPair ((int) (4.0 * kRate));
        run (c.make(), x, 1.0);
        EXPECT_LT (vt_test::correlation (x[0], x[1], (size_t) kRate), c.most);
    }

    // Unimaginable moves each partial by 1.7 Hz, up on the left and down on the right.
    Channels tone (2, (int) (4.0 * kRate));
    vt_test::sine (tone[0], 1000.0, kRate, 0.3);
    tone[1] = tone[0];
    run (made<Unimaginable>(), tone, 1.0);
    const auto from = (size_t) kRate;
    EXPECT_GT (vt_test::toneLevel (tone[0], 1001.7, kRate, from), 0.15);
    EXPECT_LT (vt_test::toneLevel (tone[0], 998.3, kRate, from), 0.2 * vt_test::toneLevel (tone[0], 1001.7, kRate, from));
    EXPECT_GT (vt_test::toneLevel (tone[1], 998.3, kRate, from), 0.15);
    EXPECT_LT (vt_test::toneLevel (tone[1], 1001.7, kRate, from), 0.2 * vt_test::toneLevel (tone[1], 998.3, kRate, from));
}

TEST (OneKnobStages, DynamicsStagesActOnlyWhereTheyClaim)
{
    const int half = (int) kRate;
    // Expander: a loud second, then 20 dB down: the quiet part sinks further while the track's
    // recent loud level is near.
    {
        Channels x (2, 2 * half);
        const auto p = vt_test::pink ((size_t) (2 * half), 5, 0.3);
        for (int i = 0; i < 2 * half; ++i)
            x[0][(size_t) i] = x[1][(size_t) i] = p[(size_t) i] * (i < half ? 1.0f : 0.1f);
        const auto dry = x[0];
        run (made<Expander>(), x, 1.0);
        const auto quiet = [&] (const std::vector<float>& v) {
            return vt_test::rms (v, (size_t) half + 2400, (size_t) half + 24000);
        };
        EXPECT_LT (vt_test::db (quiet (x[0]) / quiet (dry)), -6.0);
        EXPECT_NEAR (vt_test::db (vt_test::rms (x[0], 24000, (size_t) half) / vt_test::rms (dry, 24000, (size_t) half)),
                     0.0, 1.0)
            << "the loud part passes";
    }
    // Night: a loud track is brought down, a quiet one left alone.
    for (const double amp : { 0.5, 0.02 })
    {
        SCOPED_TRACE (amp);
        Channels x (2, 2 * half);
        x[0] = vt_test::pink ((size_t) (2 * half), 6, amp);
        x[1] = x[0];
        const auto dry = x[0];
        run (made<Night>(), x, 1.0);
        const double mids = bandDb (x[0], kRate, 300.0, 3000.0, (size_t) half)
            - bandDb (dry, kRate, 300.0, 3000.0, (size_t) half);
        if (amp > 0.1)
            EXPECT_LT (mids, -4.0);
        else
            EXPECT_NEAR (mids, 0.0, 0.5);
    }
    // De-harsh cuts only while the band stands out: a track dark by nature keeps its top.
    {
        Channels x (2, 2 * half);
        x[0] = vt_test::pink ((size_t) (2 * half), 7, 0.1);
        Biquad lp;
        lp.k = rbj::lowPass (1000.0, 0.707, kRate);
        for (auto& v : x[0])
            v = (float) lp.process (v);
        x[1] = x[0];
        const auto dry = x[0];
        run (made<DeHarsh>(), x, 1.0);
        EXPECT_NEAR (bandDb (x[0], kRate, 2800.0, 4400.0, (size_t) half)
                         - bandDb (dry, kRate, 2800.0, 4400.0, (size_t) half),
                     0.0, 1.0);
    }
}

TEST (OneKnobStages, SwitchingOnAndOffMakesNoClick)
{
    // A sine with the stage switched on and off: around each switch no step is larger than the
    // stage makes while it is on, plus what the sine itself makes.
    const std::pair<const char*, Process (*)()> stages[] = {
        { "taco", made<Taco> },
        { "stinger", made<Stinger> },
        { "expander", made<Expander> },
        { "ace", made<AceOfSpades> },
        { "wawayee", made<Wawayee> },
        { "phonebass", made<PhoneBass> },
        { "far", made<Far> },
        { "lift", made<Lift> },
        { "night", made<Night> },
        { "lustrous", made<Lustrous> },
        { "unimaginable", made<Unimaginable> },
        { "compu", made<Compulanguage> },
        { "acacia", made<Acacia> },
        { "posse", made<Posse> },
        { "deharsh", made<DeHarsh> },
    };
    const int seg = (int) (0.5 * kRate);
    for (const auto& [name, make] : stages)
    {
        SCOPED_TRACE (name);
        Channels x (2, 3 * seg);
        vt_test::sine (x[0], 220.0, kRate, 0.5);
        x[1] = x[0];
        const double sineStep = vt_test::largestStep (x[0], 0, (size_t) seg);
        const auto p = make();
        vt_test::inBlocks (vt_test::repoint (x), 64, [&] (float* const* ch, int numCh, int n, int start) {
            p (ch, numCh, n, start >= seg && start < 2 * seg ? 1.0 : 0.0);
        });
        const double onStep = vt_test::largestStep (x[0], (size_t) seg + 4800, (size_t) (2 * seg));
        const double limit = std::max (onStep, sineStep) * 1.25 + 1e-4;
        EXPECT_LE (vt_test::largestStep (x[0], (size_t) seg - 100, (size_t) seg + 4800), limit) << "on";
        EXPECT_LE (vt_test::largestStep (x[0], (size_t) (2 * seg) - 100, (size_t) (2 * seg) + 4800), limit) << "off";
    }
}
