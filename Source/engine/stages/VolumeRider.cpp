/*
 * Rides a track's level: a filtered mono sum feeds a slow and a fast power detector, and every
 * 32nd sample controlStep turns them into an automatic gain that pulls the level towards a learned
 * one. That gain and the fader's ride glide separately in dB, are added, and multiply the samples
 * in place. prepare comes first, then applySettings, which sets targets and detector coefficients,
 * then process for each block. The detectors hear the input before the gain, so the rider never
 * reacts to itself. BackDark is a separate high shelf that dulls the track as the ride goes down.
 */
#include "engine/stages/VolumeRider.h"

#include "modules/analysis/Lanes.h"

#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
    struct Speed
    {
        float detectorMs, fallMs, riseMs;
    };

    // Slow, Medium, Fast.
    constexpr Speed kSpeeds[3] { { 600.0f, 450.0f, 900.0f }, { 280.0f, 200.0f, 450.0f }, { 120.0f, 90.0f, 220.0f } };

    // The fader's bottom ("-inf dB") glides to this and fades out on the way.
    constexpr double kRideBottomDb = -42.0;

    // The offset keeps silence finite: a power of 0 reads -120 dB.
    inline double powerDb (double p) noexcept { return 10.0 * std::log10 (p + 1e-12); }

    // The share of the remaining way a glide covers in one control step, for a time constant in
    // ms. At 48 kHz and 450 ms it is 1 - exp (-32 / 21600), about 0.0015. The floor of 0.1 ms
    // avoids a division by zero.
    inline double ballisticStep (double sampleRate, float ms) noexcept
    {
        return 1.0 - std::exp (-32.0 / (sampleRate * std::max ((double) ms, 0.1) * 0.001));
    }

} // namespace

// Forgets all that was heard, as at a fresh start. The ride goes straight to its target, since the
// fader is a setting and not something heard. The gate starts closed, so the first sound above it
// restarts the slow detector from the fast one.
void RiderState::startListening() noexcept
{
    highPassState.clear();
    shelfState.clear();
    slowPower = fastPower = 1e-9;
    learnedDb = -20.0;
    learnSeconds = 0.0;
    autoGainDb = autoSmoothDb = 0.0;
    rideSmoothDb = rideTargetDb;
    gated = true;
}

void RiderState::prepare (double fs) noexcept
{
    sampleRate = fs;
    weightHighPass = rbj::highPass (120.0, 0.707, fs);
    weightShelf = rbj::highShelf (1800.0, 0.7071067811865476, 1.2589254117941673, fs); // +4 dB, slope 1
    smoothCoef = std::exp (-1.0 / (0.012 * fs));
    startListening();
    // Lets the next applySettings put the ride at its target at once, so the track does not fade
    // in from an old fader position.
    firstRide = true;

    const double dt = 32.0 / fs;
    learnFastStep = 1.0 - std::exp (-dt / 0.4);
    learnSlowStep = 1.0 - std::exp (-dt / 8.0);
    riseStep = ballisticStep (fs, riseMs);
    fallStep = ballisticStep (fs, fallMs);
    // These three belong together: 0 dB in total and a gain of 1. applyGain relies on lastGain
    // matching the other two.
    lastTotal = lastRide = 0.0;
    lastGain = 1.0;
}

