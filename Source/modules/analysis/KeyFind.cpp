#include "modules/analysis/KeyFind.h"
#include "modules/analysis/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace vt
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Probe-tone ratings of the twelve degrees of a major and a minor key (Krumhansl and Kessler).
constexpr double kMajorProfile[12] { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                     2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
constexpr double kMinorProfile[12] { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                     2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

double clamp01 (double x) noexcept
{
    return std::min (1.0, std::max (0.0, x));
}
} // namespace

KeyFind::KeyFind()
{
    prepare (44100.0);
}

void KeyFind::prepare (double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    decimation = sampleRate > 60000.0 ? 8 : 4;
    analysisRate = sampleRate / decimation;

    // Second-order Butterworth anti-alias low-pass, run at the full rate before decimation.
    const double fc = std::min (2600.0, 0.45 * analysisRate);
    const double k = std::tan (kPi * fc / sampleRate);
    const double n = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
    b0 = k * k * n;
    b1 = 2.0 * b0;
    b2 = b0;
    a1 = 2.0 * (k * k - 1.0) * n;
    a2 = (1.0 - std::sqrt (2.0) * k + k * k) * n;
    z1 = z2 = 0.0;

    history.assign ((size_t) kFrame, 0.0);
    buffer.assign ((size_t) kFrame, {});
    magnitudes.assign ((size_t) kBins, 0.0);

    window.resize ((size_t) kFrame);
    for (int i = 0; i < kFrame; ++i)
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * kPi * i / (kFrame - 1));

    // Each usable bin belongs to the pitch class it lies close to; the lowest octave counts less.
    binClass.assign ((size_t) kBins, -1);
    binWeights.assign ((size_t) kBins, 0.0);
    for (int bin = 1; bin < kBins; ++bin)
    {
        const double f = bin * analysisRate / kFrame;
        if (f < 60.0 || f > 2100.0)
            continue;

        const double m = 12.0 * std::log2 (f / 440.0) + 69.0;
        const double r = std::round (m);
        if (std::abs (m - r) > 0.42)
            continue;

        binClass[(size_t) bin] = (((int) r % 12) + 12) % 12;
        binWeights[(size_t) bin] = f < 120.0 ? 0.6 : 1.0;
    }

    // The bins the peaks are looked for in (2 to kBins - 3, those with a class) and the
    // magnitudes that reading needs, two bins either side; the others are never read.
    classFirst = kBins;
    classEnd = 0;
    for (int bin = 2; bin < kBins - 2; ++bin)
        if (binClass[(size_t) bin] >= 0)
        {
            classFirst = std::min (classFirst, bin);
            classEnd = bin + 1;
        }
    lowBinsOnly = classEnd + 2 <= kFrame / 4;

    // The bit-reversed order and the twiddles of every pass, the latter by the same recurrence
    // (from 1, times the pass's step) that a pass would run, so the transform is unchanged.
    reversed.assign ((size_t) kFrame, 0);
    for (int i = 1, j = 0; i < kFrame; ++i)
    {
        int bit = kFrame >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        reversed[(size_t) i] = j;
    }
    twiddles.assign ((size_t) kFrame - 1, {});
    twiddlesTurned.assign ((size_t) kFrame - 1, {});
    for (int length = 2; length <= kFrame; length <<= 1)
    {
        const double angle = -2.0 * kPi / length;
        const std::complex<double> turn (std::cos (angle), std::sin (angle));
        std::complex<double> w (1.0, 0.0);
        for (int t = 0; t < length / 2; ++t)
        {
            twiddles[(size_t) (length / 2 - 1 + t)] = w;
            twiddlesTurned[(size_t) (length / 2 - 1 + t)] = { -w.imag(), w.real() };
            w *= turn;
        }
    }

    leak = std::exp (-((double) kHop / analysisRate) / 40.0);
    step = -1;
    pace = 0;
    decimationCount = 0;
    fill = 0;
    heard = 0.0;
    averaged.fill (0.0);
    key = -1;
    confidence = 0.0f;
}

void KeyFind::takeDecimated (double y) noexcept
{
    if (step >= 0 && ++pace >= kStepEvery)
    {
        pace = 0;
        runStep();
    }

    history[(size_t) fill++] = y;

    if (fill >= kFrame)
    {
        startFrame();
        std::copy (history.begin() + kHop, history.end(), history.begin());
        fill = kHop;
    }
}

