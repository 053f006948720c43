#pragma once

// The polyphase IIR half-band filter of the oversampling modules: two branches of six first-order
// all-pass sections, y = c * (x - yPrev) + xPrev, run at the lower rate of a 2x stage. The sample
// type is a double, or a pair of doubles (Stereo) so both channels run in one vector.

namespace vt
{
/** Two doubles that add and multiply lane by lane (GCC and Clang vector extension). */
using Stereo2 = double __attribute__ ((vector_size (16)));

struct HalfBandCoefs
{
    static constexpr double kBranch0[6] { 0.036681502163648017, 0.2746317593794541, 0.5610989697879195,
                                          0.769741833862266,    0.8922608180038789, 0.962094548378084 };
    static constexpr double kBranch1[6] { 0.13654762463195771, 0.42313861743656667, 0.6775400499741616,
                                          0.839889624849638,   0.9315419599631839,  0.9878163707328971 };
};

template <typename T>
struct HalfBand
{
    /** Six all-pass sections in series. Each section's last input is the previous section's last
        output, so only the first input is kept beside the six outputs. */
    struct Branch
    {
        T x0 {}, y[6] {};

        T process (const double (&c)[6], T v) noexcept
        {
            T lastIn = x0;
            x0 = v;
            for (int j = 0; j < 6; ++j)
            {
                const T out = c[j] * (v - y[j]) + lastIn;
                lastIn = y[j];
                y[j] = out;
                v = out;
            }
            return v;
        }
    };

    Branch b0, b1;

    /** One sample in, two out (in time order) at twice the rate. */
    void up (T in, T& first, T& second) noexcept
    {
        first = b0.process (HalfBandCoefs::kBranch0, in);
        second = b1.process (HalfBandCoefs::kBranch1, in);
    }

    /** Two samples in (in time order), one out at half the rate: the newer sample feeds branch 0
        and the older branch 1, which is the up-sampler's filter read backwards in time order. */
    T down (T first, T second) noexcept
    {
        return 0.5 * (b0.process (HalfBandCoefs::kBranch0, second) + b1.process (HalfBandCoefs::kBranch1, first));
    }
};

/** The phase of two 2x up-sampling and two 2x down-sampling stages, at the base rate, from the
    same all-pass sections: branch 0 once and branch 1 twice. It keeps a dry path in step with an
    oversampled one (within a fraction of a radian up to 10 kHz at 48 kHz), so the two can be
    crossfaded without combing. */
template <typename T>
struct HalfBandDelay
{
    typename HalfBand<T>::Branch a, b, c;

    T process (T v) noexcept
    {
        return c.process (HalfBandCoefs::kBranch1,
                          b.process (HalfBandCoefs::kBranch1, a.process (HalfBandCoefs::kBranch0, v)));
    }
};
} // namespace vt
