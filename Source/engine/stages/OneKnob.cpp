/*
 * Turns one amount into a finished effect per class, using equalisers, saturation, envelope-driven
 * gain and filters, short delays, a frequency shifter and a tuned comb. prepare derives the
 * rate-dependent constants, so it has to run before process. Each process gives runStage three
 * callables: one wipes the signal state, one recomputes the settings that follow the amount (empty
 * where there are none), and one loops over the samples in place. In that loop the frame is
 * stepped once per sample, and its result blends dry with wet; stages that need the depth inside
 * the loop read frame.held.
 */
#include "engine/stages/OneKnob.h"

namespace vt
{
namespace
{
/** The per-sample loop of a stage whose channels are processed alike: y = wet (c, x), out =
    x + (y - x) * s. */
template <typename Wet>
void eachSample (float* const* ch, int numCh, int n, double amount, StageFrame& f, Wet&& wet) noexcept
{
    // The wet callables index per-channel state that exists for two channels only. With no
    // channels the loop below still steps the frame, so the switch keeps its timing.
    numCh = std::clamp (numCh, 0, 2);
    for (int i = 0; i < n; ++i)
    {
        // Stepped outside the channel loop, so both channels get the same blend; inside it, stereo
        // would run the switch at double speed.
        const double s = f.nextSwitched (amount);
        for (int c = 0; c < numCh; ++c)
        {
            const double x = ch[c][i];
            ch[c][i] = (float) blend (x, wet (c, x), s);
        }
    }
}

// Dividing by the drive keeps the slope at 1 for small signals and puts the ceiling at 1 / drive:
// a drive of 3.5 never lets out more than about 0.286. The drive must not be 0.
double softClip (double x, double drive) noexcept
{
    return std::tanh (drive * x) / drive;
}

// One level for both channels, so a gain or sweep derived from it moves them together and the
// stereo image holds still. fmax drops a NaN operand, so a NaN sample does not get into the
// caller's envelope.
double largestAbs (float* const* ch, int numCh, int i) noexcept
{
    double e = 0.0;
    for (int c = 0; c < std::min (numCh, 2); ++c)
        e = std::fmax (e, std::fabs ((double) ch[c][i]));
    return e;
}

// The small offset floors silence at -180 dB. Without it two silent levels would subtract as
// infinities and give NaN.
double toDb (double x) noexcept
{
    return 20.0 * std::log10 (x + 1e-9);
}
} // namespace

//==============================================================================
void Taco::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
    // The count matches the k[0] and k[1] that process fills; a further section needs both
    // changed.
    eq.reset (2);
}

void Taco::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a, [&] { eq.clear(); },
        [&] (double v) {
            // At v = 1 this is +5 dB around 350 Hz, -4 dB of treble and a drive of 3.5. At v = 0
            // the filters are flat, but a drive of 1 still bends the signal, so only the blend in
            // eachSample gives back the exact dry sound.
            eq.k[0] = rbj::peaking (350.0, 0.8, rbj::gainToA (5.0 * v), rate);
            eq.k[1] = rbj::highShelf (7000.0, 0.7, rbj::gainToA (-4.0 * v), rate);
            drive = 1.0 + 2.5 * v;
        },
        [&] (float* const* ch, int numCh, int n) {
            eachSample (ch, numCh, n, a, frame, [&] (int c, double x) { return softClip (eq.process (c, x), drive); });
        });
}

//==============================================================================
void Stinger::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
    eq.reset (1);
}

void Stinger::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a, [&] { eq.clear(); },
        [&] (double v) { eq.k[0] = rbj::peaking (3500.0, 1.1, rbj::gainToA (8.0 * v), rate); },
        [&] (float* const* ch, int numCh, int n) {
            // The drive stays at 1.5 (ceiling about 0.667); the amount acts through the boost at
            // 3.5 kHz, which pushes that range harder into the clipper.
            eachSample (ch, numCh, n, a, frame, [&] (int c, double x) { return softClip (eq.process (c, x), 1.5); });
        });
}

