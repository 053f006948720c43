/*
 * Saturates, pans, widens and band-kills a track in place, and derives two control results from
 * the song: a modulation curve for a filter and the beat where a phrase starts. The classes work
 * independently, each with state that prepare resets and that runs on from block to block.
 * Settings are approached by one-pole steps per sample, so a change makes no click. Drive,
 * PanWidth and DjKill also have a resting path that is taken once their glides have arrived, and
 * there they put their state back to a known start.
 */
#include "engine/stages/MainRides.h"

#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt
{
//==============================================================================
void Drive::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    smoothedMix = 0.0;
    gain = 1.0;
    powerCoef = timeCoef (0.25, rate);
    mixCoef = timeCoef (0.015, rate);
    dcCoef = lowPassCoef (10.0, rate);
    channels[0] = channels[1] = {};
    drive.prepare (rate);
    towardsType.prepare (rate);
    towardsType.s = 1.0;
    held = 0.0;
    // A value outside the drive's range of 0 to 1, so the first comparison fails and the pre-gain
    // is worked out.
    driveNow = -1.0;
    preGainNow = 1.0;
    engaged = false;
    listened = 0;
    type = from = 0;
}

double Drive::shape (int type, double v) noexcept
{
    switch (type)
    {
        // Taking off tanh(0.35) maps silence to 0. The curve stays lopsided, and the offset that
        // this gives a signal is removed later by the DC follower in process.
        case 1: return std::tanh (v + 0.35) - std::tanh (0.35);
        case 2: return v / std::sqrt (v * v + 1.0);
        case 3: return std::clamp (v, -1.0, 1.0);
        default: return std::tanh (v);
    }
}

double Drive::antiderivative (int type, double v) noexcept
{
    // This is the logarithm of cosh, the integral of tanh, in a form that stays finite: cosh
    // itself would overflow for large inputs. Each case here must remain the integral of the same
    // case in shape, or the difference quotient in shaped is wrong.
    const auto tapeF = [] (double u) { return std::fabs (u) + std::log1p (std::exp (-2.0 * std::fabs (u))) - 0.69314718055994530942; };
    switch (type)
    {
        case 1: return tapeF (v + 0.35) - v * std::tanh (0.35);
        case 2: return std::sqrt (v * v + 1.0);
        // The two pieces meet at 0.5 where |v| is 1, so the clipper's integral has no jump there.
        case 3: return std::fabs (v) <= 1.0 ? v * v / 2.0 : std::fabs (v) - 0.5;
        default: return tapeF (v);
    }
}

namespace
{
/** One sample of a shaper with first-order antiderivative anti-aliasing, from the previous
    pre-gained input. */
double shaped (int type, double x, double prev) noexcept
{
    // The result is the curve's mean between the two inputs. For the clipper, going from 0.5 to 2
    // gives (1.5 - 0.125) / 1.5, about 0.917. When the inputs nearly coincide the quotient would
    // lose its precision or divide by 0, so the curve is read at their midpoint.
    const double dx = x - prev;
    return std::fabs (dx) < 1e-6 ? Drive::shape (type, (x + prev) / 2.0)
                                 : (Drive::antiderivative (type, x) - Drive::antiderivative (type, prev)) / dx;
}
} // namespace

