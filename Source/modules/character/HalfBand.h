#pragma once

// The polyphase IIR half-band filter of the oversampling modules: two branches of six first-order
// all-pass sections, y = c * (x - yPrev) + xPrev, run at the lower rate of a 2x stage.

namespace vt
{
struct HalfBand
{
    static constexpr double kBranch0[6] { 0.036681502163648017, 0.2746317593794541, 0.5610989697879195,
                                          0.769741833862266, 0.8922608180038789, 0.962094548378084 };
    static constexpr double kBranch1[6] { 0.13654762463195771, 0.42313861743656667, 0.6775400499741616,
                                          0.839889624849638, 0.9315419599631839, 0.9878163707328971 };

    /** Six all-pass sections in series with their own input and output memories. */
    struct Branch
    {
        double x[6] {}, y[6] {};

        double process (const double (&c)[6], double in) noexcept
        {
            for (int j = 0; j < 6; ++j)
            {
                const double out = c[j] * (in - y[j]) + x[j];
                x[j] = in;
                y[j] = out;
                in = out;
            }
            return in;
        }

        void clear() noexcept
        {
            for (int j = 0; j < 6; ++j)
                x[j] = y[j] = 0.0;
        }
    };

    Branch b0, b1;

    /** One sample in, two out (in time order) at twice the rate. */
    void up (double in, double* out2) noexcept
    {
        out2[0] = b0.process (kBranch0, in);
        out2[1] = b1.process (kBranch1, in);
    }

    /** Two samples in (in time order), one out at half the rate: the newer sample feeds branch 0
        and the older branch 1, which is the up-sampler's filter read backwards in time order. */
    double down (const double* in2) noexcept
    {
        return 0.5 * (b0.process (kBranch0, in2[1]) + b1.process (kBranch1, in2[0]));
    }

    void clear() noexcept
    {
        b0.clear();
        b1.clear();
    }
};

/** The phase of two 2x up-sampling and two 2x down-sampling stages, at the base rate, from the
    same all-pass sections: branch 0 once and branch 1 twice. It keeps a dry path in step with an
    oversampled one (within a fraction of a radian up to 10 kHz at 48 kHz), so the two can be
    crossfaded without combing. */
struct HalfBandDelay
{
    HalfBand::Branch a, b, c;

    double process (double x) noexcept
    {
        return c.process (HalfBand::kBranch1, b.process (HalfBand::kBranch1, a.process (HalfBand::kBranch0, x)));
    }
};
} // namespace vt
