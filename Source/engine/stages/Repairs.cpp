/*
 * Repairs the track in place in four steps, which repairSteps runs in a fixed order: clicks, mains
 * hum, resonances with steady noise, then room tail. The click step works sample by sample on a
 * ring of past input, the hum step has a detector that steers a row of notches, and the last two
 * scale FFT bins in overlapping frames through SpectralFrames. All but the hum step delay the
 * track, so they crossfade between direct and delayed sound and run on until that fade is out.
 * Each prepare must come before its process, as it sets the coefficients and clears the state.
 */
#include "engine/stages/Repairs.h"

#include "engine/Stages.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

namespace vt
{
//==============================================================================
void Declicker::prepare (double sampleRate) noexcept
{
    // The error level is averaged over 10 ms; at 48 kHz this is exp (-1/480), about 0.9979 per
    // sample.
    varianceCoef = std::exp (-1.0 / (0.01 * sampleRate));
    clear();
    active = false;
    fade.prepare (sampleRate);
}

void Declicker::clear() noexcept
{
    for (auto& c : channels)
    {
        c.x.fill (0.0f);
        c.error.fill (0.0f);
        c.threshold.fill (1.0f);
        c.x1 = c.x2 = 0.0;
        // Must not start at zero: the limit made from it caps what it learns, so it could never
        // grow. 1e-6 gives a first limit of 0.016 at amount 0 and 0.007 at amount 1.
        c.variance = 1e-6;
        c.lastEnd = -1;
    }
    count = 0;
    clicks = 0;
}

// Writes each input sample into the ring, lets findClick repair older samples there, and plays the
// ring kDelay samples late. With amount 0 nothing is repaired, but the delay stays.
void Declicker::process (float* const* ch, int numCh, int n, double amount, bool effective) noexcept
{
    // Stopped, it runs on until its delay has crossfaded out.
    if (! effective && fade.heard <= 0.0)
    {
        active = false;
        return;
    }

    if (! active)
    {
        clear();
        active = true;
    }

    const int numChannels = std::min (numCh, 2);
    // Sensitivity in multiples of the usual error: 16 at amount 0, 11.5 at 0.5, 7 at 1 and beyond.
    // A negative or NaN amount gives 16.
    const double k = amount >= 0.0 ? 16.0 - 9.0 * std::fmin (1.0, amount) : 16.0;
    constexpr int64_t mask = kRingSize - 1;

    for (int i = 0; i < n; ++i)
    {
        const auto at = (size_t) (count & mask);
        // The delayed sound may fade in only once kDelay samples have been written since the last
        // clear; before that the ring would play silence.
        const double h = fade.next (effective && (count >= kDelay || fade.heard >= 1.0));
        for (int c = 0; c < numChannels; ++c)
        {
            auto& s = channels[(size_t) c];
            const double x = ch[c][i];
            s.x[at] = ch[c][i];
            // The error is the distance from a straight line through the last two samples, which
            // is small for smooth music and large at a jump.
            const double e = std::fabs (x - (2.0 * s.x1 - s.x2));
            s.error[at] = (float) e;
            // The limit comes from the variance before this sample, so a click cannot raise the
            // threshold it is tested against. Its error is also clipped to the limit: at amount 1
            // and 48 kHz one click adds at most 48 * 0.0021, about 10 %, to the variance.
            const double limit = k * std::sqrt (s.variance);
            s.threshold[at] = (float) std::fmax (0.004, limit);
            const double clipped = std::fmin (limit, e);
            s.variance = clipped * clipped + (s.variance - clipped * clipped) * varianceCoef;
            s.x2 = s.x1;
            s.x1 = x;

            // From 57 on, the oldest error the search reads, 56 samples back, has been written
            // since the clear.
            if (amount > 0.0 && count >= 57)
                findClick (s, c == 0);

            // Read after the repair, which rewrites samples from 47 to 29 back. kDelay must
            // therefore be at least 47, or parts of a click would leave before they are bridged.
            ch[c][i] = DelayFade::mix ((float) x, s.x[(size_t) ((count - kDelay) & mask)], h);
        }
        ++count;
    }
}

// Tests one sample per call, far enough back that the errors on both sides of it are known, and
// rewrites the ring around it if it is a click. The errors are kept as measured on the input, not
// updated by the repair.
void Declicker::findClick (Channel& s, bool first) noexcept
{
    constexpr int64_t mask = kRingSize - 1;
    const auto E = [&s] (int64_t j) { return (double) s.error[(size_t) (j & mask)]; };
    const auto T = [&s] (int64_t j) { return (double) s.threshold[(size_t) (j & mask)]; };
    const auto X = [&s] (int64_t j) -> float& { return s.x[(size_t) (j & mask)]; };

    // A candidate 40 samples back: above its threshold and the largest error around it.
    const int64_t c = count - 40;
    // Samples up to lastEnd were bridged already; their old errors are still in the ring and would
    // trigger a second repair. The negated comparison also turns a NaN error away.
    if (c <= s.lastEnd || ! (E (c) > T (c)))
        return;
    for (const int d : { -2, -1, 1, 2 })
        if (E (c + d) > E (c))
            return;

    // The click spans from the first to the last error above half its threshold, within 6 samples
    // before and 10 after. Both searches run from the outside in, so weak samples inside the click
    // are covered too: hits at c - 4 and c + 3 give a width of 7, even if those between are small.
    int64_t start = c, end = c;
    for (int64_t j = c - 6; j <= c - 1; ++j)
        if (E (j) > 0.5 * T (j))
        {
            start = j;
            break;
        }
    for (int64_t j = c + 10; j >= c + 1; --j)
        if (E (j) > 0.5 * T (j))
        {
            end = j;
            break;
        }

    // Too wide, or strong errors around it: the music itself, not a click.
    if (end - start > 12)
        return;
    // Two weaker errors outside the click are allowed within 16 samples either way; a third marks
    // the passage as busy and leaves it alone.
    int strong = 0;
    for (int64_t j = c - 16; j <= c + 16; ++j)
        if ((j < start || j > end) && E (j) > 0.35 * T (j))
            ++strong;
    if (strong > 2)
        return;

    // Bridge from two samples before to two after with a cubic that keeps the slopes there.
    const int64_t a = start - 2, b = end + 2;
    // The ends and slopes are read before the loop writes between them. A one-sample click gives a
    // = c - 2, b = c + 2 and len = 4, so three samples are replaced. The slopes are per sample,
    // hence the factor len in the cubic.
    const double len = (double) (b - a);
    const double y0 = X (a), y1 = X (b), m0 = (double) X (a) - X (a - 1), m1 = (double) X (b + 1) - X (b);
    for (int64_t j = 1; j < b - a; ++j)
    {
        const double t = (double) j / len, t2 = t * t, t3 = t2 * t;
        X (a + j) = (float) ((2.0 * t3 - 3.0 * t2 + 1.0) * y0 + (t3 - 2.0 * t2 + t) * len * m0
                             + (-2.0 * t3 + 3.0 * t2) * y1 + (t3 - t2) * len * m1);
    }
    s.lastEnd = b;
    // Counted on the first channel only, so a click in both channels of a stereo track counts
    // once.
    if (first)
        ++clicks;
}

//==============================================================================
void Dehummer::prepare (double rate) noexcept
{
    sampleRate = rate;
    amount.prepare (rate);
    sum = 0.0;
    summed = decimated = 0;
    // One second of decimated samples, 6000 at 48 kHz, and at least 1.
    evaluationLength = std::max (1, (int) (rate / 8.0));
    const double decimatedRate = rate / 8.0;
    banks[0].base = 50;
    banks[1].base = 60;
    for (int b = 0; b < (int) banks.size(); ++b)
        for (int h = 0; h < kHarmonics; ++h)
        {
            auto& harmonic = banks[(size_t) b].harmonics[(size_t) h];
            // The order matters: evaluate takes the first resonator of the three as the harmonic
            // and the next two as its neighbours.
            const double centre = (h + 1) * banks[(size_t) b].base;
            const double at[3] = { centre, centre - 4.0, centre + 4.0 };
            for (int r = 0; r < 3; ++r)
            {
                const auto k = (size_t) resonator (b, h, r);
                resonators.coef[k] = 2.0 * std::cos (kTwoPi * at[r] / decimatedRate);
                resonators.q1[k] = resonators.q2[k] = 0.0;
            }
            harmonic.hits = harmonic.misses = 0;
            harmonic.previous = 0.0;
        }
    baseHz = 60;
    switchCounter = 0;
    notches = {};
}

void Dehummer::process (float* const* ch, int numCh, int n, double a) noexcept
{
    const int numChannels = std::min (numCh, 2);
    // Off and faded, the smoother would step to 0 again on every sample.
    if (isIdle (a, amount.s))
    {
        if (n > 0)
            amount.s = 0.0;
    }
    else
        for (int i = 0; i < n; ++i)
            amount.next (a);

    // The detector listens whether the ride is on or not, on the mono track decimated by 8:
    // the samples are summed in order, a group of 8 at a time.
    for (int i = 0; i < n;)
    {
        // Takes what completes the group or what is left of the block; sum and summed carry a
        // partial group into the next call. With 5 samples held and n = 10, it takes 3, listens,
        // then keeps 7.
        const int k = std::min (8 - summed, n - i);
        if (numChannels == 2)
            for (int j = i; j < i + k; ++j)
                sum += 0.5 * ((double) ch[0][j] + ch[1][j]);
        else if (numChannels == 1)
            for (int j = i; j < i + k; ++j)
                sum += (double) ch[0][j];
        else
            for (int j = i; j < i + k; ++j)
                sum += 0.0;
        i += k;
        summed += k;
        if (summed == 8)
        {
            listen (sum / 8.0);
            sum = 0.0;
            summed = 0;
        }
    }

    // The filter memories are cleared only when no notch cuts more than 0.5 dB, as emptying a deep
    // one in mid-sound would click.
    bool deep = false;
    for (const auto& notch : notches)
        deep = deep || notch.gain < -0.5;
    if (a <= 0.0 && amount.s <= 0.0 && ! deep)
        for (auto& notch : notches)
            for (auto& z : notch.z)
                z.clear();

    // Moves the notches once per call, before filtering, so their coefficients are constant within
    // a block.
    moveNotches();

    for (size_t h = 0; h < notches.size(); ++h)
    {
        auto& notch = notches[h];
        if (notch.gain == 0.0)
            continue;
        for (int c = 0; c < numChannels; ++c)
        {
            auto& z = notch.z[(size_t) c];
            float* x = ch[c];
            for (int i = 0; i < n; ++i)
                x[i] = (float) z.process (notch.k, x[i]);
        }
    }
}

// One step of the Goertzel recursion for all resonators at once; each gathers the energy at its
// own frequency until evaluate reads and empties it. Over one second the frequencies stand about 1
// Hz apart, so a steady tone at the centre hardly reaches the neighbours 4 Hz away.
void Dehummer::listen (double x) noexcept
{
    auto& r = resonators;
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC unroll 8
#endif
    for (size_t k = 0; k < (size_t) kResonators; ++k)
    {
        const double q = r.coef[k] * r.q1[k] + x - r.q2[k];
        r.q2[k] = r.q1[k];
        r.q1[k] = q;
    }

    if (++decimated >= evaluationLength)
    {
        decimated = 0;
        evaluate();
    }
}

void Dehummer::evaluate() noexcept
{
    // Once a second: a harmonic is there when it stands 10 dB above its neighbours 4 Hz away and
    // above -80 dBFS; it earns hits while it holds steady, and loses them after three misses.
    int counts[2] {};
    for (size_t b = 0; b < banks.size(); ++b)
    {
        for (int index = 0; index < kHarmonics; ++index)
        {
            auto& h = banks[b].harmonics[(size_t) index];
            const int k = resonator ((int) b, index, 0);
            const double centre = resonators.power (k), low = resonators.power (k + 1), high = resonators.power (k + 2);
            // The neighbours' mean times 10 is the 10 dB test. Twice the root over the length
            // turns power into amplitude: a power of 9 over 6000 samples gives 2 * 3 / 6000 =
            // 0.001, or -60 dBFS, which passes the 1e-4 limit.
            const bool detected = 10.0 * 0.5 * (low + high) < centre
                && 2.0 * std::sqrt (std::fmax (centre, 0.0)) / (double) evaluationLength > 1e-4;
            // Steady means within a factor of 2 in power of the evaluation before. A first
            // detection earns 1 hit and a steady second one makes 2, which is what moveNotches
            // asks for.
            if (detected && h.previous > 0.0 && centre < 2.0 * h.previous && centre > 0.5 * h.previous)
            {
                h.hits = std::min (h.hits + 1, 9);
                h.misses = 0;
            }
            else if (detected)
            {
                // A detection whose level jumped, or that follows a miss, keeps the hits it had
                // but earns none beyond the first.
                h.hits = std::max (h.hits, 1);
                h.misses = 0;
            }
            else
            {
                // Tests the misses before this one, so hits survive two misses in a row and fall
                // to 0 on the third.
                if (h.misses >= 2)
                    h.hits = 0;
                ++h.misses;
            }
            h.previous = detected ? centre : 0.0;
            // Each evaluation measures its own second: the resonators have no decay and would
            // otherwise carry all earlier sound along.
            for (int r = k; r < k + 3; ++r)
                resonators.q1[(size_t) r] = resonators.q2[(size_t) r] = 0.0;
            if (h.hits > 1)
                ++counts[b];
        }
    }

    // The other base takes over only after two evaluations in a row favour it.
    const int c50 = counts[0], c60 = counts[1];
    if ((c50 > c60 && baseHz != 50) || (c60 > c50 && baseHz != 60))
    {
        // The first evaluation in favour only sets the counter to 1; the second switches. A tie,
        // or one in favour of the current base, starts the count again.
        if (switchCounter++ >= 1)
        {
            baseHz = c50 > c60 ? 50 : 60;
            switchCounter = 0;
        }
    }
    else
    {
        switchCounter = 0;
    }
}

void Dehummer::moveNotches() noexcept
{
    // Faded out with every notch out, each notch would stay out: only its frequency follows the base.
    if (amount.s == 0.0 && std::all_of (notches.begin(), notches.end(), [] (const Notch& x) { return x.gain == 0.0; }))
    {
        for (int h = 1; h <= kHarmonics; ++h)
        {
            notches[(size_t) (h - 1)].gain = 0.0;
            notches[(size_t) (h - 1)].frequency = (double) (h * baseHz);
        }
        return;
    }

    // Full amount cuts 40 dB at the first two harmonics and less further up: the fifth has a
    // weight of 0.85 - 0.05 * 2 = 0.75, so 30 dB. A harmonic with fewer than 2 hits, or at 0.45 of
    // the sample rate or above, has 0 dB as its target.
    const double depth = -40.0 * amount.s;
    const auto& bank = banks[baseHz == 50 ? 0 : 1];
    for (int h = 1; h <= kHarmonics; ++h)
    {
        auto& notch = notches[(size_t) (h - 1)];
        const double frequency = (double) (h * baseHz);
        const double weight = h <= 2 ? 1.0 : 0.85 - 0.05 * (h - 3);
        const double target = bank.harmonics[(size_t) (h - 1)].hits > 1 && frequency < 0.45 * sampleRate ? depth * weight
                                                                                                         : 0.0;

        // At most 4 dB per call, so a full notch needs ten calls to open or close.
        notch.gain += std::clamp (target - notch.gain, -4.0, 4.0);
        notch.frequency = frequency;
        if (target == 0.0 && std::fabs (notch.gain) < 0.05)
        {
            if (notch.gain != 0.0)
                for (auto& z : notch.z)
                    z.clear();
            notch.gain = 0.0;
        }

        if (notch.gain != 0.0 && (notch.gain != notch.builtGain || notch.frequency != notch.builtFrequency))
        {
            // The Q grows with the frequency to keep each notch 1.5 Hz wide: 40 at 60 Hz, 80 at
            // 120 Hz. The cookbook peak takes the root of the linear gain, hence 40 and not 20 in
            // the exponent.
            notch.k = rbj::peaking (frequency, frequency / 1.5, std::pow (10.0, notch.gain / 40.0), sampleRate);
            notch.builtGain = notch.gain;
            notch.builtFrequency = notch.frequency;
        }
    }
}

//==============================================================================
namespace
{
/** The transform's plans, made once per process on the first preparation (never on the render
    thread) with FFTW's planner made safe for other threads and plug-ins planning at the same
    time. Executed on other arrays of the same alignment, which FFTW allows from any thread. */
struct FftPlans
{
    fftw_plan forward = nullptr, inverse = nullptr;