void Drive::process (float* const* ch, int numCh, int n, const Settings& s) noexcept
{
    const double amount = std::clamp (s.amount, 0.0, 1.0);
    const double mix = std::clamp (s.mix, 0.0, 1.0);
    const int newType = std::clamp (s.type, 0, 3);
    const bool on = amount > 0.001;
    const double mixTarget = on ? mix : 0.0;

    // Switching off doesn't cut the sound: the mix first fades to 0, and the reset waits until it
    // is below 1e-5.
    const bool goingOut = ! on || mix <= 0.0;
    const auto out = [&]
    {
        // Out: it starts again from where preparation left it, its level gain too.
        smoothedMix = 0.0;
        gain = 1.0;
        channels[0] = channels[1] = {};
        engaged = false;
    };
    if (goingOut && smoothedMix < 1e-5)
    {
        out();
        return;
    }

    static constexpr double base[4] = { 1.0, 1.4, 2.0, 5.0 };
    // Kept at the last audible amount while the stage fades out, so the drive doesn't sink along
    // with the mix.
    if (on)
        held = amount;
    if (! engaged)
    {
        engaged = true;
        // A fresh start takes the drive and the type at once, without a glide, since the mix
        // itself still fades in from 0.
        drive.s = held;
        listened = 0;
        type = from = newType;
        towardsType.s = 1.0;
        // The shaper and the half-sample dry path start on the track, not on a step from 0.
        for (int c = 0; c < std::min (numCh, 2) && n > 0; ++c)
        {
            channels[c].prevInput = ch[c][0];
            channels[c].prevGained = std::pow (10.0, held * 30.0 / 20.0) * base[type] * ch[c][0];
        }
    }
    else if (newType != type)
    {
        // The shaper that sounded goes on shaping the same input while the new one fades in.
        from = type;
        type = newType;
        towardsType.s = 0.0;
        for (auto c = 0; c < 2; ++c)
        {
            fromGained[c] = channels[c].prevGained;
            // The previous input is stored with its pre-gain, which differs by type. From type 0
            // to type 3 it is multiplied by 5, so the new curve sees a step in the input and not
            // one in the gain.
            channels[c].prevGained *= base[type] / base[from];
        }
    }

    // Tone runs from 1500 Hz at 0 over about 5477 Hz at 0.5 to 20000 Hz at 1, even steps to the
    // ear. The cap keeps it below half the sample rate: at 44.1 kHz it stops at 19845 Hz.
    const double fc = std::fmin (0.45 * sampleRate, 1500.0 * std::pow (40.0 / 3.0, std::clamp (s.tone, 0.0, 1.0)));
    const double toneCoef = lowPassCoef (fc, sampleRate);
    const int numChannels = std::min (numCh, 2);
    const int learned = (int) (0.25 * sampleRate);

    // Settled (the drive at its amount, no type fading, the level matcher past its learning),
    // the loop takes the plain form; the same arithmetic either way.
    const bool settled = drive.s == held && towardsType.s >= 1.0 && listened >= learned;
    // The lambda is instantiated twice, and plain is a compile-time constant in each, so the
    // settled form carries no type crossfade or learning. The choice is made once per block; a
    // block in which things settle finishes in the full form.
    const auto run = [&] (auto settledForm) {
        constexpr bool plain = decltype (settledForm)::value;
        if (plain && driveNow != held)
        {
            driveNow = held;
            preGainNow = std::pow (10.0, held * 30.0 / 20.0);
        }
        for (int i = 0; i < n; ++i)
        {
            // Checked every sample, so the moment it goes out does not depend on the block size.
            if (goingOut && smoothedMix < 1e-5)
            {
                out();
                return;
            }
            smoothedMix += (mixTarget - smoothedMix) * (1.0 - mixCoef);
            double blendTypes = 1.0, mean = 0.0;
            if constexpr (! plain)
            {
                const double a = drive.next (held);
                if (a != driveNow)
                {
                    driveNow = a;
                    preGainNow = std::pow (10.0, a * 30.0 / 20.0);
                }
                blendTypes = towardsType.s < 1.0 ? towardsType.next (true) : 1.0;
                // For the first quarter second the followers work as a running mean: weights 1,
                // 1/2, 1/3 and so on, until the normal step is the larger one. The level match is
                // thus usable from the first sample instead of creeping up from 0.
                mean = listened < learned ? 1.0 / (double) ++listened : 0.0;
            }
            const double preGain = preGainNow * base[type];
            const double k = plain ? 1.0 - powerCoef : std::fmax (1.0 - powerCoef, mean);
            const double follow = plain ? 1.0 - mixCoef : std::fmax (1.0 - mixCoef, mean);

            for (int c = 0; c < numChannels; ++c)
            {
                auto& st = channels[c];
                const double in = ch[c][i];
                const double x = preGain * in;
                double y = shaped (type, x, st.prevGained);
                st.prevGained = x;
                if (! plain && blendTypes < 1.0)
                {
                    const double xf = preGainNow * base[from] * in;
                    const double yf = shaped (from, xf, fromGained[c]);
                    fromGained[c] = xf;
                    y = yf + (y - yf) * blendTypes;
                }

                // A slow average of the shaped signal is its DC part; what remains after
                // subtracting it goes on to the tone low-pass.
                st.dcState += (y - st.dcState) * (1.0 - dcCoef);
                const double hp = y - st.dcState;
                st.toneState += (hp - st.toneState) * (1.0 - toneCoef);
                const double w = st.toneState;

                // The anti-aliasing delays the shaped sound by half a sample; the dry follows it.
                const double d = (in + st.prevInput) / 2.0;
                st.prevInput = in;
                st.dryPower += (d * d - st.dryPower) * k;
                st.wetPower += (w * w - st.wetPower) * k;
                // Channel 0 alone sets the gain and both channels use it, so the stereo balance
                // isn't moved by the level match. It must come first in the loop for channel 1 to
                // get the same sample's gain.
                if (c == 0)
                {
                    // The root turns a power ratio into a gain, held between about -18 dB and +6
                    // dB. In silence the small constants make the ratio 1 instead of 0 / 0.
                    const double target = std::clamp (std::sqrt ((st.dryPower + 1e-12) / (st.wetPower + 1e-12)), 0.12,
                                                      2.0);
                    gain += (target - gain) * follow;
                }
                ch[c][i] = (float) ((w * gain - d) * smoothedMix + d);
            }
        }
    };
    if (settled)
        run (std::true_type {});
    else
        run (std::false_type {});
}

