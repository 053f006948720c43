// The send strip: the module alone when every send is at 0; a high-pass, a low-pass and a duck on
// what the module adds, never on the track.

#include "engine/StripSend.h"
#include "modules/spaces/Wet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// Adder works its tone out from this rate, so a strip has to be prepared at the same one for a
// tone's frequency to be what the test says.
constexpr double kRate = 48000.0;

/** A stand-in module that adds a fixed signal (a tone, or a constant) to what it is given. */
struct Adder
{
    double hz = 0.0, level = 0.1;
    // Runs on from block to block, so the tone has no phase jump at a block edge that would add
    // other frequencies to the measurement.
    long t = 0;
    int calls = 0;

    void operator() (float* const* ch, int numCh, int n)
    {
        ++calls;
        for (int i = 0; i < n; ++i, ++t)
        {
            // With hz at 0 the signal is the constant `level`, whose gain can be read off a single
            // sample.
            const double v = hz > 0.0 ? level * std::sin (vt::kTwoPi * hz * (double) t / kRate) : level;
            for (int c = 0; c < numCh; ++c)
                ch[c][i] += (float) v;
        }
    }
};

/** The copy of the track the engine lends every strip, a sub-block long. */
struct LentCopy
{
    // The parentheses make 1600 zeros; braces would make a list of one element. The blocks of 256
    // and 512 samples used here fit in it.
    std::vector<float> l = std::vector<float> (1600), r = std::vector<float> (1600);
    // Hands out pointers into l and r, so the LentCopy has to outlive the call that uses them.
    vt::MixScratch scratch() noexcept { return { { l.data(), r.data() }, (int) l.size() }; }
};

/** The amplitude of what the strip let through of the adder's tone, after it settled. */
double passedTone (double hz, float hp, float lp)
{
    vt::StripSend strip;
    strip.prepare (kRate);
    LentCopy lent;
    Adder add { hz, 0.1 };
    std::vector<float> l (512), r (512);
    double peak = 0.0;
    for (int b = 0; b < 200; ++b)
    {
        // The track is silent in every block, so what comes out is the wet part alone.
        std::fill (l.begin(), l.end(), 0.0f);
        std::fill (r.begin(), r.end(), 0.0f);
        float* ch[2] { l.data(), r.data() };
        strip.process (ch, 2, 512, hp, lp, 0.0f, lent.scratch(), add);
        // The first 150 blocks, 1.6 s, are left out so that the filters' start-up doesn't count
        // towards the peak.
        if (b >= 150)
            for (float v : l)
                peak = std::max (peak, (double) std::fabs (v));
    }
    return peak / 0.1;
}
} // namespace

TEST (StripSend, AllSendsAtZeroIsTheBareModuleBitForBit)
{
    // Two instances, because the module carries state from block to block; with equal input both
    // must go through the same states.
    vt::Wet bare, wrapped;
    bare.prepare (kRate, 512);
    wrapped.prepare (kRate, 512);
    vt::StripSend strip;
    strip.prepare (kRate);
    LentCopy lent;

    std::mt19937 rng (1);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> a[2], b[2];
    for (int blk = 0; blk < 50; ++blk)
    {
        for (int c = 0; c < 2; ++c)
        {
            a[c].resize (256);
            for (auto& v : a[c])
                v = noise (rng);
            b[c] = a[c];
        }
        float* ca[2] { a[0].data(), a[1].data() };
        float* cb[2] { b[0].data(), b[1].data() };
        bare.process (ca, 2, 256, 0.8);
        strip.process (cb, 2, 256, 0.0f, 0.0f, 0.0f, lent.scratch(),
                       [&] (float* const* ch, int nc, int n) { wrapped.process (ch, nc, n, 0.8); });
        // Comparing bytes is stricter than comparing values: even 0 against -0 would fail.
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (a[c].data(), b[c].data(), 256 * sizeof (float)), 0) << "block " << blk;
    }
}