template <typename SampleAt>
void KeyFind::feed (int numSamples, SampleAt&& sampleAt) noexcept
{
    // The anti-alias filter's state in registers across the block, then one analysis sample
    // every `decimation` input samples.
    double s1 = z1, s2 = z2;
    int32_t count = decimationCount;
    for (int i = 0; i < numSamples; ++i)
    {
        const double x = sampleAt (i);
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        if (++count < decimation)
            continue;
        count = 0;
        takeDecimated (y);
    }
    z1 = s1;
    z2 = s2;
    decimationCount = count;
}

void KeyFind::pushSample (double x) noexcept
{
    feed (1, [x] (int) { return x; });
}

void KeyFind::push (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels >= 2)
    {
        const float* l = channels[0];
        const float* r = channels[1];
        feed (numSamples, [l, r] (int i) { return 0.5 * ((double) l[i] + (double) r[i]); });
    }
    else if (numChannels == 1)
    {
        const float* l = channels[0];
        feed (numSamples, [l] (int i) { return 0.5 * (double) l[i]; });
    }
    else
    {
        feed (numSamples, [] (int) { return 0.0; });
    }
}

void KeyFind::startFrame() noexcept
{
    // The first half of the history is about to be replaced: it is windowed now; the second
    // half stays in place (as the history's first half) until the next frame.
    frameEnergy = 0.0;
    windowFrom (0, kFrame / 2);
    step = 0;
    pace = 0;
}

void KeyFind::windowFrom (int first, int count) noexcept
{
    // Each windowed sample goes straight to its bit-reversed place, ready for the passes. The
    // second half is windowed after the history has moved on, from the front it moved to.
    // Two samples at a time (first and count are even): the products in both lanes, the energy
    // summed one sample after the other as before.
    static_assert (kChunk % 2 == 0 && kFrame % 4 == 0, "windowed in pairs");
    const int offset = first < kFrame / 2 ? 0 : kHop;
    const double* h = history.data();
    const double* win = window.data();
    const int32_t* to = reversed.data();
    auto* values = reinterpret_cast<double*> (buffer.data());
    double energy = frameEnergy;
    for (int i = first; i < first + count; i += 2)
    {
#if defined(__SSE2__)
        const __m128d hv = _mm_loadu_pd (h + (i - offset)), zero = _mm_setzero_pd();
        const __m128d product = _mm_mul_pd (hv, _mm_loadu_pd (win + i)), squares = _mm_mul_pd (hv, hv);
        _mm_storeu_pd (values + 2 * to[i], _mm_unpacklo_pd (product, zero));
        _mm_storeu_pd (values + 2 * to[i + 1], _mm_unpackhi_pd (product, zero));
        energy += _mm_cvtsd_f64 (squares);
        energy += _mm_cvtsd_f64 (_mm_unpackhi_pd (squares, squares));
#else
        for (int j = i; j < i + 2; ++j)
        {
            const double x = h[j - offset];
            values[2 * to[j]] = x * win[j];
            values[2 * to[j] + 1] = 0.0;
            energy += x * x;
        }
#endif
    }
    frameEnergy = energy;
}

namespace
{
// From this half length on a pass runs group by group.
constexpr int kGroupedFrom = 8;

#if defined(__SSE2__)
// One complex value per register, [real, imag]. With t = [-wi, wr] next to w = [wr, wi],
// [br, br] * w + [bi, bi] * t is [br wr - bi wi, br wi + bi wr] in the scalar order (bi * -wi
// is -(bi wi) exactly, and x + -y is x - y); then b = a - u and a = a + u in both lanes.
inline void butterfly (__m128d& a, __m128d& b, __m128d w, __m128d t) noexcept
{
    const __m128d u = _mm_add_pd (_mm_mul_pd (_mm_unpacklo_pd (b, b), w), _mm_mul_pd (_mm_unpackhi_pd (b, b), t));
    b = _mm_sub_pd (a, u);
    a = _mm_add_pd (a, u);
}
#else
// The product written out: std::complex's also checks for infinities and non-numbers, which a
// windowed finite frame never holds; the arithmetic is the same.
inline void butterfly (std::complex<double>& a, std::complex<double>& b, std::complex<double> w) noexcept
{
    const double br = b.real(), bi = b.imag(), wr = w.real(), wi = w.imag();
    const double ur = br * wr - bi * wi, ui = br * wi + bi * wr;
    b = { a.real() - ur, a.imag() - ui };
    a = { a.real() + ur, a.imag() + ui };
}
#endif
} // namespace