//==============================================================================
void FilterModulation::prepare (double rate, int maxBlock)
{
    sampleRate = rate;
    phase = 0.0;
    depth = 0.0;
    depthCoef = timeCoef (0.03, rate);
    // Allocated here so that make can run on the audio thread without allocating; make answers
    // null for a longer block.
    buffer.assign ((size_t) std::max (1, maxBlock), 0.0f);
    beatsNow = -1.0;
    shapeNow = -1;
    toNew.prepare (rate);
    toNew.s = 1.0;
}

double FilterModulation::wave (int shape, double p) noexcept
{
    switch (shape)
    {
        // From -1 at p = 0 up to 1 at 0.5 and back to -1, so the cycle closes without a jump. The
        // two ramps below jump once per cycle.
        case 1: return p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p;
        case 2: return 2.0 * p - 1.0;
        case 3: return 1.0 - 2.0 * p;
        default: return std::sin (kTwoPi * p);
    }
}

// The returned pointer leads into the object's own buffer and holds until the next call overwrites
// it. Null means no modulation: the depth has faded out, or the block exceeds the buffer.
const float* FilterModulation::make (int n, double depthTarget, double beats, int shape, double bpm, double ppq) noexcept
{
    // Cycles per sample: 120 bpm with a cycle of 2 beats gives one cycle a second, 1/48000 at 48
    // kHz. The lower bound on beats prevents a division by 0.
    const double inc = bpm / 60.0 / std::fmax (beats, 0.0625) / sampleRate;
    const bool making = depthTarget > 0.0 || std::fabs (depth) > 0.0001;
    // A new length or shape crossfades from the old wave, which keeps its own phase. While nothing
    // sounds, or on the first call, the new setting is taken at once.
    if ((beats != beatsNow || shape != shapeNow) && beatsNow > 0.0 && making)
    {
        beatsFrom = beatsNow;
        shapeFrom = shapeNow;
        phaseFrom = phase;
        toNew.s = 0.0;
    }
    beatsNow = beats;
    shapeNow = shape;
    // With a song position the phase follows it, so the wave lands on the same beats after a jump:
    // position 5 with a 4-beat cycle gives 0.25. Without one it runs on from the last block.
    if (ppq >= 0.0 && beats > 0.0)
        phase = frac (ppq / beats);
    const bool crossing = toNew.s < 1.0;
    const double incFrom = bpm / 60.0 / std::fmax (beatsFrom, 0.0625) / sampleRate;
    if (crossing && ppq >= 0.0 && beatsFrom > 0.0)
        phaseFrom = frac (ppq / beatsFrom);

    // The phase moves on while the modulation is out, so it comes back in time and not where it
    // stopped.
    if (! making)
    {
        depth = 0.0;
        toNew.s = 1.0;
        phase = frac (phase + (double) n * inc);
        return nullptr;
    }

    const int len = std::min (n, (int) buffer.size());
    for (int i = 0; i < len; ++i)
    {
        depth += (depthTarget - depth) * (1.0 - depthCoef);
        double v = wave (shape, frac (phase + (double) i * inc));
        if (crossing)
        {
            const double t = toNew.next (true);
            v = wave (shapeFrom, frac (phaseFrom + (double) i * incFrom)) * (1.0 - t) + v * t;
        }
        buffer[(size_t) i] = (float) (v * depth);
    }
    phase = frac (phase + (double) n * inc);
    if (crossing)
        phaseFrom = frac (phaseFrom + (double) n * incFrom);
    return len == n ? buffer.data() : nullptr;
}

