/*
 * Records a mono mix of the input in a ring and adds up to two delayed, pitch-raised copies of it
 * to the output. For each sample, process writes the ring, reads it at both delays, passes each
 * read through its own Voice, sums the voices, filters the sum once and pans it. The smoother sets
 * the output level, while the gate sets what enters the ring. prepare must run first, and without
 * storage only the clock moves.
 */
#include "modules/delays/Parrot.h"

#include <algorithm>
#include <cmath>

namespace vt
{
namespace
{
constexpr double kFourth = 1.3348398541700344; // 2^(5/12)
constexpr double kFifth = 1.4983070768766815;  // 2^(7/12)
} // namespace

void Parrot::Voice::prepare (double rate)
{
    // The length must be a power of two, because process wraps the write index with mask. At 48
    // kHz, 1920 + 16 = 1936 becomes 2048, so mask is 2047.
    sizeZeroed (ring, (size_t) nextPowerOfTwo ((int) (0.04 * rate) + 16));
    mask = (int) ring.size() - 1;
    grain = 0.04 * rate;
    clear();
}

void Parrot::Voice::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    write = 0;
    phase = 0.0;
}

float Parrot::Voice::process (float x, double ratio) noexcept
{
    ring[(size_t) write] = x;
    // The phase moves by the gap between ratio and 1, as a fraction of a grain. For a ratio of
    // 1.3348 and a grain of 1920 it falls by about 0.000174 a sample; the floor brings a negative
    // phase back into 0..1, so -0.1 becomes 0.9.
    phase += (1.0 - ratio) / grain;
    phase -= std::floor (phase);
    const auto y = (float) grainPair (ring.data(), mask, write, grain, phase);
    write = (write + 1) & mask;
    return y;
}

double Parrot::answerDelay (double bpm, double rate) noexcept
{
    // Two beats last 120 / bpm seconds: 48000 samples at 120 bpm and 48 kHz. Tempos below 30, zero
    // included, count as 30, so the delay stays at 4 s and fits the 4.5 s ring.
    return std::min (120.0 / std::max (bpm, 30.0) * rate, 4.4 * rate);
}

void Parrot::Storage::prepare (double rate, int)
{
    input.prepare (std::max ((int) (4.5 * rate), -4) + 8);
}

void Parrot::prepare (double rate, int maxBlock)
{
    sampleRate = rate;
    smoother.prepare (rate);
    gate.prepare (rate);
    inUse = false;
    heard.prepare (rate, maxBlock);
    first.prepare (rate);
    second.prepare (rate);
    hpK = rbj::highPass (900.0, 0.707, rate);
    lpK = rbj::lowPass (5000.0, 0.707, rate);
    hpZ.clear();
    lpZ.clear();
    time = {};
    // Starts as long silent, so an unused instance takes the resting path at once.
    fade = kLongSilent;
}

void Parrot::clearOwnState() noexcept
{
    // With the gate shut, new input fades into the emptied ring instead of starting with a step.
    gate.s = 0.0;
    if (heard)
        heard->input.reset();
    first.clear();
    second.clear();
    hpZ.clear();
    lpZ.clear();
}

void Parrot::process (float* const* ch, int numCh, int n, double amount, double bpm) noexcept
{
    const NoDenormals noDenormals;
    if (! heard)
    {
        time.advance (n); // at rest, as with its ride off
        return;
    }
    if (isIdle (amount, smoother.s))
    {
        // The count stops growing near 2^29, so a long rest cannot overflow the int.
        if (fade <= (1 << 29) - 1)
            fade += std::max (n, 0);
        if (fade > (int) (5.0 * sampleRate))
        {
            time.advance (n);
            // Its last answers have sounded; what the input ring still holds must not come back
            // as an answer when it is switched on again.
            if (inUse)
            {
                inUse = false;
                clearOwnState();
            }
            return;
        }
    }
    else
    {
        fade = 0;
    }
    if (n <= 0)
        return;
    if (numCh <= 0)
    {
        // With no audio to handle, the amount and the gate still glide, so they are up to date
        // when channels return.
        for (int i = 0; i < n; ++i)
        {
            smoother.next (amount);
            gate.next (amount > 0.0);
        }
        time.advance (n);
        return;
    }

    auto& input = heard->input;
    const double c = answerDelay (bpm, sampleRate);
    // Four beats may not fit the ring, so at the slowest tempos the second answer comes early. The
    // margin leaves room for the older neighbour that answerAt reads.
    const double c2 = std::min (2.0 * c, (double) (input.size() - 4));
    // A read c samples after the write: between the values c and c + 1 samples old.
    auto answerAt = [&input] (double d) noexcept {
        // Interpolates between neighbours: d = 24000.25 takes 0.75 of a and 0.25 of b.
        const int e = (int) d;
        const double f = d - (double) e;
        const double a = input.ago (e + 1), b = input.ago (e + 2);
        return a + f * (b - a);
    };

    float* l = ch[0];
    float* r = numCh >= 2 ? ch[1] : nullptr;
    for (int i = 0; i < n; ++i)
    {
        const double s = smoother.next (amount);
        const float x = r != nullptr ? (l[i] + r[i]) * 0.5f : l[i];
        const double in = gate.next (amount > 0.0);
        input.write (in == 1.0 ? x : (float) (x * in));
        // The sine swings the pitch by 1/48 octave, a quarter of a semitone, each way.
        const double warble = std::exp2 (std::sin (kTwoPi * 6.5 * time.at (i, sampleRate)) / 48.0);

        const float voice1 = first.process ((float) answerAt (c), kFourth * warble);
        // Runs even while level2 is 0, so its ring already holds the right sound when the amount
        // passes one half.
        const float voice2 = second.process ((float) answerAt (c2), kFifth * warble);
        // Zero up to s = 0.5, then a straight rise: 0.3 at 0.75 and 0.6 at 1.
        const double level2 = 0.6 * std::clamp ((s - 0.5) * 2.0, 0.0, 1.0);
        const double y = lpZ.process (lpK, hpZ.process (hpK, (double) voice1 + level2 * (double) voice2));
        const double out = 1.6 * s * y;

        if (r != nullptr)
        {
            l[i] += (float) (0.65 * out);
            r[i] += (float) out;
        }
        else
        {
            l[i] += (float) out;
        }
    }
    inUse = true;
    time.advance (n);
}
} // namespace vt