template <bool lowOnly>
void KeyFind::passPairChunk (int pass, int first, int end) noexcept
{
    // Passes pass and pass + 1 over quads first to end - 1. A quad (q = group * half + k) holds
    // the four values base + k + {0, 1, 2, 3} * half that the two passes mix only among
    // themselves: pass `pass` pairs 0 with 1 and 2 with 3 (twiddle k of its own), pass + 1 pairs
    // 0 with 2 (twiddle k) and 1 with 3 (twiddle k + half). Every value meets the same
    // butterflies with the same twiddles as pass after pass over the whole frame, and each
    // quad's values are loaded and stored once for both passes. lowOnly (for the last pair, one
    // group) goes only as far as value k of each quad: when the chroma's bins end below
    // kFrame / 4, the bins from there on are never read.
    const int half = 1 << pass;
    const auto* w0 = twiddles.data() + (half - 1);
    const auto* w1 = twiddles.data() + (2 * half - 1);
#if defined(__SSE2__)
    const auto* t0 = twiddlesTurned.data() + (half - 1);
    const auto* t1 = twiddlesTurned.data() + (2 * half - 1);
    auto* values = reinterpret_cast<double*> (buffer.data());
    const auto quad = [&] (int base, int k)
    {
        double* x = values + 2 * (base + k);
        const int h = 2 * half;
        __m128d x0 = _mm_loadu_pd (x), x1 = _mm_loadu_pd (x + h), x2 = _mm_loadu_pd (x + 2 * h),
                x3 = _mm_loadu_pd (x + 3 * h);
        const __m128d wa = _mm_loadu_pd (reinterpret_cast<const double*> (w0 + k)), ta = _mm_loadu_pd (t0[k].data());
        butterfly (x0, x1, wa, ta);
        butterfly (x2, x3, wa, ta);
        butterfly (x0, x2, _mm_loadu_pd (reinterpret_cast<const double*> (w1 + k)), _mm_loadu_pd (t1[k].data()));
        _mm_storeu_pd (x, x0);
        if constexpr (! lowOnly)
        {
            butterfly (x1, x3, _mm_loadu_pd (reinterpret_cast<const double*> (w1 + k + half)), _mm_loadu_pd (t1[k + half].data()));
            _mm_storeu_pd (x + h, x1);
            _mm_storeu_pd (x + 2 * h, x2);
            _mm_storeu_pd (x + 3 * h, x3);
        }
    };
#else
    auto* data = buffer.data();
    const auto quad = [&] (int base, int k)
    {
        auto* x = data + base + k;
        butterfly (x[0], x[half], w0[k]);
        butterfly (x[2 * half], x[3 * half], w0[k]);
        butterfly (x[0], x[2 * half], w1[k]);
        if constexpr (! lowOnly)
            butterfly (x[half], x[3 * half], w1[k + half]);
    };
#endif

    if (half < kGroupedFrom)
    {
        // Groups too short to be worth their own loop: each quad's place from q.
        for (int q = first; q < end; ++q)
            quad ((q >> pass) << (pass + 2), q & (half - 1));
        return;
    }

    for (int q = first; q < end;)
    {
        const int base = (q >> pass) << (pass + 2);
        const int k0 = q & (half - 1);
        const int k1 = std::min (half, k0 + (end - q));
        q += k1 - k0;
        for (int k = k0; k < k1; ++k)
            quad (base, k);
    }
}