void RiderState::applySettings (const RiderSettings& s) noexcept
{
    // Learning restarts, but learnedDb and the present gain stay until the control steps replace
    // them. The flag must be set for a single call, as every call with it set starts the learning
    // over.
    if (s.relearn)
        learnSeconds = 0.0;

    const auto& speed = kSpeeds[std::clamp ((int) s.speed, 0, 2)];
    detectorMs = speed.detectorMs;
    fallMs = speed.fallMs;
    riseMs = speed.riseMs;

    ride = s.volumeEffective ? s.ride : 0.0f;
    autoOn = s.volumeEffective && s.autoOn;
    range = s.range;

    // A fader at its bottom aims below the -41 dB where applyGain reaches silence, so the glide
    // gets there in finite time.
    rideTargetDb = ride <= -29.9999f ? kRideBottomDb : (double) ride;
    // The coefficients follow the speed and the rate alone: made again only when they change.
    if (! (coefsFor.rate == sampleRate && coefsFor.detectorMs == detectorMs && coefsFor.riseMs == riseMs
           && coefsFor.fallMs == fallMs))
    {
        coefsFor = { sampleRate, detectorMs, riseMs, fallMs };
        slowCoef = std::exp (-1.0 / (std::max ((double) detectorMs, 0.1) * 0.001 * sampleRate));
        fastCoef = std::exp (-1.0 / (0.025 * sampleRate));
        riseStep = ballisticStep (sampleRate, riseMs);
        fallStep = ballisticStep (sampleRate, fallMs);
    }

    if (firstRide)
    {
        rideSmoothDb = rideTargetDb;
        firstRide = false;
    }
}

// Turns the distance d from the learned level into a gain in dB, limited to the range either way.
// A distance of 1 dB gives only 0.33, and 6 dB gives 5.25, or 3 if the range is 3. Both pieces
// also have slope 1 where they meet, so the correction has no kink there.
double RiderState::correctionDb (double d, double rangeDb) noexcept
{
    // Soft knee below 1.5 dB of deviation; the two pieces meet at +-0.75 dB.
    const double ad = std::fabs (d);
    const double g = ad < 1.5 ? d * ad / 3.0 : std::copysign (ad - 0.75, d);
    const double r = std::max (rangeDb, 0.0);
    return std::clamp (g, -r, r);
}

// Decides whether the track is playing, learns its usual level and moves autoGainDb. The returns
// for a closed gate come before the learning, so pauses neither lower the learned level nor count
// as learning time, and the gain holds through them.
void RiderState::controlStep() noexcept
{
    const double fastDb = powerDb (fastPower);
    dbOf[0] = fastPower;
    dbValue[0] = fastDb;
    dbKnown[0] = true;
    // This fixed threshold holds from the start, while the one relative to the learned level waits
    // for 1.5 seconds of learning.
    if (fastDb < -60.0)
    {
        gated = true;
        return;
    }

    const bool wasGated = gated;
    if (learnSeconds > 1.5)
    {
        // With a learned level of -20 dB the gate closes once the fast level drops below -38 dB.
        gated = learnedDb - 18.0 > fastDb;
        if (gated)
            return;
    }
    else
    {
        gated = false;
    }

    double level;
    if (wasGated)
    {
        // The gate has just opened: start from the fast detector instead of the stale slow one.
        slowPower = fastPower;
        level = fastDb;
    }
    else
    {
        level = powerDb (slowPower);
    }
    dbOf[1] = slowPower;
    dbValue[1] = level;
    dbKnown[1] = true;

    // The learned level equals the measured one for the first 0.3 seconds, follows with a time
    // constant of 0.4 seconds until 1.5, and then with 8 seconds, so a loud chorus hardly shifts
    // it. No correction is made before 0.5 seconds.
    learnedDb += (learnSeconds < 1.5 ? learnFastStep : learnSlowStep) * (level - learnedDb);
    learnSeconds += 32.0 / sampleRate;
    if (learnSeconds < 0.3)
        learnedDb = level;
    if (learnSeconds < 0.5)
        return;

    const double g = correctionDb (learnedDb - level, range);
    // A track louder than learned needs a lower gain and takes fallStep, the quicker of the two at
    // each speed. With -20 dB learned and -14 dB measured, g is -5.25 dB if the range allows it.
    autoGainDb += (autoGainDb <= g ? riseStep : fallStep) * (g - autoGainDb);
}