    FftPlans()
    {
        fftw_make_planner_thread_safe();
        // Out of place: FFTW's in-place plans of this size allocate buffers as they run.
        auto* in = fftw_alloc_complex (SpectralFrames::kSize);
        auto* out = fftw_alloc_complex (SpectralFrames::kSize);
        // These arrays only show the planner the layout and are freed below. Later calls must keep
        // it: separate input and output, aligned alike. The plans may overwrite their input.
        forward = fftw_plan_dft_1d (SpectralFrames::kSize, in, out, FFTW_FORWARD, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        inverse = fftw_plan_dft_1d (SpectralFrames::kSize, in, out, FFTW_BACKWARD, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        fftw_free (in);
        fftw_free (out);
    }

    static const FftPlans& get()
    {
        static const FftPlans plans;
        return plans;
    }
};
} // namespace

// Fetches the plans here so that planning does not wait for the first transform. The root of a
// Hann window is applied before and after the transform, which together gives a full Hann that
// overlapping frames can add up from.
SpectralFrames::SpectralFrames() noexcept
{
    FftPlans::get();
    for (int i = 0; i < kSize; ++i)
        window[(size_t) i] = std::sqrt (0.5 - 0.5 * std::cos (kTwoPi * i / kSize));
}

void SpectralFrames::fft (Complex* data, bool inverse) noexcept
{
    // The plans were made for arrays aligned for SIMD; another caller's array goes through the
    // aligned scratch first.
    const auto& plans = FftPlans::get();
    auto* values = reinterpret_cast<std::array<double, 2>*> (data);
    auto* in = reinterpret_cast<fftw_complex*> (data);
    if (reinterpret_cast<uintptr_t> (data) % 64 != 0)
    {
        std::copy (values, values + kSize, input.begin());
        in = reinterpret_cast<fftw_complex*> (input.data());
    }
    // The result lands in scratch and is copied back, so callers see an in-place transform and the
    // overwritten input does no harm. The shared buffers allow one transform at a time per object.
    fftw_execute_dft (inverse ? plans.inverse : plans.forward, in, reinterpret_cast<fftw_complex*> (scratch.data()));
    std::copy (scratch.begin(), scratch.end(), values);
}

void SpectralFrames::clear() noexcept
{
    for (auto& r : rings)
    {
        r.analysis.fill (0.0f);
        r.dry.fill (0.0f);
        r.overlap.fill (0.0f);
    }
    write = hop = 0;
}

// Copies the ring in time order from the write position, windowed, with zero imaginary parts. The
// mask needs kSize to be a power of two.
void SpectralFrames::analyse (int c) noexcept
{
    const auto& ring = rings[(size_t) c].analysis;
    for (int i = 0; i < kSize; ++i)
    {
        buffer[(size_t) i][0] = (double) ring[(size_t) ((write + i) & (kSize - 1))] * window[(size_t) i];
        buffer[(size_t) i][1] = 0.0;
    }
    fft (buffer.data(), false);
}

void SpectralFrames::scale (const double* gains) noexcept
{
    for (int k = 0; k < kBins; ++k)
    {
        const double g = gains[k];
        buffer[(size_t) k][0] *= g;
        buffer[(size_t) k][1] *= g;
        // The input is real, so bin kSize - k mirrors bin k and must get the same gain, or the
        // inverse would no longer be real. Bin 0 and bin kSize / 2 have no mirror bin.
        if (k > 0 && k < kSize / 2)
        {
            buffer[(size_t) (kSize - k)][0] *= g;
            buffer[(size_t) (kSize - k)][1] *= g;
        }
    }
}

void SpectralFrames::synthesise (int c) noexcept
{
    fft (buffer.data(), true);
    auto& out = rings[(size_t) c].overlap;
    for (int i = 0; i < kSize; ++i)
    {
        auto& slot = out[(size_t) ((write + i) & (kSize - 1))];
        // Adds to what earlier frames left here, starting at the same write position as analyse so
        // the frame lines up with its input. FFTW's inverse is not normalised, so kScale has to
        // make up for that as well.
        slot = (float) ((double) slot + buffer[(size_t) i][0] * window[(size_t) i] * kScale);
    }
}

//==============================================================================
namespace
{
/** Whether a spectral step acts in this block: while its ride is effective, and after that until
    its delay has crossfaded out. The state is cleared once when it has stopped, so starting again
    begins from silence. */
template <typename Reset>
bool actsNow (bool effective, bool& active, const DelayFade& fade, Reset&& reset) noexcept
{
    // Stopped, it acts on until its delay has crossfaded out.
    const bool acts = effective || fade.heard > 0.0;
    if (! acts && active)
        reset();
    active = acts;
    return acts;
}
} // namespace

void Cleaner::prepare (double rate) noexcept
{
    sampleRate = rate;
    // The loudness peak fades with a time constant of 3 s, applied once per hop.
    peakCoef = std::exp (-(double) SpectralFrames::kHop / (3.0 * rate));
    amount.prepare (rate);
    fade.prepare (rate);
    // Unlike the declicker, which clears when it starts, this step is cleared when it stops, so
    // the first start relies on this reset.
    reset();
    active = false;
}

void Cleaner::reset() noexcept
{
    frames.clear();
    for (int c = 0; c < 2; ++c)
    {
        gain[(size_t) c].fill (1.0);
        magnitude[(size_t) c].fill (0.0);
        // Zero marks a floor not measured yet; the first quiet frame then takes its magnitude as
        // it is.
        floor[(size_t) c].fill (0.0);
        highPassState[(size_t) c].clear();
    }
    peak.fill (0.0);
    quietFrames.fill (0);
    highPassKey.reset();
    amount.s = 0.0;
    mixSmooth = 0.0;
    frameCount = 0;
    since = 0;
}

void Cleaner::process (float* const* ch, int numCh, int n, double a, double mix, bool effective) noexcept
{
    if (! actsNow (effective, active, fade, [this] { reset(); }))
        return;

    // The corner follows the amount from 30 to 80 Hz, 55 Hz at 0.5, and is computed again only
    // when the amount changes.
    if (highPassKey.changed (a))
        highPass = rbj::highPass (30.0 + 50.0 * a, 0.707, sampleRate);

    const int numChannels = std::min (numCh, 2);
    for (int i = 0; i < n; ++i)
    {
        const double s = amount.next (a);
        mixSmooth += (mix - mixSmooth) * 0.001;
        // The wet sound is fully in at an amount of 0.125, so above that the amount changes the
        // strength of the repair and not the blend.
        const double blendBy = mixSmooth * std::fmin (8.0 * s, 1.0);
        const double h = fade.next (effective && (since >= kDelay || fade.heard >= 1.0));
        since = std::min (since + 1, kDelay);
        for (int c = 0; c < numChannels; ++c)
        {
            const float x = ch[c][i];
            // Only the analysed signal is high-passed; the dry path gets x, so a mix of 0 keeps
            // the lows.
            const auto filtered = (float) highPassState[(size_t) c].process (highPass, x);
            const auto o = frames.exchange (c, filtered, x);
            ch[c][i] = DelayFade::mix (x, o.dry + blendBy * (o.wet - o.dry), h);
        }
        if (frames.advance())
        {
            for (int c = 0; c < numChannels; ++c)
                frame (c, s);
            ++frameCount;
        }
    }
}

// Works out one gain per bin from two rules, a cap on bins that stick out and a reduction of
// steady noise in quiet frames, then applies the smoothed gains to the spectrum.
void Cleaner::frame (int c, double s) noexcept
{
    frames.analyse (c);
    auto* X = frames.bins();

    double energy = 0.0;
    for (int k = 0; k < kBins; ++k)
    {
        const double p = X[k][0] * X[k][0] + X[k][1] * X[k][1];
        energy += p;
        mags[(size_t) k] = std::sqrt (p) + 1e-12;
    }
    auto& pk = peak[(size_t) c];
    pk = std::fmax (pk * peakCoef, energy);
    // Quiet means 30 dB below the recent peak. After a reset, digital silence is not quiet, as 0
    // is not below 0.
    const bool quiet = energy < 0.001 * pk;

    // A bin may stand 10 dB above its surroundings at amount 0 and 6 dB at 1. The exponent p is
    // the share of the excess removed, all of it from 2/3 on: at 0.5, a bin 20 dB up is 12 dB over
    // the 8 dB limit and loses 9 dB.
    const double t1 = std::pow (10.0, (10.0 - 4.0 * s) / 20.0);
    const double p = std::fmin (1.5 * s, 1.0);
    const double l3 = std::pow (10.0, -14.0 * s / 20.0);

    auto& M = magnitude[(size_t) c];
    auto& F = floor[(size_t) c];
    auto& G = gain[(size_t) c];
    if (quiet)
        ++quietFrames[(size_t) c];
    // Counts all quiet frames since the reset, not only those in a row; the floor is put to use
    // from the 13th on.
    const bool floorKnown = quiet && quietFrames[(size_t) c] >= 13;

    // The largest magnitude of any run of bins in two look-ups: runs of 2^l bins from each bin.
    for (int k = 0; k < kBins; ++k)
        runs[0][(size_t) k] = mags[(size_t) k];
    for (size_t l = 1; l < runs.size(); ++l)
        for (int k = 0; k + (1 << l) <= kBins; ++k)
            runs[l][(size_t) k] = std::fmax (runs[l - 1][(size_t) k], runs[l - 1][(size_t) (k + (1 << (l - 1)))]);
    // Two overlapping runs cover the range: for 10 bins l is 3, giving 8 bins from each end. It
    // needs from <= to, which holds below because reach is at least 3.
    const auto largest = [this] (int from, int to) {
        const int l = 31 - __builtin_clz ((unsigned) (to - from + 1));
        return std::fmax (runs[(size_t) l][(size_t) from], runs[(size_t) l][(size_t) (to - (1 << l) + 1)]);
    };

    for (int k = 0; k < kBins; ++k)
    {
        // The loudest bin a little away on either side, the wider the higher up.
        double around = 1e-12;
        // Bin 60 has a reach of 13 and is compared with bins 47 to 57 and 63 to 73. The nearest
        // two on each side are left out, as a windowed tone spills into them.
        const int reach = 3 + k / 6;
        if (k - 3 >= 0)
            around = std::fmax (around, largest (std::max (0, k - reach), k - 3));
        if (k + 3 <= kBins - 1)
            around = std::fmax (around, largest (k + 3, std::min (k + reach, kBins - 1)));

        const double mag = mags[(size_t) k];
        double g = 1.0;
        if (k > 3 && mag > around * t1)
            g = std::pow (around * t1 / mag, p);

        M[(size_t) k] += (mag - M[(size_t) k]) * 0.3;
        if (quiet)
        {
            // The floor drops to a lower magnitude at once and otherwise creeps up by 1 % per
            // quiet frame.
            F[(size_t) k] = (M[(size_t) k] < F[(size_t) k] || F[(size_t) k] <= 0.0) ? M[(size_t) k]
                                                                                    : F[(size_t) k] * 1.01;
            if (floorKnown && 4.0 * F[(size_t) k] > M[(size_t) k])
            {
                // Acts on bins less than 12 dB above the floor. At amount 1, a bin right at the
                // floor has r = 0.25 and gets 0.0625 * 0.8 + 0.2 = 0.25, about -12 dB; the gain of
                // this rule never falls below l3, -14 dB there.
                const double r = M[(size_t) k] / (4.0 * F[(size_t) k]);
                g *= r * r * (1.0 - l3) + l3;
            }
        }

        // Gains fall at once and recover by a quarter of the way per frame.
        G[(size_t) k] = g < G[(size_t) k] ? g : G[(size_t) k] + (g - G[(size_t) k]) * 0.25;
    }

    frames.scale (G.data());
    frames.synthesise (c);
}

//==============================================================================
void DeRoom::prepare (double rate) noexcept
{
    sampleRate = rate;
    amount.prepare (rate);
    fade.prepare (rate);
    active = false;
    reset();
}

void DeRoom::reset() noexcept
{
    frames.clear();
    for (int c = 0; c < 2; ++c)
    {
        gain[(size_t) c].fill (1.0);
        smoothed[(size_t) c].fill (0.0);
        for (auto& h : history[(size_t) c])
            h.fill (0.0);
    }
    row = 0;
    since = 0;
}

void DeRoom::process (float* const* ch, int numCh, int n, double a, int size, bool effective) noexcept
{
    // Set before the early return, so a new size is in place when the step starts.
    strength = kSizes[std::clamp (size, 0, 2)];
    if (! actsNow (effective, active, fade, [this] { reset(); }))
        return;

    const int numChannels = std::min (numCh, 2);
    for (int i = 0; i < n; ++i)
    {
        const double s = amount.next (a);
        const double blendBy = std::fmin (10.0 * s, 1.0);
        const double h = fade.next (effective && (since >= kDelay || fade.heard >= 1.0));
        since = std::min (since + 1, kDelay);
        for (int c = 0; c < numChannels; ++c)
        {
            const float x = ch[c][i];
            const auto o = frames.exchange (c, x, x);
            ch[c][i] = DelayFade::mix (x, o.dry + (o.wet - o.dry) * blendBy, h);
        }
        if (frames.advance())
        {
            for (int c = 0; c < numChannels; ++c)
                frame (c, s);
            // Moves on only after both channels have used the row, as they share it.
            row = (row + 1) % kHistory;
        }
    }
}

// Compares each bin's energy with what a room tail would have left of the energy kHistory frames
// ago, and turns the bin down where the tail explains most of it.
void DeRoom::frame (int c, double s) noexcept
{
    frames.analyse (c);
    auto* X = frames.bins();
    for (int k = 0; k < kBins; ++k)
        power[(size_t) k] = X[k][0] * X[k][0] + X[k][1] * X[k][1];

    const double nu = 1.2 - 0.25 * s;
    const double depth = 0.7 * s + 0.3;
    const double lowest = std::pow (10.0, -(20.0 * s + 4.0) / 20.0);
    // The energy a tail falling 60 dB in `strength` seconds keeps after 20 hops.
    const double left = std::exp (-13.815510557964275 / strength * ((double) SpectralFrames::kHop / sampleRate)
                                  * kHistory);
    // The cap at 0.9 keeps the divisor below at 0.085 or more.
    const double q = std::fmin (left * nu, 0.9);

    auto& S = smoothed[(size_t) c];
    auto& H = history[(size_t) c][(size_t) row];
    for (int k = 0; k < kBins; ++k)
    {
        const int lo = std::max (0, k - 2 - k / 64), hi = std::min (k + 2 + k / 64, kBins - 1);
        double sum = 1e-20;
        for (int j = lo; j <= hi; ++j)
            sum += power[(size_t) j];
        S[(size_t) k] = 0.5 * S[(size_t) k] + 0.5 * sum / (double) (hi - lo + 1);

        double g = 1.0;
        if (k >= 3)
        {
            // With the cap not reached, a steady sound has a ratio of left, so up to amount 0.8,
            // where nu is at least 1, r is not above 0 and the bin is untouched. A pure tail has a
            // ratio of 1, which gives 1 / 0.85, clamped to 1: the full cut, held at -24 dB at
            // amount 1.
            const double r = (H[(size_t) k] * left / (S[(size_t) k] + 1e-20) - q) / (0.85 - 0.85 * q);
            g = std::fmax (1.0 - depth * std::sqrt (std::clamp (r, 0.0, 1.0)), lowest);
        }
        raw[(size_t) k] = g;
        // This row held the energy from kHistory frames ago and may be overwritten only after the
        // gain has read it.
        H[(size_t) k] = S[(size_t) k];
    }

    auto& G = gain[(size_t) c];
    double total = 0.0;
    for (int k = 0; k < kBins; ++k)
    {
        const double gs = k == 0 || k == kBins - 1
            ? raw[(size_t) k]
            : 0.25 * raw[(size_t) (k - 1)] + 0.5 * raw[(size_t) k] + 0.25 * raw[(size_t) (k + 1)];
        // The gain moves down twice as fast as it comes back.
        G[(size_t) k] += (gs - G[(size_t) k]) * (gs < G[(size_t) k] ? 0.6 : 0.3);
        total += G[(size_t) k];
    }
    // The mean gain in dB; with two channels, the one processed last sets it.
    reduction = 20.0 * std::log10 (total / kBins);

    frames.scale (G.data());
    frames.synthesise (c);
}

//==============================================================================
void repairSteps (EngineState& e, const ParamCache& p, SubBlock& sb) noexcept
{
    // The names are looked up at compile time, and the assertion stops the build if a knob or the
    // mix entry is not found.
    static constexpr int kDeclickBit = rideBit ("declick");
    static constexpr int kDehumKnob = knobOf ("dehum");
    static constexpr int kDeclickKnob = knobOf ("declick");
    static constexpr int kCleanBit = rideBit ("clean");
    static constexpr int kCleanKnob = knobOf ("clean");
    static constexpr int kCleanMix = keys_detail::indexIn (kMixModules, "clean");
    static constexpr int kDeroomBit = rideBit ("deroom");
    static constexpr int kDeroomKnob = knobOf ("deroom");
    static_assert (kDehumKnob >= 0 && kDeclickKnob >= 0 && kCleanKnob >= 0 && kDeroomKnob >= 0 && kCleanMix >= 0,
                   "key tables changed");

    const auto& b = e.block;
    // Under a solo that leaves them out, declick, clean and deroom still delay the track but
    // repair nothing.
    const auto soloedAway = [&b] (int bit) { return ! b.solo.empty() && ! b.solo.has (bit); };
    const auto amountOf = [&b] (int knob) { return (double) b.amounts[(size_t) knob]; };

    e.declick.process (sb.ch, sb.numCh, sb.n, soloedAway (kDeclickBit) ? 0.0 : amountOf (kDeclickKnob),
                       b.effective.has (kDeclickBit));
    // Called on every block without an effective flag: it adds no delay, and its detector has to
    // keep listening while the ride is off.
    e.dehum.process (sb.ch, sb.numCh, sb.n, amountOf (kDehumKnob));
    // A solo sets the mix to 0 here and not the amount, which leaves the delayed dry track.
    e.clean.process (sb.ch, sb.numCh, sb.n, amountOf (kCleanKnob),
                     soloedAway (kCleanBit) ? 0.0 : (double) valueOf (p.mixParams[(size_t) kCleanMix]),
                     b.effective.has (kCleanBit));
    e.deroom.process (sb.ch, sb.numCh, sb.n, soloedAway (kDeroomBit) ? 0.0 : amountOf (kDeroomKnob),
                      (int) std::clamp (valueOf (p.deroomSize), 0.0f, 2.0f), b.effective.has (kDeroomBit));
}
} // namespace vt
