#include "engine/stages/DynamicsStages.h"

#include <algorithm>

namespace vt
{
void Smack::prepare (double sr, int)
{
    frame.prepare (sr);
    fast = slow = 0.0;
    gain = 1.0;
    fastAttack = timeCoef (0.0008, sr);
    fastRelease = timeCoef (0.03, sr);
    slowAttack = timeCoef (0.025, sr);
    slowRelease = timeCoef (0.03, sr);
    gainCoef = timeCoef (0.0015, sr);
}

void Smack::rest() noexcept
{
    fast = slow = 0.0;
    gain = 1.0;
}

void Smack::process (float* const* ch, int numCh, int n, double a) noexcept
{
    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        // Its gain is not crossfaded by the activity, so it rests from the very sample its
        // activity reaches 0, however the track is cut into sub-blocks.
        if (frame.bypassed (a))
            return rest();
        const double s = frame.next (a);
        double e = 0.0;
        for (int c = 0; c < nc; ++c)
            e = std::fmax (e, std::fabs ((double) ch[c][i]));
        fast = e + (fast - e) * (e > fast ? fastAttack : fastRelease);
        slow = e + (slow - e) * (e > slow ? slowAttack : slowRelease);
        const double d = 20.0 * std::log10 ((fast + 1e-9) / (slow + 1e-9));
        const double g = d > 0.0 ? std::fmin (1.5 * d, 9.0) : std::fmax (0.8 * d, -4.0);
        const double target = std::pow (10.0, g * s / 20.0);
        gain = target + (gain - target) * gainCoef;
        for (int c = 0; c < nc; ++c)
            ch[c][i] = toSample ((double) ch[c][i] * gain);
    }
}

//==============================================================================
void Deess::prepare (double sr, int)
{
    frame.prepare (sr);
    envS = envM = 0.0;
    gain = 1.0;
    attack = timeCoef (0.0008, sr);
    release = timeCoef (0.06, sr);
    gainStep = 1.0 - timeCoef (0.0015, sr);
    detectK = rbj::highPass (4500.0, 0.7, sr);
    // What it turns down is the sibilant band itself: a band-pass at 8 kHz, whose output is in
    // phase with the track at its centre, so the track less a share of it is a cut of that share
    // there: at the full 12 dB, at least 6 dB from about 5.8 to 11 kHz, fading to a quarter of a
    // dB at 1.3 kHz. A high-pass (as once) is turned far round in phase across the sibilant
    // band, and taking a share of it away barely changed the ess (-0.2 dB at 7 kHz).
    bandK = rbj::bandPass (std::fmin (8000.0, 0.45 * sr), 0.6, sr);
    detect.clear();
    band[0].clear();
    band[1].clear();
}

void Deess::rest() noexcept
{
    envS = envM = 0.0;
    gain = 1.0;
    detect.clear();
    band[0].clear();
    band[1].clear();
}

void Deess::process (float* const* ch, int numCh, int n, double a) noexcept
{
    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        // As smack: at rest from the very sample its activity reaches 0.
        if (frame.bypassed (a))
            return rest();
        const double s = frame.next (a);
        if (nc == 0)
            continue;
        const double m = nc > 1 ? 0.5 * ((double) ch[0][i] + (double) ch[1][i]) : (double) ch[0][i];
        const double yS = std::fabs (detect.process (detectK, m));
        const double am = std::fabs (m);
        envS = yS + (envS - yS) * (envS < yS ? attack : release);
        envM = am + (envM - am) * (envM < am ? attack : release);
        const double r = envS / (envM + 1e-9);
        const double threshold = 0.55 - 0.25 * s;
        const double reduction = envS > 0.003 && r > threshold ? std::fmin ((r - threshold) * 4.0, 1.0) * 12.0 * s : 0.0;
        gain += (std::pow (10.0, -reduction / 20.0) - gain) * gainStep;
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            ch[c][i] = toSample (x - band[c].process (bandK, x) * (1.0 - gain));
        }
    }
}

//==============================================================================
void Tame::prepare (double sr, int)
{
    frame.prepare (sr);
    meanSquare = 0.0;
    gain = 1.0;
    msStep = 1.0 - timeCoef (0.05, sr);
    releaseCoef = timeCoef (0.025, sr);
}

void Tame::process (float* const* ch, int numCh, int n, double a) noexcept
{
    if (frame.bypassed (a))
    {
        meanSquare = 0.0;
        gain = 1.0;
        return;
    }
    frame.soundAmount (a);
    const int nc = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        // The allowed peak-to-RMS ratio follows the amount as it glides (and holds while the
        // stage fades out): peaks are held at once, so a ratio that dropped at once would drop
        // the gain at once.
        const double sa = frame.glideSound();
        if (frame.soundCoefsDue())
            ratio = std::pow (10.0, (14.0 - 8.0 * sa) / 20.0);
        const double s = frame.nextSwitched (a);
        double p = 0.0, pk = 0.0;
        for (int c = 0; c < nc; ++c)
        {
            const double x = ch[c][i];
            p = std::fmax (p, x * x);
            pk = std::fmax (pk, std::fabs (x));
        }
        meanSquare += (p - meanSquare) * msStep;
        const double limit = std::sqrt (meanSquare) * ratio + 0.000001;
        const double gt = pk > limit ? limit / pk : 1.0;
        gain = gain > gt ? gt : gt + (gain - gt) * releaseCoef;
        const double applied = 1.0 + (gain - 1.0) * s;
        for (int c = 0; c < nc; ++c)
            ch[c][i] = toSample ((double) ch[c][i] * applied);
    }
}
} // namespace vt