// Checks every value that carries over from sample to sample, because one non-finite number in a
// filter or a detector would feed itself for ever.
bool RiderState::isSound() const noexcept
{
    const double values[] { slowPower, fastPower, learnedDb, autoGainDb, autoSmoothDb, rideSmoothDb,
                            highPassState.s1, highPassState.s2, shelfState.s1, shelfState.s2 };
    for (double v : values)
        if (! std::isfinite (v))
            return false;
    return true;
}

void RiderState::process (float* const* channels, int c, int n, float* bloomCopy) noexcept
{
    // A stage before the rider may have let a non-finite sample through; the detectors must not
    // keep it, or the track would stay silent after the guard long after the input is sound.
    if (! isSound())
        startListening();

    if (n > 0)
    {
        if (settledForms)
            processInSteps (channels, c, n);
        else
            processPlain (channels, c, n);
    }

    totalDb = (float) (autoSmoothDb + rideSmoothDb);

    // The copy is taken after the gain, so it follows the ride; two channels are averaged, and
    // with no channels it is left untouched.
    if (bloomCopy != nullptr && n > 0 && c > 0)
    {
        if (c >= 2)
            for (int i = 0; i < n; ++i)
                bloomCopy[i] = (channels[0][i] + channels[1][i]) * 0.5f;
        else
            std::copy (channels[0], channels[0] + n, bloomCopy);
    }
}

void RiderState::processPlain (float* const* channels, int c, int n) noexcept
{
    BiquadState hp = highPassState, shelf = shelfState;
    double slow = slowPower, fast = fastPower;
    double autoSmooth = autoSmoothDb, rideSmooth = rideSmoothDb;
    // Counting unsigned makes the wrap well defined, and since 2^32 is a multiple of 32 the
    // control steps keep their spacing across it.
    auto counter = (uint32_t) sampleCounter;
    const double slowStep = 1.0 - slowCoef, fastStep = 1.0 - fastCoef, smoothStep = 1.0 - smoothCoef;
    const double norm = 1.0 / (double) std::max (1, c);

    for (int i = 0; i < n; ++i)
    {
        double x = 0.0;
        for (int k = 0; k < c; ++k)
            x += (double) channels[k][i];
        x *= norm;

        const double y = shelf.process (weightShelf, hp.process (weightHighPass, x));
        slow += slowStep * (y * y - slow);
        fast += fastStep * (y * y - fast);

        if ((++counter & 31u) == 0)
        {
            // controlStep works on the members, so the local detector values must be handed over
            // first.
            slowPower = slow;
            fastPower = fast;
            controlStep();
            slow = slowPower; // the control step may restart the slow detector
        }

        // The gain target is read after the control step, so a new one counts from this very
        // sample. With autoOn off the target is 0 dB and the automatic gain glides out.
        glide (channels, c, i, autoOn ? autoGainDb : 0.0, smoothStep, autoSmooth, rideSmooth);
    }

    highPassState = hp;
    shelfState = shelf;
    slowPower = slow;
    fastPower = fast;
    autoSmoothDb = autoSmooth;
    rideSmoothDb = rideSmooth;
    sampleCounter = (int32_t) counter;
}

void RiderState::glide (float* const* channels, int c, int i, double autoTarget, double smoothStep, double& autoSmooth,
                        double& rideSmooth) noexcept
{
    autoSmooth += smoothStep * (autoTarget - autoSmooth);
    rideSmooth += smoothStep * (rideTargetDb - rideSmooth);
    applyGain (autoSmooth, rideSmooth);
    for (int k = 0; k < c; ++k)
        channels[k][i] = (float) ((double) channels[k][i] * lastGain);
}

