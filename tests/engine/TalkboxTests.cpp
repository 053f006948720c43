// The talkbox stage on its own: the chord it picks from the key, the share of its sound, and
// its bypass.

#include "engine/stages/Talkbox.h"
#include "support/PitchProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
using vt::test::sine;
using vt::test::toneLevel;

using vt::test::PitchTrack;

PitchTrack renderMono (const std::vector<float>& x, int numCh, int block,
                   const std::function<void (float* const*, int, int)>& process)
{
    return vt::test::renderInPlace (x, x, numCh, block, process);
}

TEST (Talkbox, ChordOnTheNearestDegreeOfTheKey)
{
    // A sung A in C major: degree 5, chord A2 C4 E4 A4.
    EXPECT_EQ (vt::Talkbox::chordNotes (5, 0), (std::array<int, 4> { 45, 60, 64, 69 }));
    // The tonic of A minor, and the seventh degree of C major (its third and fifth an octave up).
    EXPECT_EQ (vt::Talkbox::chordNotes (0, 21), (std::array<int, 4> { 45, 60, 64, 69 }));
    EXPECT_EQ (vt::Talkbox::chordNotes (6, 0), (std::array<int, 4> { 47, 62, 65, 71 }));

    const double sr = 48000.0;
    for (const auto& [hz, firstNote] : { std::pair { 440.0, 45 }, std::pair { 0.0, 36 } })
    {
        vt::Talkbox t;
        t.prepare (sr, 16384);
        const auto x = hz > 0.0 ? sine (hz, sr, 1.0) : std::vector<float> ((size_t) sr, 0.0f);
        renderMono (x, 1, 480, [&] (float* const* ch, int nc, int n) { t.process (ch, nc, n, 1.0, 0); });
        EXPECT_NEAR (t.voiceFrequency (0), 440.0 * std::pow (2.0, (firstNote - 69) / 12.0), 0.01) << hz;
    }
}

// The talkbox's sound does not depend on the amount, only its share does: at 0.2 the track is
// half dry, half the fully wet talkbox.
TEST (Talkbox, AmountSetsTheWetShare)
{
    const double sr = 48000.0;
    vt::Noise noise { 11 };
    std::vector<float> x ((size_t) sr);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (0.3 * std::sin (2.0 * vt::kPi * 200.0 * (double) i / sr) + 0.05 * noise.bipolar());
    vt::Talkbox full, half;
    full.prepare (sr, 16384);
    half.prepare (sr, 16384);
    const auto wet = renderMono (x, 1, 480, [&] (float* const* ch, int nc, int n) { full.process (ch, nc, n, 0.4, 0); });
    const auto mixed = renderMono (x, 1, 480,
                                   [&] (float* const* ch, int nc, int n) { half.process (ch, nc, n, 0.2, 0); });
    for (size_t i = (size_t) (0.3 * sr); i < x.size(); ++i)
        ASSERT_NEAR (mixed.l[i], 0.5f * (x[i] + wet.l[i]), 1.0e-5f) << i;
    EXPECT_GT (toneLevel (wet.l, (long) (0.3 * sr), (long) sr, 200.0, sr), 0.0);
}

TEST (Talkbox, OffAgainItBypassesAndForgetsWhatItHeard)
{
    const double sr = 48000.0;
    vt::Talkbox t;
    t.prepare (sr, 16384);
    const auto x = sine (330.0, sr, 0.5);
    renderMono (x, 2, 480, [&] (float* const* ch, int nc, int n) { t.process (ch, nc, n, 1.0, 0); });
    EXPECT_GT (t.detectedPitch(), 0.0);
    // 0.2 s at amount 0: the 20 ms glide, then the bypass, bit for bit.
    auto y = renderMono (x, 2, 480, [&] (float* const* ch, int nc, int n) { t.process (ch, nc, n, 0.0, 0); });
    EXPECT_EQ (t.detectedPitch(), 0.0);
    EXPECT_EQ (t.matchGain(), 1.0);
    for (size_t i = (size_t) (0.3 * sr); i < x.size(); ++i)
        ASSERT_EQ (y.l[i], x[i]) << i;
}

} // namespace