void KeyFind::runStep() noexcept
{
    int s = step++;

    if (s < kWindowSteps)
    {
        windowFrom (kFrame / 2 + s * 2 * kChunk, 2 * kChunk);
        // A frame too quiet to hear anything in is not analysed further.
        if (s == kWindowSteps - 1 && frameEnergy / kFrame < 1e-8)
            step = -1;
        return;
    }
    s -= kWindowSteps;

    if (s < kPassSteps)
    {
        // The passes two at a time, each pair in chunks of kChunk / 4 quads (kChunk
        // butterflies); within a pair the quads are independent of each other.
        constexpr int quadsPerStep = kChunk / 4;
        constexpr int stepsPerPair = kFrame / 4 / quadsPerStep;
        static_assert (kPasses % 2 == 0 && stepsPerPair * kPasses / 2 == kPassSteps, "the passes in pairs");
        const int pair = s / stepsPerPair;
        const int first = (s % stepsPerPair) * quadsPerStep;
        if (pair == kPasses / 2 - 1 && lowBinsOnly)
            passPairChunk<true> (2 * pair, first, std::min (first + quadsPerStep, classEnd + 2));
        else
            passPairChunk<false> (2 * pair, first, first + quadsPerStep);
        return;
    }
    s -= kPassSteps;

    if (s < kMagnitudeSteps)
    {
        const int first = std::max (s * kChunk, classFirst - 2);
        const int end = std::min ((s + 1) * kChunk, classEnd + 2);
        for (int bin = first; bin < end; ++bin)
            magnitudes[(size_t) bin] = std::abs (buffer[(size_t) bin]);
        return;
    }
    s -= kMagnitudeSteps;

    if (s < kChromaSteps)
    {
        if (s == 0)
        {
            frameChroma.fill (0.0);
            frameTotal = 0.0;
        }
        chromaOf (std::max (classFirst, s * 2 * kChunk), std::min (classEnd, (s + 1) * 2 * kChunk));
        return;
    }

    step = -1;
    finishFrame();
}

void KeyFind::chromaOf (int first, int end) noexcept
{
    const auto* mag = magnitudes.data();

    for (int bin = first; bin < end; ++bin)
    {
        const int pc = binClass[(size_t) bin];
        if (pc < 0)
            continue;

        const bool isPeak = mag[bin - 1] < mag[bin] && mag[bin + 1] <= mag[bin]
                         && mag[bin] >= 0.5 * (mag[bin - 2] + mag[bin - 1] + mag[bin + 1] + mag[bin + 2]);
        if (! isPeak)
            continue;

        const double v = std::sqrt (mag[bin]) * binWeights[(size_t) bin];
        frameChroma[(size_t) pc] += v;
        frameTotal += v;
    }
}

void KeyFind::finishFrame() noexcept
{
    const auto& chroma = frameChroma;
    const double total = frameTotal;

    if (total <= 0.0)
        return;

    const double top = *std::max_element (chroma.begin(), chroma.end());
    const double clarity = clamp01 ((top / total - 0.12) / 0.2);

    if (clarity <= 0.0)
        return;

    for (size_t pc = 0; pc < 12; ++pc)
        averaged[pc] = averaged[pc] * leak + chroma[pc] * clarity / total;

    heard += clarity * kHop / analysisRate;
    decide();
}

std::array<double, 24> KeyFind::scores() const noexcept
{
    std::array<double, 24> result {};

    double mean = 0.0;
    for (auto a : averaged)
        mean += a / 12.0;

    std::array<double, 12> d {};
    double spread = 0.0;
    for (size_t pc = 0; pc < 12; ++pc)
    {
        d[pc] = averaged[pc] - mean;
        spread += d[pc] * d[pc];
    }

    for (int k = 0; k < 24; ++k)
    {
        const auto* profile = k < 12 ? kMajorProfile : kMinorProfile;
        const int root = k % 12;

        double profileMean = 0.0;
        for (int i = 0; i < 12; ++i)
            profileMean += profile[i] / 12.0;

        double num = 0.0, profileSpread = 0.0;
        for (int pc = 0; pc < 12; ++pc)
        {
            const double p = profile[(pc - root + 12) % 12] - profileMean;
            num += d[(size_t) pc] * p;
            profileSpread += p * p;
        }

        result[(size_t) k] = spread > 0.0 ? num / std::sqrt (profileSpread * spread) : 0.0;
    }

    return result;
}

void KeyFind::decide() noexcept
{
    const auto s = scores();

    double best = -2.0, second = -2.0;
    int bestKey = -1;

    for (int k = 0; k < 24; ++k)
    {
        if (s[(size_t) k] > best)
        {
            second = best;
            best = s[(size_t) k];
            bestKey = k;
        }
        else if (s[(size_t) k] > second)
        {
            second = s[(size_t) k];
        }
    }

    confidence = (float) (clamp01 ((best - 0.4) / 0.4) * clamp01 ((best - second) / 0.12)
                          * clamp01 ((heard - 3.0) / 9.0));

    if (heard >= 4.0)
        key = bestKey;
}