//==============================================================================
void Expander::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
    env.setTimes (0.001, 0.06, rate);
    refDecay = std::pow (10.0, -20.0 / 20.0 / (2.0 * rate)); // the loud level sinks 20 dB in 2 s
    gainCoef = timeCoef (0.003, rate);
    clear();
}

// A reference of 0 counts as "nothing heard yet", so the stage starts at unity gain and cuts
// nothing until a sound has set the reference.
void Expander::clear() noexcept
{
    env.env = 0.0;
    ref = 0.0;
    gain = 1.0;
}

void Expander::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a, [&] { clear(); }, [] (double) {},
        [&] (float* const* ch, int numCh, int n) {
            numCh = std::clamp (numCh, 0, 2);
            // Depth enters here as well as through the switch: at held = 1 each dB below the
            // threshold costs 1.5 dB more.
            const double ratio = 1.5 * frame.held; // extra dB of cut per dB below the threshold
            for (int i = 0; i < n; ++i)
            {
                const double s = frame.nextSwitched (a);
                const double e = env.next (largestAbs (ch, numCh, i));
                // The reference jumps up with the envelope at once and sinks slowly, so it is
                // never below the envelope.
                ref = std::fmax (ref * refDecay, e);
                // The threshold rides 10 dB under the recent loud level, so the effect does not
                // depend on how loud the track is. With the reference at 0 dB and the envelope at
                // -20 dB, below is 10 and the cut 15 dB at full depth; at -30 dB the cut reaches
                // its 30 dB cap.
                const double below = (toDb (ref) - 10.0) - toDb (e);
                // Once the reference has sunk under -120 dB the cut is dropped and the gain glides
                // back to 1. From full scale that takes 12 s of silence.
                const double cutDb = ref > 1e-6 ? std::fmin (30.0, std::fmax (0.0, below) * ratio) : 0.0;
                const double target = std::pow (10.0, -cutDb / 20.0);
                // The coefficient is the share of the old gain that is kept, so a value nearer 1
                // is slower. The glide keeps the gain from stepping with the envelope.
                gain = target + (gain - target) * gainCoef;
                for (int c = 0; c < numCh; ++c)
                    ch[c][i] = (float) blend (ch[c][i], (double) ch[c][i] * gain, s);
            }
        });
}

//==============================================================================
void AceOfSpades::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
    powerCoef = timeCoef (0.25, rate);
    gainCoef = timeCoef (0.015, rate);
    pre.reset (2);
    post.reset (2);
    // pre.k[0] and both post sections are fixed and set only here, so the clear() below, which
    // also runs from process, has to wipe filter memory and leave coefficients alone.
    pre.k[0] = rbj::highPass (60.0, 0.707, rate);
    post.k[0] = rbj::lowPass (5500.0, 0.707, rate);
    post.k[1] = rbj::peaking (2500.0, 1.0, rbj::gainToA (-3.0), rate);
    clear();
}

void AceOfSpades::clear() noexcept
{
    pre.clear();
    post.clear();
    dryPower = wetPower = 0.0;
    gain = 1.0;
}