//==============================================================================
void PanWidth::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    level = 0.0;
    slowDb = -100.0;
    slowSet = false;
    factor = 1.0;
    sideCoef = lowPassCoef (120.0, rate);
    sideState = 0.0;
    first = true;
    powerDry = powerWet = 1e-9;
    gainTarget = gain = 1.0;
    smoothCoef = timeCoef (0.012, rate);
    powerCoef = timeCoef (0.3, rate);
    gainCoef = timeCoef (0.06, rate);
    counter = 0;
    centred.prepare (rate);
    centred.s = 1.0;
}

void PanWidth::breathe (const float* const* ch, int numCh, int n, bool enabled) noexcept
{
    if (n <= 0)
        return;

    double sum = 0.0;
    for (int c = 0; c < numCh; ++c)
        for (int i = 0; i < n; ++i)
            sum += (double) ch[c][i] * ch[c][i];
    const double ms = numCh > 0 ? sum / ((double) n * numCh) : 0.0;

    // The block length is in the exponent, so the followers take the same time whatever the block
    // size: two blocks of 256 decay as much as one of 512.
    const double c1 = std::exp (-(double) n / (0.4 * sampleRate));
    const double c2 = std::exp (-(double) n / (0.25 * sampleRate));
    level = ms + (level - ms) * c1;
    const double levelDb = 10.0 * std::log10 (std::fmax (1e-12, level));

    double target = 1.0;
    // Below -55 dB the slow average stands still, so a pause doesn't drag it down and make the
    // next entry look loud.
    if (levelDb > -55.0)
    {
        // The slow average starts where the music starts, so the first loud part is no surprise.
        if (! slowSet)
        {
            slowDb = levelDb;
            slowSet = true;
        }
        const double c3 = std::exp (-(double) n / (5.0 * sampleRate));
        slowDb = levelDb + (slowDb - levelDb) * c3;
        // Louder than the average narrows, quieter widens: 4 dB above gives 0.82 and 4 dB below
        // gives 1.18. The average is kept up even when disabled, ready for switching on.
        if (enabled)
            target = std::clamp (1.0 - 0.045 * (levelDb - slowDb), 0.7, 1.25);
    }
    factor = target + (factor - target) * c2;
}

