#pragma once

// Two doubles side by side in an SSE2 register, for running the same scalar steps on two
// independent values at once (two channels, two bands). Each helper is one scalar expression
// done in both lanes with the same operations in the same order, so a lane gives the scalar
// result bit for bit (the build has no FMA to contract them).

#if defined(__SSE2__)
#include <emmintrin.h>

namespace vt::lanes
{
/** [l[i], r[i]] as doubles. */
inline __m128d pairAt (const float* l, const float* r, int i) noexcept
{
    return _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (l + i), _mm_load_ss (r + i)));
}

/** x[i] and x[i + 1] as doubles. */
inline __m128d twoAt (const float* x, int i) noexcept
{
    return _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (x + i))));
}

/** Rounds both lanes to floats into x[i] and x[i + 1]. */
inline void storeTwo (float* x, int i, __m128d v) noexcept
{
    _mm_store_sd (reinterpret_cast<double*> (x + i), _mm_castps_pd (_mm_cvtpd_ps (v)));
}

/** [a0 + a1, b0 + b1]: each pair's sum in its own lane. */
inline __m128d pairSums (__m128d a, __m128d b) noexcept
{
    return _mm_add_pd (_mm_unpacklo_pd (a, b), _mm_unpackhi_pd (a, b));
}

/** k + (e - k) * c, the one-pole smoother's step. */
inline __m128d smooth (__m128d e, __m128d k, __m128d c) noexcept
{
    return _mm_add_pd (k, _mm_mul_pd (_mm_sub_pd (e, k), c));
}
} // namespace vt::lanes
#endif