void AceOfSpades::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a, [&] { clear(); },
        [&] (double v) {
            // Only the mid boost and the drive follow the amount: +6 dB at 800 Hz and a drive of
            // 15 at v = 1.
            pre.k[1] = rbj::peaking (800.0, 0.7, rbj::gainToA (6.0 * v), rate);
            drive = 1.0 + 14.0 * v;
        },
        [&] (float* const* ch, int numCh, int n) {
            numCh = std::clamp (numCh, 0, 2);
            for (int i = 0; i < n; ++i)
            {
                const double s = frame.nextSwitched (a);
                for (int c = 0; c < numCh; ++c)
                {
                    const double x = ch[c][i];
                    const double v = drive * pre.process (c, x);
                    // The 0.3 offset makes the clipping lopsided, which adds even harmonics.
                    // Subtracting tanh (0.3), about 0.291, brings silence back to 0.
                    const double w = post.process (c, std::tanh (v + 0.3) - std::tanh (0.3));
                    // Channel 0 comes first, so the gain it updates is already in place for
                    // channel 1 in the same sample. Measuring each channel by itself would shift
                    // the stereo balance.
                    if (c == 0)
                    {
                        // The level of the dry track, from the first channel, serves both.
                        dryPower += (x * x - dryPower) * (1.0 - powerCoef);
                        wetPower += (w * w - wetPower) * (1.0 - powerCoef);
                        // The amplitude ratio that brings the driven sound back to the dry level:
                        // powers of 0.01 dry and 0.25 wet give sqrt (0.04) = 0.2. The tiny terms
                        // make the ratio 1 in silence, and the clamp holds the gain between about
                        // -18 and +6 dB.
                        const double target = std::clamp (std::sqrt ((dryPower + 1e-12) / (wetPower + 1e-12)), 0.12, 2.0);
                        gain += (target - gain) * (1.0 - gainCoef);
                    }
                    ch[c][i] = (float) blend (x, w * gain, s);
                }
            }
        });
}

//==============================================================================
void Wawayee::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
    env.setTimes (0.005, 0.12, rate);
    refDecay = std::pow (10.0, -12.0 / 20.0 / rate); // the reference sinks 12 dB a second
    posCoef = timeCoef (0.01, rate);
    clear();
}

void Wawayee::clear() noexcept
{
    env.env = 0.0;
    ref = 0.0;
    pos = 0.0;
    // Back to 0, so the first sample after a clear computes fresh filter coefficients instead of
    // using those of an earlier spell.
    counter = 0;
    svf[0].clear();
    svf[1].clear();
}

void Wawayee::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a, [&] { clear(); }, [] (double) {},
        [&] (float* const* ch, int numCh, int n) {
            numCh = std::clamp (numCh, 0, 2);
            for (int i = 0; i < n; ++i)
            {
                const double s = frame.nextSwitched (a);
                const double e = env.next (largestAbs (ch, numCh, i));
                ref = std::fmax (ref * refDecay, e);
                // 0 at 24 dB below the recent peak, 1 at the peak.
                const double target = std::clamp ((toDb (e) - toDb (ref) + 24.0) / 24.0, 0.0, 1.0);
                // Smoothed on the 0..1 scale, so the sweep glides evenly in octaves. An envelope
                // 12 dB under the peak gives a target of 0.5, which is 350 x sqrt (8), about 990
                // Hz; the full range is 350 to 2800 Hz.
                pos = target + (pos - target) * posCoef;
                // The power and the filter design are too costly for every sample. One update in
                // 16 samples is a third of a millisecond at 48 kHz, short against the 10 ms glide
                // of pos. Both channels share the result.
                if ((counter++ & 15) == 0)
                    coefs = TptSvf::Coefs::make (350.0 * std::pow (8.0, pos), 4.0, rate, 0.45);
                for (int c = 0; c < numCh; ++c)
                {
                    const double x = ch[c][i];
                    const double band = svf[c].process (coefs, x).band * coefs.k; // 0 dB at the centre
                    // At the centre the two parts add up to 1.85 times the input, about +5 dB; far
                    // from it only the quarter of dry sound is left, about -12 dB.
                    ch[c][i] = (float) blend (x, 0.25 * x + 1.6 * band, s);
                }
            }
        });
}

//==============================================================================
void PhoneBass::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
    // Run twice per channel (lowA, then lowB), which makes a 24 dB per octave slope that is 6 dB
    // down at 120 Hz. The two passes share coefficients but need separate states.
    low = rbj::lowPass (120.0, 0.707, rate);
    bandLow = rbj::highPass (100.0, 0.707, rate);
    bandHigh = rbj::lowPass (600.0, 0.707, rate);
    for (auto& f : env)
        f.setTimes (0.005, 0.1, rate);
    clear();
}

