#include "engine/stages/VolumeRider.h"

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

    inline double powerDb (double p) noexcept { return 10.0 * std::log10 (p + 1e-12); }

    inline double ballisticStep (double sampleRate, float ms) noexcept
    {
        return 1.0 - std::exp (-32.0 / (sampleRate * std::max ((double) ms, 0.1) * 0.001));
    }

} // namespace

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
    firstRide = true;

    const double dt = 32.0 / fs;
    learnFastStep = 1.0 - std::exp (-dt / 0.4);
    learnSlowStep = 1.0 - std::exp (-dt / 8.0);
    riseStep = ballisticStep (fs, riseMs);
    fallStep = ballisticStep (fs, fallMs);
    lastTotal = lastRide = 0.0;
    lastGain = 1.0;
}

void RiderState::applySettings (const RiderSettings& s) noexcept
{
    if (s.relearn)
        learnSeconds = 0.0;

    const auto& speed = kSpeeds[std::clamp ((int) s.speed, 0, 2)];
    detectorMs = speed.detectorMs;
    fallMs = speed.fallMs;
    riseMs = speed.riseMs;

    ride = s.volumeEffective ? s.ride : 0.0f;
    autoOn = s.volumeEffective && s.autoOn;
    range = s.range;

    rideTargetDb = ride <= -29.9999f ? kRideBottomDb : (double) ride;
    slowCoef = std::exp (-1.0 / (std::max ((double) detectorMs, 0.1) * 0.001 * sampleRate));
    fastCoef = std::exp (-1.0 / (0.025 * sampleRate));
    riseStep = ballisticStep (sampleRate, riseMs);
    fallStep = ballisticStep (sampleRate, fallMs);

    if (firstRide)
    {
        rideSmoothDb = rideTargetDb;
        firstRide = false;
    }
}

double RiderState::correctionDb (double d, double rangeDb) noexcept
{
    // Soft knee below 1.5 dB of deviation; the two pieces meet at +-0.75 dB.
    const double ad = std::fabs (d);
    const double g = ad < 1.5 ? d * ad / 3.0 : std::copysign (ad - 0.75, d);
    const double r = std::max (rangeDb, 0.0);
    return std::clamp (g, -r, r);
}

void RiderState::controlStep() noexcept
{
    const double fastDb = powerDb (fastPower);
    if (fastDb < -60.0)
    {
        gated = true;
        return;
    }

    const bool wasGated = gated;
    if (learnSeconds > 1.5)
    {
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

    learnedDb += (learnSeconds < 1.5 ? learnFastStep : learnSlowStep) * (level - learnedDb);
    learnSeconds += 32.0 / sampleRate;
    if (learnSeconds < 0.3)
        learnedDb = level;
    if (learnSeconds < 0.5)
        return;

    const double g = correctionDb (learnedDb - level, range);
    autoGainDb += (autoGainDb <= g ? riseStep : fallStep) * (g - autoGainDb);
}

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
        BiquadState hp = highPassState, shelf = shelfState;
        double slow = slowPower, fast = fastPower;
        double autoSmooth = autoSmoothDb, rideSmooth = rideSmoothDb;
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
                slowPower = slow;
                fastPower = fast;
                controlStep();
                slow = slowPower; // the control step may restart the slow detector
            }

            const double autoTarget = autoOn ? autoGainDb : 0.0;
            autoSmooth += smoothStep * (autoTarget - autoSmooth);
            rideSmooth += smoothStep * (rideTargetDb - rideSmooth);

            const double total = autoSmooth + rideSmooth;
            if (total != lastTotal || rideSmooth != lastRide)
            {
                double gain = std::pow (10.0, total / 20.0);
                if (rideSmooth < -30.0)
                    gain *= std::clamp ((rideSmooth + 41.0) / 11.0, 0.0, 1.0);
                if (std::fabs (total) < 0.0001 && rideSmooth >= -30.0)
                    gain = 1.0;
                lastTotal = total;
                lastRide = rideSmooth;
                lastGain = gain;
            }

            for (int k = 0; k < c; ++k)
                channels[k][i] = (float) ((double) channels[k][i] * lastGain);
        }

        highPassState = hp;
        shelfState = shelf;
        slowPower = slow;
        fastPower = fast;
        autoSmoothDb = autoSmooth;
        rideSmoothDb = rideSmooth;
        sampleCounter = (int32_t) counter;
    }

    totalDb = (float) (autoSmoothDb + rideSmoothDb);

    if (bloomCopy != nullptr && n > 0 && c > 0)
    {
        if (c >= 2)
            for (int i = 0; i < n; ++i)
                bloomCopy[i] = (channels[0][i] + channels[1][i]) * 0.5f;
        else
            std::copy (channels[0], channels[0] + n, bloomCopy);
    }
}

float RiderState::levelDb() const noexcept { return (float) powerDb (slowPower); }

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
    const double target = active ? std::clamp ((double) (rideSmoothDb / 3.0f), -4.0, 0.0) : 0.0;
    if (std::fabs (target) < 0.0001 && std::fabs (currentDb) < 0.0001)
    {
        currentDb = 0.0;
        return;
    }

    const int filtered = std::min (c, 2);
    for (int i = 0; i < n; ++i)
    {
        currentDb = target + (currentDb - target) * coef;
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
