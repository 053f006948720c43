#include "modules/pitch/ShiftResampler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt
{
struct ShiftResampler::Band
{
    double stretch = 1.0;
    int taps = 0;   // a multiple of 4
    int phases = 0; // rows + 1 are stored, the last for interpolating up to the next sample
    std::vector<float> rows;
    std::vector<float> deltas; // per phase: the next phase's row minus its own

    const float* row (int phase) const noexcept { return rows.data() + (size_t) phase * (size_t) taps; }
    const float* delta (int phase) const noexcept { return deltas.data() + (size_t) phase * (size_t) taps; }
};

namespace
{
constexpr int kHalfTaps = 32;            // zero crossings each side at unit stretch
constexpr double kCutoff = 0.975 * 0.5;  // cycles per sample of the lower rate
constexpr double kBeta = 8.96;           // Kaiser: 90 dB
constexpr int kPhases = 256;             // at unit stretch; fewer where the kernel is wider
constexpr int kBands = 24;               // up to a stretch of 1.12^23, about 13.5
constexpr double kSettle = 1.0 / 2048.0; // of the way to a whole position per output

double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 64 && term > 1.0e-17 * sum; ++k)
    {
        term *= q / ((double) k * (double) k);
        sum += term;
    }
    return sum;
}

void build (ShiftResampler::Band& b, int index)
{
    b.stretch = std::pow (ShiftResampler::kBandRatio, index);
    const double half = kHalfTaps * b.stretch;
    b.taps = ((2 * (int) std::ceil (half)) + 3) / 4 * 4;
    b.phases = std::max (16, (int) std::ceil (kPhases / b.stretch));
    b.rows.assign ((size_t) (b.phases + 1) * (size_t) b.taps, 0.0f);
    const double i0Beta = besselI0 (kBeta);
    const int centre = b.taps / 2 - 1;
    std::vector<double> row ((size_t) b.taps);
    for (int p = 0; p <= b.phases; ++p)
    {
        const double f = (double) p / b.phases;
        double sum = 0.0;
        for (int k = 0; k < b.taps; ++k)
        {
            const double x = ((double) (k - centre) - f) / b.stretch; // in samples of the lower rate
            const double u = x / kHalfTaps;
            double h = 0.0;
            if (std::abs (u) < 1.0)
            {
                const double arg = 2.0 * kCutoff * x;
                const double sinc = std::abs (arg) < 1.0e-12
                    ? 1.0
                    : std::sin (3.14159265358979323846 * arg) / (3.14159265358979323846 * arg);
                h = 2.0 * kCutoff * sinc * besselI0 (kBeta * std::sqrt (1.0 - u * u)) / i0Beta;
            }
            row[(size_t) k] = h;
            sum += h;
        }
        // Each phase passes DC exactly, so a glide leaves no ripple on a steady level.
        for (int k = 0; k < b.taps; ++k)
            b.rows[(size_t) p * (size_t) b.taps + (size_t) k] = (float) (row[(size_t) k] / sum);
    }
    b.deltas.resize ((size_t) b.phases * (size_t) b.taps);
    for (size_t i = 0; i < b.deltas.size(); ++i)
        b.deltas[i] = b.rows[i + (size_t) b.taps] - b.rows[i];
}

/** The bands, built on first use by any instance and never moved. */
struct SharedBands
{
    std::vector<ShiftResampler::Band> bands = std::vector<ShiftResampler::Band> (kBands);
    std::array<std::atomic<bool>, kBands> built {};
    std::mutex building;

    void need (int upTo)
    {
        std::lock_guard<std::mutex> lock (building);
        for (int b = 0; b <= std::min (upTo, kBands - 1); ++b)
            if (! built[(size_t) b].load())
            {
                build (bands[(size_t) b], b);
                built[(size_t) b].store (true);
            }
    }
};

SharedBands& sharedBands()
{
    static SharedBands shared;
    return shared;
}

/* One band's output for one or two channels at once, at the fraction w between two of its phases:
   the kernel there (row + w * delta, made once per tap) is applied to every channel's window.

   The taps go into eight partial sums (tap k into sum k mod 8, a last four taps into the first
   four sums) added as (s0 + s4) + (s1 + s5) + ((s2 + s6) + (s3 + s7)) in that order: eight lanes
   at once where the machine has them, four twice where not, and the same samples either way. */