void PhoneBass::clear() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        lowA[c].clear();
        lowB[c].clear();
        bandA[c].clear();
        bandB[c].clear();
        env[c].env = 0.0;
    }
}

void PhoneBass::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a, [&] { clear(); }, [] (double) {},
        [&] (float* const* ch, int numCh, int n) {
            eachSample (ch, numCh, n, a, frame, [&] (int c, double x) {
                // The bass, normalised by its own envelope: the Chebyshev polynomials T2 and T3 turn a
                // sine of it into its second and third harmonics at the bass's own level.
                const double b = lowB[c].process (low, lowA[c].process (low, x));
                // The offset keeps the division below finite in silence.
                const double e = env[c].next (std::fabs (b)) + 1e-6;
                // At an attack the bass can outrun its envelope, and the cubic grows fast: T3 is 1
                // at u = 1 but already 9 at 1.5, so the limit bounds the burst.
                const double u = std::clamp (b / e, -1.5, 1.5);
                const double h = e * (0.6 * (2.0 * u * u - 1.0) + 0.45 * (4.0 * u * u * u - 3.0 * u));
                // T2 leaves a constant offset whenever u does not swing fully to 1, and the 100 Hz
                // high-pass removes it. The 600 Hz low-pass then trims the higher products of the
                // shaping.
                const double shaped = bandB[c].process (bandHigh, bandA[c].process (bandLow, h));
                return x + 1.4 * frame.held * shaped;
            });
        });
}

//==============================================================================
void Far::prepare (double sampleRate, int)
{
    rate = sampleRate;
    frame.prepare (rate);
    // Must stay longer than the longest tap below, 43 ms.
    ring.prepare (0.05, rate);
    gate.prepare (rate);
    eq.reset (2);
    taps[0] = 0.017 * rate;
    taps[1] = 0.029 * rate;
    taps[2] = 0.043 * rate;
}

void Far::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a,
        [&] {
            eq.clear();
            ring.clear();
            // The feed into the emptied line starts closed and ramps up, so the first reflections
            // do not begin with a step.
            gate.s = 0.0;
        },
        [&] (double v) {
            eq.k[0] = rbj::highShelf (3500.0, 0.7, rbj::gainToA (-9.0 * v), rate);
            eq.k[1] = rbj::lowShelf (200.0, 0.7, rbj::gainToA (-4.0 * v), rate);
        },
        [&] (float* const* ch, int numCh, int n) {
            numCh = std::clamp (numCh, 0, 2);
            const double h = frame.held, direct = std::pow (10.0, -3.0 * h / 20.0);
            for (int i = 0; i < n; ++i)
            {
                const double s = frame.nextSwitched (a);
                // At amount 0 the feed closes while the line goes on being read, so reflections
                // already under way finish instead of being cut off.
                const double in = gate.next (a > 0.0);
                for (int c = 0; c < numCh; ++c)
                {
                    const double x = ch[c][i];
                    const double y = eq.process (c, x);
                    ring.push (c, (float) (y * in));
                    // The reflections alternate sides, so they widen the room as well.
                    const double r = 0.22 * ring.read (c, taps[0]) + 0.16 * ring.read (1 - c, taps[1])
                        + 0.11 * ring.read (c, taps[2]);
                    ch[c][i] = (float) blend (x, direct * y + h * r, s);
                }
                if (numCh == 1)
                    ring.push (1, ring.ring[0][ring.write]);
                ring.advance();
            }
        });
}

//==============================================================================
void Lift::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
    eq.reset (3);
}