TEST (StripSend, FiltersShapeOnlyTheWetPart)
{
    struct Case
    {
        const char* what;
        double hz;
        float hp, lp;
        double expected, tolerance;
    } cases[] {
        { "Hp 1 puts the high-pass corner at 2 kHz", 2000.0, 1.0f, 0.0f, 0.7, 0.03 },
        { "Hp 1 cuts far below its corner", 200.0, 1.0f, 0.0f, 0.01, 0.01 },
        { "Hp 0.5 puts the corner at 200 Hz", 200.0, 0.5f, 0.0f, 0.7, 0.03 },
        { "Lp 1 puts the low-pass corner at 1 kHz", 1000.0, 0.0f, 1.0f, 0.7, 0.03 },
        { "Lp 1 cuts far above its corner", 10000.0, 0.0f, 1.0f, 0.01, 0.01 },
        { "both together leave a band", 1400.0, 1.0f, 1.0f, 0.196, 0.02 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (passedTone (c.hz, c.hp, c.lp), c.expected, c.tolerance) << c.what;
}

TEST (StripSend, TheLowPassStaysStableAtLowRates)
{
    for (double rate : { 22050.0, 32000.0 })
    {
        vt::StripSend strip;
        strip.prepare (rate);
        LentCopy lent;
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
        std::vector<float> l (256);
        double peak = 0.0;
        for (int b = 0; b < 400; ++b)
        {
            std::fill (l.begin(), l.end(), 0.0f);
            float* ch[1] { l.data() };
            // Lp is barely above 0, so the filter is in use but hardly turned up. The 400 blocks,
            // over 3 s at either rate, give a slow build-up time to show.
            strip.process (ch, 1, 256, 0.0f, 0.002f, 0.0f, lent.scratch(), [&] (float* const* c, int, int n) {
                for (int i = 0; i < n; ++i)
                    c[0][i] += noise (rng);
            });
            for (float v : l)
                peak = std::max (peak, (double) std::fabs (v));
        }
        EXPECT_TRUE (std::isfinite (peak)) << rate;
        // The noise stays within 0.5, so this allows four times its peak.
        EXPECT_LT (peak, 2.0) << rate;
    }
}

TEST (StripSend, DuckHoldsTheWetPartDownWhileTheTrackIsLoud)
{
    // A track at 0.5 keeps the envelope at 0.5: the duck settles at 1 / (1 + 40 * 0.5 * Duck).
    for (float duck : { 1.0f, 0.25f })
    {
        vt::StripSend strip;
        strip.prepare (kRate);
        LentCopy lent;
        Adder add { 0.0, 0.1 };
        std::vector<float> l (512);
        for (int b = 0; b < 100; ++b)
        {
            // The strip works in place, so the track is refilled each block; otherwise the wet
            // part would pile up in it and raise the envelope.
            std::fill (l.begin(), l.end(), 0.5f);
            float* ch[1] { l.data() };
            strip.process (ch, 1, 512, 0.0f, 0.0f, duck, lent.scratch(), add);
        }
        // Taking the track's 0.5 off leaves the wet part: 0.1 / 21, about 0.0048, at Duck 1, and
        // 0.1 / 6, about 0.0167, at 0.25. It also shows that the track itself isn't turned down.
        EXPECT_NEAR (l.back() - 0.5f, 0.1 / (1.0 + 40.0 * 0.5 * duck), 1e-5) << "duck " << duck;
    }
}

TEST (StripSend, AMonoBlockCopiesFiltersAndFollowsTheFirstChannelOnly)
{
    vt::StripSend strip;
    strip.prepare (kRate);
    LentCopy lent;
    Adder add { 3000.0, 0.1 };
    std::vector<float> l (512, 0.0f);
    // The second pointer is null and the channel count 1, so any access to a second channel would
    // crash. All three sends are up, so the copy, both filters and the duck have to respect the
    // count.
    float* ch[2] { l.data(), nullptr };
    for (int b = 0; b < 20; ++b)
        strip.process (ch, 1, 512, 0.5f, 0.5f, 0.5f, lent.scratch(), add);
    for (float v : l)
        ASSERT_TRUE (std::isfinite (v));
    // One call per block, counted in this very object, so the strip runs the callable it is given
    // and not a copy of it.
    EXPECT_EQ (add.calls, 20);
}