void RiderState::applyGain (double autoSmooth, double rideSmooth) noexcept
{
    const double total = autoSmooth + rideSmooth;
    // The power is worked out only when something moved. The ride is compared too, because the
    // same total with a lower ride may need the fade below.
    if (total != lastTotal || rideSmooth != lastRide)
    {
        double gain = std::pow (10.0, total / 20.0);
        // The extra fade runs from 1 at -30 dB through 0.5 at -35.5 dB to exactly 0 at -41 dB.
        if (rideSmooth < -30.0)
            gain *= std::clamp ((rideSmooth + 41.0) / 11.0, 0.0, 1.0);
        // A total this close to 0 dB becomes exactly 1, which lets gains leave the samples alone.
        // A ride below -30 dB is excluded, or an automatic gain cancelling it would undo the fade.
        if (std::fabs (total) < 0.0001 && rideSmooth >= -30.0)
            gain = 1.0;
        lastTotal = total;
        lastRide = rideSmooth;
        lastGain = gain;
    }
}

void RiderState::processInSteps (float* const* channels, int c, int n) noexcept
{
    // plainProcess's work, cut at its control steps (every 32nd sample): the detectors run over
    // the samples up to and including the next control step, then the gains of those samples,
    // the control step itself falling before the gain of the sample it falls on. The gains do
    // not feed the detectors, and each sample is read before its gain is applied, so the order
    // of the operations each value sees is plainProcess's.
    const double slowStep = 1.0 - slowCoef, fastStep = 1.0 - fastCoef, smoothStep = 1.0 - smoothCoef;
    const double norm = 1.0 / (double) std::max (1, c);
    const float* l = c >= 1 ? channels[0] : nullptr;
    const float* r = c >= 2 ? channels[1] : nullptr;

    for (int start = 0; start < n;)
    {
        const auto counter = (uint32_t) sampleCounter;
        // Each run ends at the next multiple of 32 or at the block's end. With the counter at 40
        // and 100 samples, the runs are 24, 32, 32 and 12 long, and the last has no control step.
        const int len = std::min (n - start, 32 - (int) (counter & 31u));
        const bool control = (((counter + (uint32_t) len) & 31u) == 0);

        double h1 = highPassState.s1, h2 = highPassState.s2, e1 = shelfState.s1, e2 = shelfState.s2;
        double slow = slowPower, fast = fastPower;
        const BiquadCoefs a = weightHighPass, b = weightShelf;
        // Both filters are written out on local copies of their states, the high-pass first and
        // the shelf on its output. The way of reading a sample is passed in, so one loop serves
        // every channel count.
        const auto detect = [&] (auto&& sampleAt)
        {
            for (int i = start; i < start + len; ++i)
            {
                const double x = sampleAt (i) * norm;
                const double u = a.b0 * x + h1;
                h1 = a.b1 * x - a.a1 * u + h2;
                h2 = a.b2 * x - a.a2 * u;
                const double y = b.b0 * u + e1;
                e1 = b.b1 * u - b.a1 * y + e2;
                e2 = b.b2 * u - b.a2 * y;

                slow += slowStep * (y * y - slow);
                fast += fastStep * (y * y - fast);
            }
        };
        // The sum over the channels from 0, as the plain form adds them.
        if (c == 2)
            detect ([l, r] (int i) { return (0.0 + (double) l[i]) + (double) r[i]; });
        else if (c == 1)
            detect ([l] (int i) { return 0.0 + (double) l[i]; });
        else
            detect ([channels, c] (int i) {
                double x = 0.0;
                for (int k = 0; k < c; ++k)
                    x += (double) channels[k][i];
                return x;
            });
        highPassState = { h1, h2 };
        shelfState = { e1, e2 };
        slowPower = slow;
        fastPower = fast;
        sampleCounter = (int32_t) (counter + (uint32_t) len);

        // The last sample of a run with a control step is held back, as its gain needs the new
        // target. In a run of one sample this leaves 0, which gains ignores.
        const int before = control ? len - 1 : len;
        gains (channels, c, start, before, smoothStep);
        if (control)
        {
            controlStep();
            gains (channels, c, start + before, 1, smoothStep);
        }
        start += len;
    }
}