void Lift::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a, [&] { eq.clear(); },
        [&] (double v) {
            // The gains scale in dB with the amount: v = 0.5 gives -1.25, +1.5 and +2.5 dB, and v
            // = 0 makes all three sections flat.
            eq.k[0] = rbj::peaking (250.0, 0.9, rbj::gainToA (-2.5 * v), rate);
            eq.k[1] = rbj::peaking (2800.0, 0.9, rbj::gainToA (3.0 * v), rate);
            eq.k[2] = rbj::highShelf (10000.0, 0.7, rbj::gainToA (5.0 * v), rate);
        },
        [&] (float* const* ch, int numCh, int n) {
            eachSample (ch, numCh, n, a, frame, [&] (int c, double x) { return eq.process (c, x); });
        });
}

//==============================================================================
void Night::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
    msCoef = timeCoef (0.3, rate);
    gainCoef = timeCoef (0.05, rate);
    eq.reset (2);
    clear();
}

void Night::clear() noexcept
{
    eq.clear();
    ms = 0.0;
    gain = 1.0;
}

void Night::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a, [&] { clear(); },
        [&] (double v) {
            eq.k[0] = rbj::lowShelf (90.0, 0.7, rbj::gainToA (-6.0 * v), rate);
            eq.k[1] = rbj::highShelf (7000.0, 0.7, rbj::gainToA (-6.0 * v), rate);
        },
        [&] (float* const* ch, int numCh, int n) {
            numCh = std::clamp (numCh, 0, 2);
            constexpr double threshold = 0.0630957; // -24 dB
            for (int i = 0; i < n; ++i)
            {
                const double s = frame.nextSwitched (a);
                double y[2] {};
                double p = 0.0;
                for (int c = 0; c < numCh; ++c)
                {
                    // The level is measured after the equaliser, so lows that are already turned
                    // down do not cause further gain reduction. Both channels have to be filtered
                    // before the shared gain is known, hence the second loop.
                    y[c] = eq.process (c, ch[c][i]);
                    p = std::fmax (p, y[c] * y[c]);
                }
                ms += (p - ms) * (1.0 - msCoef);
                const double rms = std::sqrt (ms);
                // At full depth this is a 2:1 ratio: an rms of 0.252 (-12 dB) gives sqrt (0.25) =
                // 0.5, so 6 dB less. The comparison keeps quiet passages from being boosted and
                // avoids dividing by 0.
                const double target = rms > threshold ? std::pow (threshold / rms, 0.5 * frame.held) : 1.0;
                gain = target + (gain - target) * gainCoef;
                for (int c = 0; c < numCh; ++c)
                    ch[c][i] = (float) blend (ch[c][i], y[c] * gain, s);
            }
        });
}

//==============================================================================
void Lustrous::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
    band = rbj::highPass (4000.0, 0.707, rate);
    clean = rbj::highPass (5000.0, 0.707, rate);
    shelf.reset (1);
    for (int c = 0; c < 2; ++c)
        bandZ[c].clear(), cleanZ[c].clear();
}

void Lustrous::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a,
        [&] {
            shelf.clear();
            for (int c = 0; c < 2; ++c)
                bandZ[c].clear(), cleanZ[c].clear();
        },
        [&] (double v) { shelf.k[0] = rbj::highShelf (11000.0, 0.7, rbj::gainToA (4.0 * v), rate); },
        [&] (float* const* ch, int numCh, int n) {
            eachSample (ch, numCh, n, a, frame, [&] (int c, double x) {
                const double h = bandZ[c].process (band, x);
                // Taking h away again leaves just what the shaper adds, close to -3 h^3 for small
                // h: h = 0.1 gives about -0.003. The sheen therefore grows much faster than the
                // treble itself. The second high-pass removes difference tones that fall below the
                // band.
                const double sheen = cleanZ[c].process (clean, std::tanh (3.0 * h) / 3.0 - h);
                return shelf.process (c, x + 1.5 * frame.held * sheen);
            });
        });
}

//==============================================================================
namespace
{
// Two chains of four second-order all-passes whose outputs are 90 degrees apart over the audio
// band (with the second delayed by one sample).
constexpr double kHilbertA[4] = { 0.6923878, 0.9360654322959, 0.9882295226860, 0.9987488452737 };
constexpr double kHilbertB[4] = { 0.4021921162426, 0.8561710882420, 0.9722909545651, 0.9952884791278 };
} // namespace