void PanWidth::process (float* const* ch, int numCh, int n, const Settings& s) noexcept
{
    if (numCh < 2)
        return;

    const double setPan = std::clamp ((double) s.pan, -1.0, 1.0);
    const double setWidth = std::clamp ((double) s.width, 0.0, 2.0);
    // The first block takes pan and width as they are set; gliding from the defaults would be
    // heard as a move at the start.
    if (first)
    {
        pan = setPan;
        width = setWidth;
        first = false;
    }

    // At rest (centred, width 1, no gain correction) and set to stay there, the block passes as
    // it is; only the side's low-pass goes on, for when the width moves again.
    if (setPan == pan && setWidth == width && std::fabs (pan) <= 1e-6 && std::fabs (width - 1.0) <= 1e-6
        && std::fabs (gain - 1.0) <= 1e-5)
    {
        const float* l = ch[0];
        const float* r = ch[1];
        const double in = 1.0 - sideCoef, keep = sideCoef;
        double side = sideState;
        int i = 0;
#if defined(__SSE2__)
        // What enters the low-pass is made two samples at a time; the low-pass itself runs on in
        // order, one sample after the other.
        const __m128d two = _mm_set1_pd (2.0), inV = _mm_set1_pd (in);
        // Two floats are loaded at a time, without any alignment demand, and the bound keeps the
        // load inside the block. An odd last sample falls to the scalar loop, which also does all
        // the work where SSE2 is missing.
        for (; i + 2 <= n; i += 2)
        {
            const __m128d lv = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (l + i))));
            const __m128d rv = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (r + i))));
            const __m128d entering = _mm_mul_pd (inV, _mm_div_pd (_mm_sub_pd (lv, rv), two));
            side = _mm_cvtsd_f64 (entering) + keep * side;
            side = _mm_cvtsd_f64 (_mm_unpackhi_pd (entering, entering)) + keep * side;
        }
#endif
        for (; i < n; ++i)
            side = in * (((double) l[i] - (double) r[i]) / 2.0) + keep * side;
        sideState = side;
        powerDry = powerWet = 1e-9;
        gainTarget = gain = 1.0;
        counter = 0;
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        pan += (setPan - pan) * (1.0 - smoothCoef);
        width += (setWidth - width) * (1.0 - smoothCoef);

        double l = ch[0][i], r = ch[1][i];
        const double m = (l + r) / 2.0, side = (l - r) / 2.0;
        // Updated before the rest test, so the low part of the side is current at the moment the
        // width starts to move.
        sideState = (1.0 - sideCoef) * side + sideCoef * sideState;

        if (std::fabs (width - 1.0) <= 1e-6 && std::fabs (gain - 1.0) <= 1e-5)
        {
            // At rest: the loudness measurement starts afresh when the width moves again.
            powerDry = powerWet = 1e-9;
            gainTarget = gain = 1.0;
            counter = 0;
        }
        else
        {
            // The low end's centring comes and goes over 20 ms: switched at once, the side's
            // lows jumped by what the width adds to them.
            const double k = centred.next (s.lowCentred);
            double wide = width * side;
            // Lows keep width 1 while the rest is widened: side 0.5 with a low part of 0.3 at
            // width 1.5 gives 0.2 * 1.5 + 0.3 = 0.6 instead of 0.75. The partial form below gives
            // the same at k = 1, so the two join smoothly.
            if (k >= 1.0 && width > 1.0)
                wide = (side - sideState) * width + sideState;
            else if (k > 0.0 && width > 1.0)
                wide -= k * (width - 1.0) * sideState;

            // m * m + side * side is half the power of left and right together, so the two
            // followers compare loudness before and after widening. Powers of 0.34 and 0.61 lead
            // to a gain of about 0.75.
            powerDry += (m * m + side * side - powerDry) * (1.0 - powerCoef);
            powerWet += (m * m + wide * wide - powerWet) * (1.0 - powerCoef);
            if (++counter >= 32)
            {
                counter = 0;
                // At width 1 the target is exactly 1 rather than the measured ratio, which lets
                // the gain settle and the resting path be reached. The glide below hides that the
                // target moves every 32 samples.
                gainTarget = std::fabs (width - 1.0) <= 1e-6 ? 1.0
                                                             : std::clamp (std::sqrt ((powerDry + 1e-12) / (powerWet + 1e-12)), 0.5, 1.6);
            }
            gain += (gainTarget - gain) * (1.0 - gainCoef);
            l = (m + wide) * gain;
            r = (m - wide) * gain;
        }

        // Panning turns down the far side and leaves the near one alone: pan 0.5 takes left to
        // cos(45°), about 0.707, or -3 dB, with right unchanged.
        if (pan > 1e-6)
            l *= std::cos (kPi / 2.0 * pan);
        else if (pan < -1e-6)
            r *= std::cos (kPi / 2.0 * -pan);

        ch[0][i] = (float) l;
        ch[1][i] = (float) r;
    }
}