void RiderState::gains (float* const* channels, int c, int start, int len, double smoothStep) noexcept
{
    if (len <= 0)
        return;

    // One target serves the whole run, because autoGainDb changes only in controlStep, which is
    // called between runs.
    const double autoTarget = autoOn ? autoGainDb : 0.0;
    double autoSmooth = autoSmoothDb, rideSmooth = rideSmoothDb;

    // Both glides where one more step leaves them bit for bit (at their targets, or stuck a
    // step short, as a glide ends) stay there, and so does the gain made from them: only the
    // samples are multiplied, and by 1 not at all.
    const bool settled = sameBits (autoSmooth, autoSmooth + smoothStep * (autoTarget - autoSmooth))
                      && sameBits (rideSmooth, rideSmooth + smoothStep * (rideTargetDb - rideSmooth))
                      && ! (autoSmooth + rideSmooth != lastTotal || rideSmooth != lastRide);
    if (settled)
    {
        if (lastGain != 1.0)
            for (int k = 0; k < c; ++k)
                scale (channels[k] + start, len, lastGain);
        return;
    }

    for (int i = start; i < start + len; ++i)
        glide (channels, c, i, autoTarget, smoothStep, autoSmooth, rideSmooth);
    autoSmoothDb = autoSmooth;
    rideSmoothDb = rideSmooth;
}

void RiderState::scale (float* x, int n, double gain) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    // Two samples at a time are multiplied in double, as the loop below does one by one. That loop
    // takes the odd sample left over, or all of them where SSE2 is missing.
    const __m128d g = _mm_set1_pd (gain);
    for (; i + 2 <= n; i += 2)
    {
        lanes::storeTwo (x, i, _mm_mul_pd (lanes::twoAt (x, i), g));
    }
#endif
    for (; i < n; ++i)
        x[i] = (float) ((double) x[i] * gain);
}

float RiderState::levelDb() const noexcept
{
    // Reuses a logarithm from the last control step if slowPower still has the very bits it was
    // made from. An outdated entry does not match, so the result equals a fresh calculation.
    for (int k = 0; k < 2; ++k)
        if (dbKnown[k] && sameBits (slowPower, dbOf[k]))
            return (float) dbValue[k];
    return (float) powerDb (slowPower);
}

//==============================================================================
void BackDark::prepare (double fs) noexcept
{
    sampleRate = fs;
    coef = std::exp (-1.0 / (0.06 * fs));
    currentDb = 0.0;
    countdown = 0;
    for (auto& s : shelf)
        s.clear();
}

void BackDark::process (float* const* channels, int c, int n, float rideSmoothDb, bool active) noexcept
{
    // A third of the ride, never a boost: a ride of -6 dB gives -2 dB, and from -12 dB down it
    // stays at -4 dB.
    const double target = active ? std::clamp ((double) (rideSmoothDb / 3.0f), -4.0, 0.0) : 0.0;
    // Both must be near zero: while currentDb is still gliding back, the shelf has to keep
    // running.
    if (std::fabs (target) < 0.0001 && std::fabs (currentDb) < 0.0001)
    {
        currentDb = 0.0;
        return;
    }

    const int filtered = std::min (c, 2);
    for (int i = 0; i < n; ++i)
    {
        currentDb = target + (currentDb - target) * coef;
        // The shelf is remade when the countdown is at 0 and kept for the 32 samples that count it
        // down again, which saves a power and a filter design on each of them.
        if (countdown == 0)
        {
            const auto k = rbj::highShelf (5000.0, 0.707, std::pow (10.0, currentDb / 40.0), sampleRate);
            shelf[0].k = shelf[1].k = k;
            countdown = 32;
        }
        else
        {
            --countdown;
        }

        for (int ch = 0; ch < filtered; ++ch)
            channels[ch][i] = (float) shelf[ch].process ((double) channels[ch][i]);
    }
}
} // namespace vt