// Each section computes y[n] = c (x[n] + y[n-2]) - x[n-2], so index 1 of the histories is the
// value two samples back. The two chains work only as a matched pair, and each channel needs its
// own object.
void Unimaginable::Hilbert::process (double x, double& re, double& im) noexcept
{
    double a = x, b = x;
    for (int j = 0; j < 4; ++j)
    {
        const double ca = kHilbertA[j] * kHilbertA[j], cb = kHilbertB[j] * kHilbertB[j];
        const double ya0 = ca * (a + ya[j][1]) - xa[j][1];
        // Older values move up before the new one is stored; the other way round the two-sample
        // history would be lost.
        xa[j][1] = xa[j][0], xa[j][0] = a, ya[j][1] = ya[j][0], ya[j][0] = ya0;
        a = ya0;
        const double yb0 = cb * (b + yb[j][1]) - xb[j][1];
        xb[j][1] = xb[j][0], xb[j][0] = b, yb[j][1] = yb[j][0], yb[j][0] = yb0;
        b = yb0;
    }
    re = a;
    // Hands out the second chain's previous output, then stores the new one. Without this
    // one-sample delay the two outputs would not be 90 degrees apart.
    im = delayed;
    delayed = b;
}

void Unimaginable::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
    clear();
}

void Unimaginable::clear() noexcept
{
    phase = 0.0;
    hilbert[0].clear();
    hilbert[1].clear();
}

void Unimaginable::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a, [&] { clear(); }, [] (double) {},
        [&] (float* const* ch, int numCh, int n) {
            numCh = std::clamp (numCh, 0, 2);
            const double inc = kShiftHz / rate;
            // An equal-power blend: the shifted copy is uncorrelated with the track over time.
            const double dryGain = std::cos (frame.held * kPi / 4.0), wetGain = std::sin (frame.held * kPi / 4.0);
            // The gains above follow a quarter turn at most: held = 0 gives dry only, held = 1
            // gives both at 0.707.
            for (int i = 0; i < n; ++i)
            {
                const double s = frame.nextSwitched (a);
                const double cw = std::cos (kTwoPi * phase), sw = std::sin (kTwoPi * phase);
                for (int c = 0; c < numCh; ++c)
                {
                    const double x = ch[c][i];
                    double re = 0.0, im = 0.0;
                    hilbert[c].process (x, re, im);
                    // Combining the two quadrature outputs with the carrier keeps one sideband, so
                    // each frequency moves by kShiftHz. The opposite sign on the second channel
                    // shifts it the other way, which pulls the sides apart.
                    const double shifted = c == 0 ? re * cw + im * sw : re * cw - im * sw;
                    ch[c][i] = (float) blend (x, dryGain * x + wetGain * shifted, s);
                }
                // The phase counts in cycles and is wrapped so it keeps its precision over long
                // runs; a single subtraction is enough while inc is below 1.
                phase += inc;
                if (phase >= 1.0)
                    phase -= 1.0;
            }
        });
}

//==============================================================================
void Compulanguage::prepare (double sampleRate, int)
{
    rate = sampleRate;
    frame.prepare (rate);
    // Holds one period of the pitch, with 1 ms to spare.
    ring.prepare (1.0 / kPitchHz + 0.001, rate);
    band.reset (2);
    band.k[0] = rbj::highPass (250.0, 0.707, rate);
    band.k[1] = rbj::lowPass (4500.0, 0.707, rate);
}