//==============================================================================
void DjKill::Split::clear() noexcept
{
    for (auto* s : { &lowA, &lowB, &apLowA, &apLowB, &apHighA, &apHighB, &highA, &highB, &midA, &midB, &topA, &topB })
        s->clear();
}

void DjKill::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    // Butterworth sections, two in a row for each fourth-order Linkwitz-Riley filter.
    const double lowHz = std::fmin (kLowHz, 0.45 * rate), highHz = std::fmin (kHighHz, 0.45 * rate);
    lp1 = rbj::lowPass (lowHz, 0.70710678118654752, rate);
    hp1 = rbj::highPass (lowHz, 0.70710678118654752, rate);
    lp2 = rbj::lowPass (highHz, 0.70710678118654752, rate);
    hp2 = rbj::highPass (highHz, 0.70710678118654752, rate);
    gains[0] = gains[1] = gains[2] = 1.0;
    engage = 0.0;
    gainCoef = timeCoef (0.01, rate);
    split[0].clear();
    split[1].clear();
}

void DjKill::process (float* const* ch, int numCh, int n, double killLow, double killMid, double killHigh, bool on) noexcept
{
    const auto target = [on] (double kill) {
        // A NaN or infinite control counts as no kill, since it would otherwise stay in the
        // gliding gains for good.
        const double k = std::clamp (std::isfinite (kill) ? kill : 0.0, 0.0, 1.0);
        // Squared for a more even fade: a kill of 0.5 leaves a gain of 0.25, about -12 dB, and 1
        // leaves silence.
        return on ? (1.0 - k) * (1.0 - k) : 1.0;
    };
    const double targets[3] = { target (killLow), target (killMid), target (killHigh) };

    const bool neutral = targets[0] == 1.0 && targets[1] == 1.0 && targets[2] == 1.0;
    const auto settled = [this] { return gains[0] > 0.9999 && gains[1] > 0.9999 && gains[2] > 0.9999; };
    // The filters are cleared here, so a later kill starts them from silence; the engage
    // crossfade, starting from 0, covers their run-in.
    if (neutral && settled() && engage <= 0.0)
    {
        gains[0] = gains[1] = gains[2] = 1.0;
        split[0].clear();
        split[1].clear();
        return;
    }

    const int channels = std::min (numCh, 2);
    for (int i = 0; i < n; ++i)
    {
        for (int b = 0; b < 3; ++b)
            gains[b] += (targets[b] - gains[b]) * (1.0 - gainCoef);

        // The split band sum is an all-pass copy of the track, not the track itself: a 10 ms
        // crossfade between the two, so leaving and entering neutral never clicks.
        engage += ((neutral && settled() ? 0.0 : 1.0) - engage) * (1.0 - gainCoef);
        // The glide alone would take very long to reach 0, and the resting path above waits for
        // exactly that.
        if (neutral && engage < 1e-5)
            engage = 0.0;

        for (int c = 0; c < channels; ++c)
        {
            auto& s = split[c];
            const double x = ch[c][i];
            // Low band, then through the upper crossover's all-pass (its low plus its high) so it
            // lines up in phase with the mid and high bands.
            const double low = s.lowB.process (lp1, s.lowA.process (lp1, x));
            const double lowAligned = s.apLowB.process (lp2, s.apLowA.process (lp2, low))
                                    + s.apHighB.process (hp2, s.apHighA.process (hp2, low));
            const double rest = s.highB.process (hp1, s.highA.process (hp1, x));
            const double mid = s.midB.process (lp2, s.midA.process (lp2, rest));
            const double high = s.topB.process (hp2, s.topA.process (hp2, rest));
            ch[c][i] = (float) (x + (lowAligned * gains[0] + mid * gains[1] + high * gains[2] - x) * engage);
        }
    }
}