template <int Channels>
inline void bandDotsPlain (const float* row, const float* delta, float w, const float* const* x, int n, float* y) noexcept
{
#if defined(__SSE2__)
    const __m128 wv = _mm_set1_ps (w);
    __m128 lo[Channels], hi[Channels];
    for (int c = 0; c < Channels; ++c)
        lo[c] = hi[c] = _mm_setzero_ps();
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const __m128 k0 = _mm_add_ps (_mm_loadu_ps (row + k), _mm_mul_ps (wv, _mm_loadu_ps (delta + k)));
        const __m128 k1 = _mm_add_ps (_mm_loadu_ps (row + k + 4), _mm_mul_ps (wv, _mm_loadu_ps (delta + k + 4)));
        for (int c = 0; c < Channels; ++c)
        {
            lo[c] = _mm_add_ps (lo[c], _mm_mul_ps (k0, _mm_loadu_ps (x[c] + k)));
            hi[c] = _mm_add_ps (hi[c], _mm_mul_ps (k1, _mm_loadu_ps (x[c] + k + 4)));
        }
    }
    const __m128 k0 = k < n ? _mm_add_ps (_mm_loadu_ps (row + k), _mm_mul_ps (wv, _mm_loadu_ps (delta + k)))
                            : _mm_setzero_ps();
    for (int c = 0; c < Channels; ++c)
    {
        if (k < n)
            lo[c] = _mm_add_ps (lo[c], _mm_mul_ps (k0, _mm_loadu_ps (x[c] + k)));
        alignas (16) float s[4];
        _mm_store_ps (s, _mm_add_ps (lo[c], hi[c]));
        y[c] = (s[0] + s[1]) + (s[2] + s[3]);
    }
#else
    for (int c = 0; c < Channels; ++c)
    {
        float s[8] = {};
        int k = 0;
        for (; k + 8 <= n; k += 8)
            for (int j = 0; j < 8; ++j)
                s[j] += (row[k + j] + w * delta[k + j]) * x[c][k + j];
        for (int j = 0; k + j < n; ++j)
            s[j] += (row[k + j] + w * delta[k + j]) * x[c][k + j];
        y[c] = ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
    }
#endif
}

#if defined(__x86_64__) || defined(__i386__)
template <int Channels>
__attribute__ ((target ("avx2"))) void bandDotsWide (const float* row, const float* delta, float w,
                                                     const float* const* x, int n, float* y) noexcept
{
    const __m256 wv = _mm256_set1_ps (w);
    __m256 acc[Channels];
    for (int c = 0; c < Channels; ++c)
        acc[c] = _mm256_setzero_ps();
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const __m256 kk = _mm256_add_ps (_mm256_loadu_ps (row + k), _mm256_mul_ps (wv, _mm256_loadu_ps (delta + k)));
        for (int c = 0; c < Channels; ++c)
            acc[c] = _mm256_add_ps (acc[c], _mm256_mul_ps (kk, _mm256_loadu_ps (x[c] + k)));
    }
    const __m128 w4 = _mm256_castps256_ps128 (wv);
    const __m128 k0 = k < n ? _mm_add_ps (_mm_loadu_ps (row + k), _mm_mul_ps (w4, _mm_loadu_ps (delta + k)))
                            : _mm_setzero_ps();
    for (int c = 0; c < Channels; ++c)
    {
        __m128 lo = _mm256_castps256_ps128 (acc[c]);
        if (k < n)
            lo = _mm_add_ps (lo, _mm_mul_ps (k0, _mm_loadu_ps (x[c] + k)));
        alignas (16) float s[4];
        _mm_store_ps (s, _mm_add_ps (lo, _mm256_extractf128_ps (acc[c], 1)));
        y[c] = (s[0] + s[1]) + (s[2] + s[3]);
    }
}
#endif

using BandDots = ShiftResampler::BandDots;

bool wideLanesAvailable() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

std::atomic<bool> wideLanes { wideLanesAvailable() };

BandDots bandDotsFor (int channels) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    if (wideLanes.load (std::memory_order_relaxed))
        return channels == 2 ? &bandDotsWide<2> : &bandDotsWide<1>;
#endif
    return channels == 2 ? &bandDotsPlain<2> : &bandDotsPlain<1>;
}

std::uint32_t powerOfTwoAtLeast (std::uint64_t v)
{
    std::uint32_t p = 1;
    while (p < v)
        p <<= 1;
    return p;
}
} // namespace

void ShiftResampler::prepare (int numChannels, double minStep, double maxStep, int maxWrite)
{
    channels = std::clamp (numChannels, 1, 2);
    dots = bandDotsFor (channels);
    minStretch = std::max (1.0, minStep);
    maxStretch = std::max (minStretch, maxStep);
    int top = 0;
    while (top + 1 < kBands && std::pow (kBandRatio, top) <= maxStretch)
        ++top;
    auto& shared = sharedBands();
    shared.need (top);
    bands = &shared.bands;
    reachSamples = (*bands)[(size_t) top].taps / 2;
    mask = powerOfTwoAtLeast ((std::uint64_t) (2 * reachSamples + std::max (1, maxWrite) + 64)) - 1;
    for (auto& h : history)
        h.assign (2 * ((size_t) mask + 1), 0.0f);
    currentStep = targetStep = std::clamp (currentStep, minStep, maxStep);
    reset();
}

void ShiftResampler::reset() noexcept
{
    for (auto& h : history)
        std::fill (h.begin(), h.end(), 0.0f);
    writtenCount = 0;
    base = 0;
    frac = 0.0;
    onGrid = true;
    currentStep = targetStep;
    glideLeft = 0;
    stepIncrement = 0.0;
    selectBand();
}