void Compulanguage::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a,
        [&] {
            ring.clear();
            band.clear();
        },
        [&] (double v) { feedback = 0.55 + 0.4 * v; },
        [&] (float* const* ch, int numCh, int n) {
            numCh = std::clamp (numCh, 0, 2);
            const double loop = rate / kPitchHz; // one period before this sample, which is pushed after the read
            for (int i = 0; i < n; ++i)
            {
                const double s = frame.nextSwitched (a);
                for (int c = 0; c < numCh; ++c)
                {
                    const double x = ch[c][i];
                    // The feedback runs from 0.55 to 0.95 as v goes from 0 to 1. It has to stay
                    // below 1, or the loop would grow without end.
                    const double v = x + feedback * ring.read (c, loop);
                    ring.push (c, (float) v);
                    // A comb peaks at 1 / (1 - feedback), 20 times at 0.95, so this factor brings
                    // the peaks to 1.6 at every setting. The band filter sits outside the loop and
                    // does not colour the repeats.
                    const double y = band.process (c, v * (1.0 - feedback) * 1.6);
                    ch[c][i] = (float) blend (x, y, s);
                }
                ring.advance();
            }
        });
}

//==============================================================================
void Acacia::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
    eq.reset (3);
}

void Acacia::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a, [&] { eq.clear(); },
        [&] (double v) {
            // The band closes in with the amount: 10 Hz to 18 kHz at v = 0, 130 Hz to 6 kHz at v =
            // 1. The cap on the low-pass keeps it under half the sample rate and only matters at
            // rates below 40 kHz.
            eq.k[0] = rbj::highPass (120.0 * v + 10.0, 0.707, rate);
            eq.k[1] = rbj::lowPass (std::fmin (0.45 * rate, 6000.0 * std::pow (3.0, 1.0 - v)), 0.707, rate);
            eq.k[2] = rbj::peaking (1400.0, 0.8, rbj::gainToA (3.0 * v), rate);
            drive = 1.0 + 1.5 * v;
        },
        [&] (float* const* ch, int numCh, int n) {
            // The offset is what the shaper gives for silence with this same drive and bias, so
            // subtracting it leaves exactly 0 there. Both have to be computed from the same
            // values.
            const double bias = 0.15 * frame.held, offset = std::tanh (drive * bias);
            eachSample (ch, numCh, n, a, frame, [&] (int c, double x) {
                return (std::tanh (drive * (eq.process (c, x) + bias)) - offset) / drive;
            });
        });
}

//==============================================================================
void Posse::prepare (double sampleRate, int)
{
    rate = sampleRate;
    frame.prepare (rate);
    // Must cover the longest voice delay plus its drift, 29.35 ms.
    ring.prepare (0.04, rate);
    gate.prepare (rate);
    lowCut = rbj::highPass (150.0, 0.707, rate);
    lowCutZ.clear();
    // Starting a third of a cycle apart keeps the voices from drifting in step; the clearing
    // callable in process repeats these values so that every start sounds alike.
    phases[0] = 0.0, phases[1] = 0.33, phases[2] = 0.67;
}

