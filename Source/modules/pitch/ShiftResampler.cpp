#include "modules/pitch/ShiftResampler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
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

    const float* row (int phase) const noexcept { return rows.data() + (size_t) phase * (size_t) taps; }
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

// Two dot products of one window, with rows a and b: x is read once for both.
inline void dotTwo (const float* a, const float* b, const float* x, int n, float& ya, float& yb) noexcept
{
#if defined(__SSE2__)
    __m128 sa0 = _mm_setzero_ps(), sa1 = _mm_setzero_ps(), sb0 = _mm_setzero_ps(), sb1 = _mm_setzero_ps();
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const __m128 x0 = _mm_loadu_ps (x + k), x1 = _mm_loadu_ps (x + k + 4);
        sa0 = _mm_add_ps (sa0, _mm_mul_ps (_mm_loadu_ps (a + k), x0));
        sa1 = _mm_add_ps (sa1, _mm_mul_ps (_mm_loadu_ps (a + k + 4), x1));
        sb0 = _mm_add_ps (sb0, _mm_mul_ps (_mm_loadu_ps (b + k), x0));
        sb1 = _mm_add_ps (sb1, _mm_mul_ps (_mm_loadu_ps (b + k + 4), x1));
    }
    for (; k < n; k += 4)
    {
        const __m128 x0 = _mm_loadu_ps (x + k);
        sa0 = _mm_add_ps (sa0, _mm_mul_ps (_mm_loadu_ps (a + k), x0));
        sb0 = _mm_add_ps (sb0, _mm_mul_ps (_mm_loadu_ps (b + k), x0));
    }
    alignas (16) float s[4];
    _mm_store_ps (s, _mm_add_ps (sa0, sa1));
    ya = (s[0] + s[1]) + (s[2] + s[3]);
    _mm_store_ps (s, _mm_add_ps (sb0, sb1));
    yb = (s[0] + s[1]) + (s[2] + s[3]);
#else
    float sa[4] = {}, sb[4] = {};
    for (int k = 0; k < n; k += 4)
        for (int j = 0; j < 4; ++j)
        {
            sa[j] += a[k + j] * x[k + j];
            sb[j] += b[k + j] * x[k + j];
        }
    ya = (sa[0] + sa[1]) + (sa[2] + sa[3]);
    yb = (sb[0] + sb[1]) + (sb[2] + sb[3]);
#endif
}

/** One band's output at fractional position f past input sample `at` of a mirrored ring. */
inline float bandOutput (const ShiftResampler::Band& b, const float* ring, std::uint32_t mask, std::int64_t at,
                         double f) noexcept
{
    const double where = f * b.phases;
    const int p = std::min ((int) where, b.phases - 1);
    const float w = (float) (where - p);
    const float* window = ring + (std::uint32_t) ((std::uint64_t) (at - (b.taps / 2 - 1)) & mask);
    float y0, y1;
    dotTwo (b.row (p), b.row (p + 1), window, b.taps, y0, y1);
    return y0 + (y1 - y0) * w;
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
    int made = 0;
    while (made < maxOut && base + reachSamples <= writtenCount - 1)
    {
        const auto& lower = (*bands)[(size_t) band];
        for (int c = 0; c < channels; ++c)
        {
            const float* ring = history[c].data();
            float y = bandOutput (lower, ring, mask, base, frac);
            if (bandWeight > 0.0)
            {
                const float upper = bandOutput ((*bands)[(size_t) band + 1], ring, mask, base, frac);
                y += (upper - y) * (float) bandWeight;
            }
            output[c][made] = y;
        }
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
} // namespace vt