//==============================================================================
namespace
{
struct Coefficients
{
    double b0, b1, b2, a1, a2;
};

// Band-pass with 0 dB peak gain.
Coefficients bandPass (double sampleRate, double f, double q) noexcept
{
    const double w0 = 2.0 * kPi * f / sampleRate;
    const double alpha = std::sin (w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    return { alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos (w0) / a0, (1.0 - alpha) / a0 };
}

Coefficients lowPass (double sampleRate, double f, double q) noexcept
{
    const double w0 = 2.0 * kPi * f / sampleRate;
    const double alpha = std::sin (w0) / (2.0 * q);
    const double cosW = std::cos (w0);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - cosW) / 2.0 / a0;
    return { b0, (1.0 - cosW) / a0, b0, -2.0 * cosW / a0, (1.0 - alpha) / a0 };
}
} // namespace

void TasteWatch::Side::prepare (double sampleRate) noexcept
{
    const auto set = [] (Section& s, const Coefficients& c)
    {
        s = {};
        s.b0 = c.b0;
        s.b1 = c.b1;
        s.b2 = c.b2;
        s.a1 = c.a1;
        s.a2 = c.a2;
    };

    set (mudBand, bandPass (sampleRate, 316.0, 1.3));
    set (harshBand, bandPass (sampleRate, 3870.0, 1.6));
    set (lowBand, lowPass (sampleRate, 120.0, 0.7071));
    energies.fill (0.0);
}

void TasteWatch::Side::push (const float* const* channels, int numChannels, int numSamples,
                             double coefficient) noexcept
{
    const float* left = numChannels >= 1 ? channels[0] : nullptr;
    const float* right = numChannels >= 2 ? channels[1] : nullptr;
    push (left, right, numChannels, numSamples, coefficient);
}

bool TasteWatch::Side::sameStateAs (const Side& other) const noexcept
{
    static_assert (std::is_trivially_copyable_v<Side>, "compared as bytes");
    const auto sameSection = [] (const Section& a, const Section& b)
    {
        return std::memcmp (a.s1, b.s1, sizeof (a.s1)) == 0 && std::memcmp (a.s2, b.s2, sizeof (a.s2)) == 0;
    };
    return sameSection (mudBand, other.mudBand) && sameSection (harshBand, other.harshBand)
        && sameSection (lowBand, other.lowBand)
        && std::memcmp (energies.data(), other.energies.data(), sizeof (energies)) == 0;
}

void TasteWatch::Side::push (const float* left, const float* right, int numChannels,
                             int numSamples, double coefficient) noexcept
{
#if defined(__SSE2__)
    if (numSamples >= 1 && channelsUsed (left, right, numChannels) == 2)
    {
        // Lane 0 is channel 0, lane 1 channel 1, with pushPlain's operations in its order:
        // y = b0 x + s1; s1 = (b1 x - a1 y) + s2; s2 = b2 x - a2 y. The energies' sums
        // (0 + a) + b lose the 0 + (a square is never -0), and each pair is added in one lane.
        struct Lanes
        {
            __m128d b0, b1, b2, a1, a2, s1, s2;
        };
        const auto lanesOf = [] (const Section& s)
        {
            return Lanes { _mm_set1_pd (s.b0), _mm_set1_pd (s.b1), _mm_set1_pd (s.b2), _mm_set1_pd (s.a1),
                           _mm_set1_pd (s.a2), _mm_loadu_pd (s.s1), _mm_loadu_pd (s.s2) };
        };
        const auto run = [] (Lanes& f, __m128d x)
        {
            const __m128d y = _mm_add_pd (_mm_mul_pd (f.b0, x), f.s1);
            f.s1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (f.b1, x), _mm_mul_pd (f.a1, y)), f.s2);
            f.s2 = _mm_sub_pd (_mm_mul_pd (f.b2, x), _mm_mul_pd (f.a2, y));
            return y;
        };

        Lanes m = lanesOf (mudBand), h = lanesOf (harshBand), lo = lanesOf (lowBand);
        const __m128d c = _mm_set1_pd (coefficient);
        __m128d e01 = _mm_loadu_pd (energies.data()), e23 = _mm_loadu_pd (energies.data() + 2);

        for (int i = 0; i < numSamples; ++i)
        {
            const __m128d x = lanes::pairAt (left, right, i);
            const __m128d ym = run (m, x), yh = run (h, x), yl = run (lo, x);
            e01 = lanes::smooth (e01, lanes::pairSums (_mm_mul_pd (x, x), _mm_mul_pd (ym, ym)), c);
            e23 = lanes::smooth (e23, lanes::pairSums (_mm_mul_pd (yh, yh), _mm_mul_pd (yl, yl)), c);
        }

        const auto store = [] (Section& s, const Lanes& f)
        {
            _mm_storeu_pd (s.s1, f.s1);
            _mm_storeu_pd (s.s2, f.s2);
        };
        store (mudBand, m);
        store (harshBand, h);
        store (lowBand, lo);
        _mm_storeu_pd (energies.data(), e01);
        _mm_storeu_pd (energies.data() + 2, e23);
        return;
    }