void Posse::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a,
        [&] {
            ring.clear();
            gate.s = 0.0;
            lowCutZ.clear();
            phases[0] = 0.0, phases[1] = 0.33, phases[2] = 0.67;
        },
        [] (double) {},
        [&] (float* const* ch, int numCh, int n) {
            numCh = std::clamp (numCh, 0, 2);
            static constexpr double kDelays[3] = { 0.013, 0.021, 0.029 };
            static constexpr double kRates[3] = { 0.31, 0.43, 0.53 };
            // Each voice's share of the left and right output: left, right, centre.
            static constexpr double kLeft[3] = { 1.0, 0.0, 0.5 }, kRight[3] = { 0.0, 1.0, 0.5 };
            for (int i = 0; i < n; ++i)
            {
                const double s = frame.nextSwitched (a);
                const double m = numCh >= 2 ? 0.5 * ((double) ch[0][i] + ch[1][i])
                    : numCh == 1            ? (double) ch[0][i]
                                            : 0.0;
                const double in = gate.next (a > 0.0);
                // Only the voices lose their lows; the dry signal they are added to keeps its own.
                ring.push (0, (float) (lowCutZ.process (lowCut, m) * in));
                double l = 0.0, r = 0.0;
                for (int v = 0; v < 3; ++v)
                {
                    // +-0.35 ms of drift at a fraction of a hertz: a few cents of pitch each.
                    const double d = (kDelays[v] + 0.00035 * std::sin (kTwoPi * phases[v])) * rate;
                    // The delay is in samples and rarely whole: at 48 kHz the first voice swings
                    // about 16.8 samples around 624.
                    const double voice = ring.read (0, d);
                    l += kLeft[v] * voice;
                    r += kRight[v] * voice;
                    phases[v] += kRates[v] / rate;
                    if (phases[v] >= 1.0)
                        phases[v] -= 1.0;
                }
                ring.advance();
                const double wet = 0.6 * frame.held;
                // In mono l + r is the sum of all three voices, so half of it keeps each of them
                // in the output.
                if (numCh >= 1)
                    ch[0][i] = (float) blend (ch[0][i], ch[0][i] + wet * (numCh >= 2 ? l : 0.5 * (l + r)), s);
                if (numCh >= 2)
                    ch[1][i] = (float) blend (ch[1][i], ch[1][i] + wet * r, s);
            }
        });
}

//==============================================================================
void DeHarsh::prepare (double sampleRate, int) noexcept
{
    rate = sampleRate;
    frame.prepare (rate);
    detect = rbj::bandPass (3500.0, 1.0, rate);
    band = rbj::bandPass (3500.0, 0.8, rate);
    // Both envelopes share their times, so their ratio reflects the balance of the sound and not a
    // difference in speed.
    envBand.setTimes (0.001, 0.05, rate);
    envAll.setTimes (0.001, 0.05, rate);
    gainCoef = timeCoef (0.002, rate);
    clear();
}

void DeHarsh::clear() noexcept
{
    detectZ.clear();
    bandZ[0].clear();
    bandZ[1].clear();
    envBand.env = envAll.env = 0.0;
    gain = 1.0;
}

void DeHarsh::process (float* const* io, int channels, int length, double a) noexcept
{
    runStage (
        frame, io, channels, length, a, [&] { clear(); }, [] (double) {},
        [&] (float* const* ch, int numCh, int n) {
            numCh = std::clamp (numCh, 0, 2);
            // A larger amount lowers the threshold from 0.3 to 0.15, so milder harshness is caught
            // too.
            const double threshold = 0.3 - 0.15 * frame.held; // the band's share of the whole above which it is harsh
            for (int i = 0; i < n; ++i)
            {
                const double s = frame.nextSwitched (a);
                const double m = numCh >= 2 ? 0.5 * ((double) ch[0][i] + ch[1][i])
                    : numCh == 1            ? (double) ch[0][i]
                                            : 0.0;
                const double eb = envBand.next (std::fabs (detectZ.process (detect, m)));
                const double ea = envAll.next (std::fabs (m));
                const double r = eb / (ea + 1e-9);
                // The cut grows by 10 dB over a ratio span of 0.25 and stops there. At full depth
                // a ratio of 0.25 is 0.1 over the threshold and gives 4 dB. The first test leaves
                // sounds whose band is under -60 dB alone.
                const double cutDb = eb > 0.001 && r > threshold ? std::fmin ((r - threshold) * 4.0, 1.0) * 10.0 : 0.0;
                const double target = std::pow (10.0, -cutDb / 20.0);
                gain = target + (gain - target) * gainCoef;
                for (int c = 0; c < numCh; ++c)
                {
                    const double x = ch[c][i];
                    // Only the band is taken down, so the rest of the spectrum stays, and at unity
                    // gain x passes unchanged. The filter runs even then, so its state is current
                    // when a cut begins.
                    ch[c][i] = (float) blend (x, x - bandZ[c].process (band, x) * (1.0 - gain), s);
                }
            }
        });
}
} // namespace vt
