#include "modules/pitch/ShiftResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

struct Resampled
{
    std::vector<float> out[2];
    std::vector<double> positions;
};

// A sine per channel (440 Hz left, 1 kHz right, at 48 kHz) through a resampler gliding from 0.8
// to 1.6 across its kernel bands, then held at two semitones up (between two bands), in the
// pieces the pitch thread writes.
Resampled resample (int channels)
{
    vt::ShiftResampler r;
    r.prepare (channels, 0.5, 3.0, 512);
    r.glideTo (0.8, 0);
    Resampled got;
    std::vector<float> in[2] = { std::vector<float> (512), std::vector<float> (512) };
    std::vector<float> piece[2] = { std::vector<float> (2048), std::vector<float> (2048) };
    std::vector<double> at (2048);
    std::int64_t written = 0;
    for (int chunk = 0; chunk < 120; ++chunk)
    {
        if (chunk == 10)
            r.glideTo (1.6, 30000);
        if (chunk == 80)
            r.glideTo (std::pow (2.0, 2.0 / 12.0), 0);
        for (int i = 0; i < 512; ++i)
        {
            in[0][(size_t) i] = (float) (0.5 * std::sin (2.0 * kPi * 440.0 * (double) (written + i) / 48000.0));
            in[1][(size_t) i] = (float) (0.5 * std::sin (2.0 * kPi * 1000.0 * (double) (written + i) / 48000.0));
        }
        const float* input[2] = { in[0].data(), in[1].data() };
        r.write (input, 512);
        written += 512;
        float* output[2] = { piece[0].data(), piece[1].data() };
        const int n = r.read (output, 2048, at.data());
        for (int c = 0; c < channels; ++c)
            got.out[c].insert (got.out[c].end(), piece[c].begin(), piece[c].begin() + n);
        got.positions.insert (got.positions.end(), at.begin(), at.begin() + n);
    }
    return got;
}
} // namespace

// Eight lanes at once or four: the same samples, so a render is the same file on every machine;
// and either way each output is the input's sine at its own position.
TEST (ShiftResampler, EveryLaneWidthMakesTheSameSamplesAndTheInputAtTheirPositions)
{
    const bool wide = vt::ShiftResampler::useWideLanes (true);
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        vt::ShiftResampler::useWideLanes (false);
        const auto four = resample (channels);
        vt::ShiftResampler::useWideLanes (true);
        const auto eight = resample (channels);
        ASSERT_GT (four.positions.size(), 30000u);
        ASSERT_EQ (four.positions, eight.positions);
        for (int c = 0; c < channels; ++c)
        {
            ASSERT_EQ (four.out[c].size(), eight.out[c].size());
            if (wide)
                EXPECT_EQ (0, std::memcmp (four.out[c].data(), eight.out[c].data(), sizeof (float) * four.out[c].size()));

            const double frequency = c == 0 ? 440.0 : 1000.0;
            double worst = 0.0;
            for (size_t i = 0; i < four.positions.size(); ++i)
                if (four.positions[i] > 256.0)
                {
                    const double expected = 0.5 * std::sin (2.0 * kPi * frequency * four.positions[i] / 48000.0);
                    worst = std::max (worst, std::abs ((double) four.out[c][i] - expected));
                }
            // The kernel's own error is about 1e-5 here; a phase a step off, 1e-4 and more.
            EXPECT_LT (worst, 3.0e-5);
        }
    }
    vt::ShiftResampler::useWideLanes (true);
}