#endif
    pushPlain (left, right, numChannels, numSamples, coefficient);
}

void TasteWatch::Side::pushPlain (const float* left, const float* right, int numChannels,
                                  int numSamples, double coefficient) noexcept
{
    if (numSamples < 1)
        return;

    if (numChannels < 1 || left == nullptr)
    {
        for (auto& e : energies)
            e *= std::pow (coefficient, numSamples);
        return;
    }

    const int used = numChannels >= 2 && right != nullptr ? 2 : 1;
    const float* chans[2] { left, right };

    if (used == 2)
    {
        // The same sums in the same order, with the two channels' filters side by side, so
        // they run in parallel instead of waiting on each other.
        for (int i = 0; i < numSamples; ++i)
        {
            const double x0 = left[i], x1 = right[i];
            const double m0 = mudBand.run (x0, 0), h0 = harshBand.run (x0, 0), l0 = lowBand.run (x0, 0);
            const double m1 = mudBand.run (x1, 1), h1 = harshBand.run (x1, 1), l1 = lowBand.run (x1, 1);
            const double k[4] { (0.0 + x0 * x0) + x1 * x1, (0.0 + m0 * m0) + m1 * m1,
                                (0.0 + h0 * h0) + h1 * h1, (0.0 + l0 * l0) + l1 * l1 };
            for (size_t b = 0; b < 4; ++b)
                energies[b] = k[b] + (energies[b] - k[b]) * coefficient;
        }
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        double k[4] {};

        for (int ch = 0; ch < used; ++ch)
        {
            const double x = chans[ch][i];
            const double m = mudBand.run (x, ch);
            const double h = harshBand.run (x, ch);
            const double l = lowBand.run (x, ch);
            k[whole] += x * x;
            k[mud] += m * m;
            k[harsh] += h * h;
            k[low] += l * l;
        }

        for (size_t b = 0; b < 4; ++b)
            energies[b] = k[b] + (energies[b] - k[b]) * coefficient;
    }
}

void TasteWatch::pushInput (const float* left, const float* right, int numChannels, int numSamples) noexcept
{
    outputFollows = output.sameStateAs (input);
    inputChannels = Side::channelsUsed (left, right, numChannels);
    inputSamples = numSamples;
    input.push (left, right, numChannels, numSamples, coefficient);
}

void TasteWatch::pushOutput (const float* left, const float* right, int numChannels, int numSamples,
                             bool sameAsInput) noexcept
{
    const bool follows = outputFollows && sameAsInput && numSamples == inputSamples
                      && Side::channelsUsed (left, right, numChannels) == inputChannels;
    outputFollows = false;
    if (follows)
        output = input;
    else
        output.push (left, right, numChannels, numSamples, coefficient);
}

void TasteWatch::prepare (double rate) noexcept
{
    sampleRate = rate;
    coefficient = std::exp (-1.0 / (2.0 * rate));
    input.prepare (rate);
    output.prepare (rate);
    outputFollows = false;
    inputChannels = inputSamples = -1;
}

bool TasteWatch::compare (const std::array<double, 4>& in, const std::array<double, 4>& out,
                          Taste& result) noexcept
{
    if (! (in[whole] > 1e-7 && out[whole] > 1e-9))
        return false;

    const auto band = [&] (int b) -> float
    {
        if (out[whole] < 1e-9 || in[whole] < 1e-9 || in[(size_t) b] < 1e-4 * in[whole])
            return 0.0f;

        return (float) (10.0 * std::log10 ((out[(size_t) b] / out[whole] + 1e-12)
                                           / (in[(size_t) b] / in[whole] + 1e-12)));
    };

    result.harsh = band (harsh);
    result.mud = band (mud);
    result.low = band (low);
    return true;
}
} // namespace vt