void ShiftResampler::write (const float* const* input, int n) noexcept
{
    const std::uint32_t size = mask + 1;
    for (int c = 0; c < channels; ++c)
    {
        float* h = history[c].data();
        const float* x = input[c];
        for (int i = 0; i < n;)
        {
            const auto at = (std::uint32_t) ((std::uint64_t) (writtenCount + i) & mask);
            const int run = std::min (n - i, (int) (size - at));
            std::memcpy (h + at, x + i, sizeof (float) * (size_t) run);
            std::memcpy (h + at + size, x + i, sizeof (float) * (size_t) run);
            i += run;
        }
    }
    writtenCount += n;
}

void ShiftResampler::glideTo (double step, int glideOutputs) noexcept
{
    targetStep = std::isfinite (step) && step > 0.0 ? step : targetStep;
    if (glideOutputs <= 0 || targetStep == currentStep)
    {
        currentStep = targetStep;
        glideLeft = 0;
        stepIncrement = 0.0;
    }
    else
    {
        glideLeft = glideOutputs;
        stepIncrement = (targetStep - currentStep) / glideOutputs;
    }
    selectBand();
}

double ShiftResampler::positionAfter (int ahead) const noexcept
{
    const int gliding = std::min (ahead, glideLeft);
    // Outputs during the glide advance by the step before each increment.
    double t = nextPosition() + gliding * currentStep + stepIncrement * 0.5 * (double) gliding * (double) (gliding - 1);
    if (ahead > gliding)
        t += (double) (ahead - gliding) * (gliding > 0 ? targetStep : currentStep);
    return t;
}

// The bands bracketing the stretch, found by stepping from the last ones: the stretch moves
// little between outputs, so this costs a comparison or two and no logarithm.
void ShiftResampler::selectBand() noexcept
{
    wholeStep = currentStep == std::floor (currentStep);
    onGrid = onGrid && wholeStep;
    if (bands == nullptr)
        return;
    const double stretch = std::clamp (currentStep, minStretch, maxStretch);
    const int last = (int) bands->size() - 1;
    while (band + 1 < last && (*bands)[(size_t) band + 1].stretch <= stretch)
        ++band;
    while (band > 0 && (*bands)[(size_t) band].stretch > stretch)
        --band;
    const double lo = (*bands)[(size_t) band].stretch;
    const double hi = lo * kBandRatio;
    bandWeight = stretch <= lo ? 0.0 : std::min (1.0, (stretch - lo) / (hi - lo));
}

int ShiftResampler::read (float* const* output, int maxOut, double* positions) noexcept
{
    if (bands == nullptr)
        return 0;
    // One band's output at the next position, for every channel.
    const auto bandOutput = [this] (const Band& b, float* y) {
        const double where = frac * b.phases;
        const int p = std::min ((int) where, b.phases - 1);
        const auto start = (std::uint32_t) ((std::uint64_t) (base - (b.taps / 2 - 1)) & mask);
        const float* windows[2] = { history[0].data() + start, history[1].data() + start };
        dots (b.row (p), b.delta (p), (float) (where - p), windows, b.taps, y);
    };
    int made = 0;
    while (made < maxOut && base + reachSamples <= writtenCount - 1)
    {
        float y[2], upper[2];
        bandOutput ((*bands)[(size_t) band], y);
        if (bandWeight > 0.0)
        {
            bandOutput ((*bands)[(size_t) band + 1], upper);
            for (int c = 0; c < channels; ++c)
                y[c] += (upper[c] - y[c]) * (float) bandWeight;
        }
        for (int c = 0; c < channels; ++c)
            output[c][made] = y[c];
        if (positions != nullptr)
            positions[made] = nextPosition();
        ++made;

        // frac stays in [0, 1) and the step is positive: truncation is the floor. At a whole step
        // an output between two input samples moves a little faster or slower each time until
        // it sits on one.
        double advance = currentStep;
        if (glideLeft == 0 && wholeStep && ! onGrid)
        {
            // The distance to the nearest multiple of the step, from the reset.
            const auto step = (std::int64_t) currentStep;
            const std::int64_t below = base - ((base % step) + step) % step;
            double off = (double) (base - below) + frac;
            if (off > 0.5 * (double) step)
                off -= (double) step;
            if (std::abs (off) < 1.0e-7)
            {
                advance -= off;
                onGrid = true;
            }
            else
                advance -= off * kSettle / (double) step;
        }
        frac += advance;
        const auto whole = (std::int64_t) (frac + 1.0e-12);
        base += whole;
        frac = std::max (0.0, frac - (double) whole);
        if (glideLeft > 0)
        {
            currentStep = --glideLeft == 0 ? targetStep : currentStep + stepIncrement;
            selectBand();
        }
    }
    return made;
}

bool ShiftResampler::useWideLanes (bool on) noexcept
{
    wideLanes.store (on && wideLanesAvailable());
    return wideLanes.load();
}
} // namespace vt