//==============================================================================
void PhraseMover::prepare (double rate, int blockCapacity)
{
    sampleRate = rate;
    envCoef = timeCoef (0.02, rate);
    // This multiplies an amplitude, so the exponent of -0.15 per second is a fall of 3 dB a
    // second.
    holdDecay = std::pow (10.0, -0.15 / rate);
    expectedPpq = -1.0;
    envelope = hold = quietBeats = anchorPpq = 0.0;
    loud = found = false;
    maxBlock = blockCapacity;
}

// Listens without changing the audio. It notes the beat at which the music comes back after at
// least one quiet beat, rounded to half a beat.
void PhraseMover::anchor (const Block& b) noexcept
{
    if (b.n > maxBlock || b.n < 0)
        return;
    if (b.ppq < 0.0)
    {
        expectedPpq = -1.0;
        return;
    }

    const double beatsPerSample = b.bpm / 60.0 / sampleRate;
    // Small steps back and up to 4 beats ahead pass as normal playing. With 16 expected, position
    // 15.5 counts as a jump, and the quiet counted so far is dropped because it belongs to another
    // place.
    if (expectedPpq >= 0.0 && (b.ppq < expectedPpq - 0.01 || b.ppq > expectedPpq + 4.0 + (double) b.n * beatsPerSample))
    {
        // The transport jumped: the music starts again somewhere else.
        found = false;
        quietBeats = 0.0;
    }
    expectedPpq = b.ppq + (double) b.n * beatsPerSample;

    // The state in locals for the loop: the flags' stores would otherwise make the compiler
    // read the channel pointers again on every sample.
    const float* left = b.numCh >= 1 ? b.ch[0] : nullptr;
    const float* right = b.numCh >= 2 ? b.ch[1] : nullptr;
    double env = envelope, peak = hold, quiet = quietBeats, at = anchorPpq;
    bool isLoud = loud, isFound = found;
    for (int i = 0; i < b.n; ++i)
    {
        const double x = right != nullptr ? ((double) left[i] + (double) right[i]) * 0.5 : (left != nullptr ? (double) left[i] : 0.0);
        const double x2 = x * x;
        env = x2 + envCoef * (env - x2);
        const double rms = std::sqrt (fmaxInline (env, 0.0));
        peak = fmaxInline (peak * holdDecay, rms);
        // Quiet means about 30 dB below the recent peak, with a fixed floor near -55 dB so that
        // noise in a near-silent track doesn't count as music.
        const double threshold = fmaxInline (peak * 0.0316, 0.00178);

        if (rms < threshold)
        {
            quiet += beatsPerSample;
            isLoud = false;
        }
        else if (rms > 2.0 * threshold)
        {
            if (! isLoud && quiet >= 1.0)
            {
                // Doubling, rounding and halving gives the nearest half beat: 16.2 becomes 16.0
                // and 16.3 becomes 16.5.
                at = std::round (2.0 * (b.ppq + (double) i * beatsPerSample)) / 2.0;
                isFound = true;
            }
            isLoud = true;
            quiet = 0.0;
        }
    }
    envelope = env;
    hold = peak;
    quietBeats = quiet;
    anchorPpq = at;
    loud = isLoud;
    found = isFound;
}
} // namespace vt
