/*
 * Five effects that mix generated or replayed sound into the caller's buffers in place, on top of
 * the dry signal. Each prepare() works out coefficients for the sample rate, sets inUse and calls
 * rest(), which does its full reset only while that flag is set; it has to run before process().
 * process() either finds the effect idle and rests it, or runs one loop per sample that listens to
 * the input, updates its state and adds the result scaled by a smoothed amount. Rainmaker and
 * Granary also write the input into a ring, idle or not, and start short grains that read it back.
 * FreshAir, Bongo and Diamonds do not record at rest and take their level or their triggers from
 * envelopes of the input.
 */
#include "modules/textures/Textures.h"

#include <algorithm>

namespace vt
{
namespace
{
// Ring lengths must be powers of two, because positions are wrapped with & (length - 1) instead of
// a division. Anything up to 1 gives 1.
int powerOfTwoAtLeast (int n) noexcept
{
    int size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

/** Channel 0, or the mean of channels 0 and 1 in single precision; silence without channels. */
float monoOf (float* const* ch, int channels, int i) noexcept
{
    if (channels <= 0)
        return 0.0f;
    return channels > 1 ? (ch[0][i] + ch[1][i]) * 0.5f : ch[0][i];
}

// Interpolates between the two samples around position. The cast cuts toward zero, so position
// must not be negative or the fraction would be too; callers add whole ring lengths to ensure
// that, and the mask takes them off again.
double readLinear (const float* ring, int mask, double position) noexcept
{
    const auto k = (int64_t) position;
    const double f = position - (double) k;
    return (double) ring[k & mask] * (1.0 - f) + (double) ring[(k + 1) & mask] * f;
}

/** The amount as the density laws take it: a negative amount counts as 0. */
double density (double amount) noexcept
{
    // Also keeps std::pow with the exponent 1.5 from seeing a negative base, which would give NaN.
    // A NaN amount fails the comparison and becomes 0 as well.
    return amount > 0.0 ? amount : 0.0;
}
} // namespace

//==============================================================================
int Rainmaker::Storage::ringLength (double rate) noexcept
{
    // At 48 kHz, 57600 samples are rounded up to 65536, so the ring holds somewhat more than the
    // time asked for.
    return powerOfTwoAtLeast ((int) (1.2 * rate));
}

void Rainmaker::Storage::prepare (double rate, int)
{
    ring.assign ((size_t) ringLength (rate), 0.0f);
}

void Rainmaker::prepare (double rate, int maxBlock)
{
    // Forgetting the counted storage makes the next process() treat the ring as fresh and count
    // its fill from 0.
    counted = nullptr;
    sampleRate = rate;
    ringLength = Storage::ringLength (rate);
    tape.prepare (rate, maxBlock);
    write = fill = 0;
    hpCoef = std::exp (-kTwoPi * 300.0 / rate);
    amount.prepare (rate);
    started = 0;
    // Set so that the rest() below does not return early and also resets the spawn clock and the
    // noise seed.
    inUse = true;
    rest();
}

// Runs on every idle block. Grains and filter state are cleared each time; the spawn clock and
// seed only on the first call after use, so the next use draws the same random sequence from its
// start.
void Rainmaker::rest() noexcept
{
    for (auto& g : grains)
        g.active = false;
    prevIn[0] = prevIn[1] = prevOut[0] = prevOut[1] = 0.0;
    if (! inUse)
        return;
    spawn = 0.0;
    noise.state = 0x9e3779b9u;
    inUse = false;
}

void Rainmaker::advance() noexcept
{
    // fill stops at the ring length, since older samples have been overwritten by then.
    fill = std::min (fill + 1, ringLength);
    write = (write + 1) & (ringLength - 1);
}

void Rainmaker::process (float* const* ch, int numCh, int n, double amt) noexcept
{
    if (! tape)
        return; // at rest, as with its ride off
    auto& ring = tape->ring;
    if (tape.get() != counted)
    {
        counted = tape.get(); // a fresh ring holds silence: its grains wait until it holds the track
        fill = 0;
    }
    const int channels = std::min (numCh, 2);
    const int mask = ringLength - 1;
    if (isIdle (amt, amount.s))
    {
        // It keeps recording, so switching it on finds the recent past.
        if (n > 0)
        {
            if (channels > 1)
            {
                const float* l = ch[0];
                const float* r = ch[1];
                write = writeRingBy (ring.data(), ringLength, write, n, [l, r] (int i) { return (l[i] + r[i]) * 0.5f; });
            }
            else if (channels == 1)
                write = writeRing (ring.data(), ringLength, write, ch[0], n);
            else
                write = writeRingBy (ring.data(), ringLength, write, n, [] (int) { return 0.0f; });
            // Added in 64 bits so that a nearly full count plus a long block cannot overflow
            // before it is capped.
            fill = (int) std::min ((int64_t) fill + n, (int64_t) ringLength);
        }
        rest();
        return;
    }

    inUse = true;
    const double e = std::pow (density (amt), 1.5);
    // Grains due per sample. At an amount of 0.25 the power is 0.125, giving 11.5 grains a second;
    // at 0, while the effect fades out, 4 a second still start.
    const double grow = (60.0 * e + 4.0) / sampleRate;
    // A grain starts at most 0.5 s back, so 0.6 s of recorded track keeps it from reading the
    // unwritten part of a fresh ring.
    const int needed = (int) (0.6 * sampleRate);
    for (int i = 0; i < n; ++i)
    {
        // Recorded before the droplets are added to ch below, so the ring holds the dry track and
        // the effect does not feed itself.
        ring[(size_t) write] = monoOf (ch, channels, i);
        const double s = amount.next (amt);

        spawn += grow;
        if (spawn >= 1.0)
        {
            // The remainder is kept so the average rate stays true. The step is taken even if no
            // grain can start: a grain that finds too little recorded or no free slot is dropped,
            // not postponed.
            spawn -= 1.0;
            const auto free = std::find_if (grains.begin(), grains.end(), [] (const Grain& g) { return ! g.active; });
            if (fill > needed && free != grains.end())
            {
                // Drawn only when a grain really starts, and in this fixed order. Adding, removing
                // or swapping a draw changes every later grain.
                const double u1 = noise.next(), u2 = noise.next(), u3 = noise.next(), u4 = noise.next(),
                             u5 = noise.next();
                auto& g = *free;
                g.length = (0.02 + 0.04 * u1) * sampleRate;
                g.rate = u2 < 0.34 ? 1.0 : u2 < 0.67 ? 1.5 : 2.0;
                // Between 130 and 500 ms behind the write point. A grain at double speed gains on
                // that point by its own length, at most 60 ms, so even the nearest one ends about
                // 70 ms behind it. The added ring length keeps the position positive.
                g.start = (double) write - (0.13 + 0.37 * u3) * sampleRate + (double) ringLength;
                // Cosine and sine of one angle keep the summed power equal wherever the droplet
                // sits: a draw of 0 is fully left, 0.5 gives about 0.707 on both sides.
                g.left = std::cos (u4 * kPi / 2.0);
                g.right = std::sin (u4 * kPi / 2.0);
                g.level = 0.35 + 0.35 * u5;
                g.age = 0.0;
                g.active = true;
                ++started;
            }
        }

        double sumL = 0.0, sumR = 0.0;
        for (auto& g : grains)
        {
            if (! g.active)
                continue;
            const double x = g.age / g.length;
            // Rises in a line over the first 8 % of the grain, then decays; the factor 1 - x
            // brings it down to zero at the end, so the grain can be switched off without a click.
            const double envelope = x < 0.08 ? x / 0.08 : (1.0 - x) * std::exp (-4.0 * (x - 0.08));
            const double c = readLinear (ring.data(), mask, g.rate * g.age + g.start) * envelope * g.level;
            sumL += c * g.left;
            sumR += c * g.right;
            g.age += 1.0;
            if (g.age >= g.length)
                g.active = false;
        }

        if (channels == 2)
        {
            const double sums[2] { sumL, sumR };
            for (int c = 0; c < 2; ++c)
            {
                // One-pole high-pass at 300 Hz on the grains alone, which leaves the dry track
                // untouched. The fade s is applied after it, so the filter's state does not depend
                // on the amount.
                prevOut[c] = hpCoef * (prevOut[c] + sums[c] - prevIn[c]);
                prevIn[c] = sums[c];
                ch[c][i] += (float) (0.9 * prevOut[c] * s);
            }
        }
        else if (channels == 1)
        {
            const double sum = (sumL + sumR) * 0.5;
            prevOut[0] = hpCoef * (prevOut[0] + sum - prevIn[0]);
            prevIn[0] = sum;
            ch[0][i] += (float) (0.9 * prevOut[0] * s);
        }
        // Comes last, because the recording and the start of a new grain above both refer to the
        // write index of the current sample.
        advance();
    }
}

//==============================================================================
int Granary::Storage::ringLength (double rate) noexcept
{
    // At 48 kHz, 144000 samples become 262144.
    return powerOfTwoAtLeast ((int) (3.0 * rate));
}

void Granary::Storage::prepare (double rate, int)
{
    for (auto& r : ring)
        r.assign ((size_t) ringLength (rate), 0.0f);
}

void Granary::prepare (double rate, int maxBlock)
{
    counted = nullptr;
    sampleRate = rate;
    ringLength = Storage::ringLength (rate);
    tape.prepare (rate, maxBlock);
    write = fill = 0;
    amount.prepare (rate);
    grainAmount.prepare (rate);
    started = 0;
    // As in Rainmaker, this lets rest() do its full reset of clock and seed.
    inUse = true;
    rest();
}

void Granary::rest() noexcept
{
    for (auto& g : grains)
        g.active = false;
    // Cleared on every idle call, so the grain density sets out from 0 again when the effect comes
    // back.
    grainAmount.s = 0.0;
    if (! inUse)
        return;
    spawn = 0.0;
    noise.state = 0xc0ffeeu;
    inUse = false;
}

// Stores one stereo sample and moves on. Both channels share write and fill, so they must be
// written together.
void Granary::record (float left, float right) noexcept
{
    auto& ring = tape->ring;
    ring[0][(size_t) write] = left;
    ring[1][(size_t) write] = right;
    fill = std::min (fill + 1, ringLength);
    write = (write + 1) & (ringLength - 1);
}

void Granary::process (float* const* ch, int numCh, int n, double amt, bool freeze) noexcept
{
    if (! tape)
        return; // at rest, as with its ride off
    auto& ring = tape->ring;
    if (tape.get() != counted)
    {
        counted = tape.get(); // a fresh ring holds silence: its grains wait until it holds the track
        fill = 0;
    }
    const int channels = std::min (numCh, 2);
    const auto left = [&] (int i) { return channels > 0 ? ch[0][i] : 0.0f; };
    // A mono track is recorded into both rings, so the grains can read both without knowing the
    // channel count.
    const auto right = [&] (int i) { return channels > 1 ? ch[1][i] : left (i); };

    if (isIdle (amt, amount.s))
    {
        if (channels > 0 && n > 0)
        {
            // The returned index is dropped here on purpose: the second ring must start at the
            // same write position, and only then does write move.
            writeRing (ring[0].data(), ringLength, write, ch[0], n);
            write = writeRing (ring[1].data(), ringLength, write, ch[channels > 1 ? 1 : 0], n);
            fill = (int) std::min ((int64_t) fill + n, (int64_t) ringLength);
        }
        else
            for (int i = 0; i < n; ++i)
                record (left (i), right (i));
        rest();
        return;
    }

    inUse = true;
    const int needed = (int) (1.6 * sampleRate);
    const int mask = ringLength - 1;
    // The grain rate and the level law that goes with it glide with the amount: taken raw, the
    // level more than doubled in one sample when the ride went off.
    double grainsFor = -1.0, rateOfGrains = 0.0, outGain = 1.0;
    for (int i = 0; i < n; ++i)
    {
        // Freezing takes hold only once enough is recorded; until then recording goes on. Frozen,
        // write and fill stand still and the grains keep drawing on the same stretch. An idle
        // block above records whatever freeze says.
        if (! (freeze && fill > needed))
            record (left (i), right (i));
        const double s = amount.next (amt);
        // grainsFor starts at -1, which no density reaches, so the first sample of a block works
        // out both values; after that they are recomputed only while the glide moves.
        if (const double g = grainAmount.next (density (amt)); g != grainsFor)
        {
            grainsFor = g;
            rateOfGrains = 30.0 * g + 8.0;
            // Grains last 0.14 s on average, so 0.14 times the rate is how many overlap, and
            // uncorrelated grains add up by the square root of that. At an amount of 1, 38 a
            // second overlap 5.32 deep and the gain is 0.43; at 0, 8 a second give 0.94.
            outGain = 1.0 / std::sqrt (std::fmax (0.14 * rateOfGrains, 1.0));
        }

        spawn += rateOfGrains / sampleRate;
        if (spawn >= 1.0)
        {
            spawn -= 1.0;
            const auto free = std::find_if (grains.begin(), grains.end(), [] (const Grain& g) { return ! g.active; });
            if (fill > needed && free != grains.end())
            {
                const double u1 = noise.next(), u2 = noise.next(), u3 = noise.next(), u4 = noise.next(),
                             u5 = noise.next();
                auto& g = *free;
                // From 80 to 200 ms. The start below is set back by length times rate, the stretch
                // of ring the grain runs through. With 0.1 s at double speed and u4 at 0 it begins
                // 0.25 s behind the write point and ends 0.05 s behind where that point stood,
                // which holds even when a freeze stops it from moving.
                g.length = (0.08 + 0.12 * u1) * sampleRate;
                const double pitch = u2 < 0.45 ? 1.0 : u2 < 0.65 ? 2.0 : u2 < 0.85 ? 0.5 : 1.4983;
                // Detunes by up to 8 cents either way, so that voices of equal pitch do not line
                // up exactly.
                g.rate = std::pow (2.0, (2.0 * u3 - 1.0) * 8.0 / 1200.0) * pitch;
                // It ends at least 50 ms behind the write point.
                g.start = 2.0 * ringLength + write - (1.2 * u4 * sampleRate + g.length * g.rate + 0.05 * sampleRate);
                // The angle keeps a tenth of the quarter circle free at both ends, so no grain
                // sits fully on one side. The factor 1.414 gives a centred grain a gain of 1 on
                // each side.
                const double angle = (0.1 + 0.8 * u5) * kPi / 2.0;
                g.left = 1.41421356 * std::cos (angle);
                g.right = 1.41421356 * std::sin (angle);
                g.age = 0.0;
                g.active = true;
                ++started;
            }
        }

        double sumL = 0.0, sumR = 0.0;
        for (auto& g : grains)
        {
            if (! g.active)
                continue;
            // Zero at both ends and 1 in the middle, so grains start and stop without a click.
            const double window = 0.5 - 0.5 * std::cos (kTwoPi * g.age / g.length);
            const double position = g.rate * g.age + g.start;
            // The grain takes the mean of both channels and gets its place in the stereo image
            // only from its own gains.
            const double value = (readLinear (ring[0].data(), mask, position)
                                  + readLinear (ring[1].data(), mask, position))
                * 0.5 * window;
            sumL += value * g.left;
            sumR += value * g.right;
            g.age += 1.0;
            if (g.age >= g.length)
                g.active = false;
        }

        sumL *= outGain;
        sumR *= outGain;
        if (channels == 2)
        {
            ch[0][i] += (float) (1.1 * sumL * s);
            ch[1][i] += (float) (1.1 * sumR * s);
        }
        else if (channels == 1)
        {
            ch[0][i] += (float) ((sumL + sumR) * 0.5 * 1.1 * s);
        }
    }
}

//==============================================================================
int FreshAir::Storage::ringLength (double rate) noexcept
{
    return powerOfTwoAtLeast ((int) (0.2 * rate));
}

void FreshAir::Storage::prepare (double rate, int)
{
    ring.assign ((size_t) ringLength (rate), 0.0f);
}

void FreshAir::prepare (double rate, int maxBlock)
{
    sampleRate = rate;
    echoes.prepare (rate, maxBlock);
    mask = (uint32_t) Storage::ringLength (rate) - 1;
    attack = timeCoef (0.05, rate);
    release = timeCoef (2.0, rate);
    // The numbers are corner frequencies in Hz. Coefficients used as they are drive the
    // high-passes; those taken from 1 are the step a low-pass makes toward its input per sample.
    c300 = lowPassCoef (300.0, rate);
    c2500 = 1.0 - lowPassCoef (2500.0, rate);
    c4000 = lowPassCoef (4000.0, rate);
    c120 = 1.0 - lowPassCoef (120.0, rate);
    c3000 = 1.0 - lowPassCoef (3000.0, rate);
    gustCoef = 1.0 - timeCoef (0.6, rate);
    // Slightly different echo times per side, 5760 and 6480 samples at 48 kHz, widen the mono
    // echo. Both must stay below the ring length.
    delays[0] = (int) (0.12 * rate);
    delays[1] = (int) (0.135 * rate);
    amount.prepare (rate);
    inUse = true;
    rest();
}

void FreshAir::rest() noexcept
{
    // This early return comes before the ring is cleared, so a long idle stretch pays for the
    // clearing once, not per block.
    if (! inUse)
        return;
    if (echoes)
        std::fill (echoes->ring.begin(), echoes->ring.end(), 0.0f);
    write = 0;
    env = 0.0;
    gust = gustTarget = 0.6;
    gustTimer = 0;
    sides[0] = sides[1] = {};
    rumble1 = rumble2 = 0.0;
    noiseL.state = 11;
    noiseR.state = 977;
    gustNoise.state = 31337;
    inUse = false;
}

void FreshAir::process (float* const* ch, int numCh, int n, double amt) noexcept
{
    if (! echoes || isIdle (amt, amount.s))
    {
        rest();
        return;
    }
    auto& ring = echoes->ring;

    inUse = true;
    const int channels = std::min (numCh, 2);
    for (int i = 0; i < n; ++i)
    {
        const double s = amount.next (amt);
        double level = 0.0;
        for (int c = 0; c < channels; ++c)
            level = std::fmax (level, std::fabs ((double) ch[c][i]));

        // The timer is 0 after a rest, so the first sample already picks a gust. The test against
        // 2 makes the interval exact: loaded with 3, it fires again three samples later. Gusts
        // last 1 to 3 s and aim between 0.3 and 1.
        if (gustTimer-- < 2)
        {
            gustTimer = (int) ((2.0 * gustNoise.next() + 1.0) * sampleRate);
            gustTarget = 0.3 + 0.7 * gustNoise.next();
        }
        gust += (gustTarget - gust) * gustCoef;

        // The rumble draws from the gust generator on every sample, so the two share one random
        // sequence. Two low-passes in a row steepen the cut above 120 Hz, and both channels get
        // the same rumble.
        const double r = gustNoise.next() - 0.5;
        rumble1 += (r - rumble1) * c120;
        rumble2 += (rumble1 - rumble2) * c120;

        // Follows the louder channel, rising within about 50 ms and falling over about 2 s. It
        // scales the whole noise bed, so the bed dies away when the track stops.
        env = level + (env - level) * (level > env ? attack : release);
        ring[write] = monoOf (ch, channels, i);

        for (int c = 0; c < channels; ++c)
        {
            auto& side = sides[c];
            // A generator per side makes breeze and hiss differ between left and right. The same
            // draw feeds both: the breeze is kept between 300 and 2500 Hz, the hiss above 4000 Hz.
            const double u = (c == 0 ? noiseL : noiseR).next() - 0.5;
            side.breezeHp = c300 * (side.breezeHp + u - side.breezePrev);
            side.breezePrev = u;
            side.breezeLp += (side.breezeHp - side.breezeLp) * c2500;
            side.hissHp = c4000 * (side.hissHp + u - side.hissPrev);
            side.hissPrev = u;
            // The unsigned subtraction may wrap below zero; the mask still lands on the right
            // sample because the ring length divides the range. With write at 100, a delay of 5760
            // and a ring of 16384 it reads index 10724. The ring takes only the dry input, so the
            // echo does not repeat.
            side.echo += ((double) ring[(write - (uint32_t) delays[c]) & mask] - side.echo) * c3000;
            const double bed = 0.9 * rumble2 + 0.16 * gust * side.breezeLp + 0.035 * side.hissHp;
            ch[c][i] = (float) (ch[c][i] + (0.07 * side.echo + env * bed) * s);
        }
        write = (write + 1) & mask;
    }
}

//==============================================================================
void Bongo::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    attack = timeCoef (0.001, rate);
    release = timeCoef (0.03, rate);
    averageCoef = timeCoef (0.15, rate);
    brightCoef = lowPassCoef (2500.0, rate);
    const rbj::Angles w (1800.0, rate);
    // Coefficients of a peaking filter: it lifts the click's noise around 1800 Hz by a squared,
    // about 2.82 times or 9 dB, with a Q of 1.2.
    const double a = 1.6788040181225603, alpha = w.sw / 2.4;
    clickFilter = rbj::normalise (1.0 + alpha * a, -2.0 * w.cw, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * w.cw,
                                  1.0 - alpha / a);
    decay[0] = timeCoef (0.12, rate);
    decay[1] = timeCoef (0.18, rate);
    clickDecay = timeCoef (0.008, rate);
    bendTime = 0.025 * rate;
    amount.prepare (rate);
    fired = 0;
    inUse = true;
    rest();
}

// Silences the drums and the trigger envelopes on every call; the rest is reset only after use.
// The hit count survives and is cleared by prepare() alone.
void Bongo::rest() noexcept
{
    for (auto& v : voices)
        v.amplitude = 0.0;
    follower = levelAverage = 0.0;
    if (! inUse)
        return;
    voices = {};
    previous = highPass = 0.0;
    brightAverage = longTerm = 0.0;
    holdOff = search = 0;
    searchPeak = 0.0;
    noise = 22222;
    inUse = false;
}

void Bongo::process (float* const* ch, int numCh, int n, double amt) noexcept
{
    if (isIdle (amt, amount.s))
    {
        rest();
        return;
    }

    const int channels = std::min (numCh, 2);
    if (! inUse)
    {
        // Out of rest it listens afresh: the track already playing is no hit. Its brightness
        // filter starts on the track, not on a step from silence, and its averages are true
        // means until they have heard as long as their time constants.
        previous = n > 0 ? monoOf (ch, channels, 0) : 0.0;
        listened = 0;
    }
    inUse = true;
    static constexpr double kBase[2] = { 320.0, 215.0 };
    // At least one sample, because the strike happens when this count reaches 0 from above; a
    // search of length 0 would never sound a drum.
    const int searchLength = std::max ((int) (0.003 * sampleRate), 1);
    const int learned = (int) (0.15 * sampleRate);
    for (int i = 0; i < n; ++i)
    {
        const double s = amount.next (amt);
        const double x = monoOf (ch, channels, i);
        const double ax = std::fabs (x);

        double toAverage = 1.0 - averageCoef, toLong = 0.002;
        if (listened < learned)
        {
            // The weights run 1, 1/2, 1/3 and so on, which is a plain mean. The first sample sets
            // the averages outright, so a track that is already loud does not tower over an
            // average still near 0. For the long averages the fixed 0.002 takes over after 500
            // samples.
            const double mean = 1.0 / (double) ++listened;
            toAverage = std::fmax (toAverage, mean);
            toLong = std::fmax (toLong, mean);
        }
        follower = ax + (follower - ax) * (follower < ax ? attack : release);
        highPass = brightCoef * (highPass + x - previous);
        previous = x;
        levelAverage += (ax - levelAverage) * toAverage;
        brightAverage += (std::fabs (highPass) - brightAverage) * toLong;
        longTerm += (ax - longTerm) * toLong;

        // Three states in order of priority: waiting after a strike, searching for the peak of a
        // new hit, or listening for one. Listening needs the fast follower above a small floor and
        // at 2.2 times the average level.
        if (holdOff >= 1)
            --holdOff;
        else if (search > 0)
        {
            searchPeak = std::fmax (searchPeak, follower);
            if (--search == 0)
            {
                // Both averages use the same weight, so their ratio measures how much of the
                // recent sound lies in the highs, whatever its loudness. Above 0.35 the higher
                // drum answers.
                auto& v = voices[brightAverage > 0.35 * longTerm ? 0 : 1];
                // The drum is struck as hard as the peak found: 0.5 gives 0.8, and from 0.625 up
                // it stays at 1. A drum that still rings is restarted.
                v.amplitude = v.click = std::fmin (1.6 * searchPeak, 1.0);
                v.phase = v.age = 0.0;
                holdOff = (int) (0.07 * sampleRate);
                ++fired;
            }
        }
        else if (follower > 0.006 && follower > 2.2 * levelAverage)
        {
            search = searchLength;
            searchPeak = follower;
        }

        double out[2] {};
        for (int k = 0; k < 2; ++k)
        {
            auto& v = voices[(size_t) k];
            // A drum that has died away is skipped and draws no noise, so the random sequence
            // advances only with sounding drums.
            if (v.amplitude < 0.00001)
                continue;
            // The pitch starts 22 % high and drops back with a time constant of 25 ms: the higher
            // drum goes from about 390 Hz to 320 Hz.
            const double bend = std::exp (-v.age / bendTime);
            noise = noise * 1664525u + 1013904223u;
            // Drops the low 9 bits and scales the remaining 23 to the range from -1 up to just
            // below 1. The generator relies on unsigned overflow wrapping around.
            const double white = (double) (noise >> 9) * (1.0 / 4194304.0) - 1.0;
            const double click = v.clickState.process (clickFilter, white);
            v.phase += (1.0 + 0.22 * bend) * kBase[k] / sampleRate;
            v.phase -= std::floor (v.phase);
            const double a = kTwoPi * v.phase;
            out[k] = ((std::sin (a) + 0.25 * std::sin (1.59 * a)) * v.amplitude + 0.35 * click * v.click) * 0.5;
            v.amplitude *= decay[k];
            v.click *= clickDecay;
            v.age += 1.0;
        }

        // The higher drum leans right and the lower one left, each at three quarters on the far
        // side.
        const double leftSum = 0.75 * out[0] + out[1], rightSum = out[0] + 0.75 * out[1];
        const double k = 0.65 * s;
        if (channels == 2)
        {
            // tanh bounds only what is added, to less than 1 either way; the dry signal passes
            // unchanged.
            ch[0][i] = (float) (ch[0][i] + std::tanh (k * leftSum));
            ch[1][i] = (float) (ch[1][i] + std::tanh (k * rightSum));
        }
        else if (channels == 1)
        {
            ch[0][i] = (float) (ch[0][i] + std::tanh (k * (leftSum + rightSum) * 0.5));
        }
    }
}

//==============================================================================
void Diamonds::prepare (double rate, int) noexcept
{
    sampleRate = rate;
    for (int k = 0; k < kResonators; ++k)
    {
        auto& r = resonators[(size_t) k];
        // Keeps every resonator below half the sample rate. At 32 kHz the ceiling is 13440 Hz,
        // which lowers only the top one.
        frequencies[(size_t) k] = std::fmin (kFrequencies[k], 0.42 * rate);
        const double w = kTwoPi * frequencies[(size_t) k] / rate;
        // Decay times shrink from 150 ms for the lowest resonator to about 60 ms for the highest.
        // They stay positive for all twelve, so the radius is below 1 and the ringing dies out;
        // more resonators or a steeper slope could break that.
        const double radius = std::exp (-1.0 / ((0.15 - 0.0082 * k) * rate));
        r.a1 = -2.0 * radius * std::cos (w);
        r.a2 = radius * radius;
        // A resonator's peak gain grows with the rate (its decay counts more samples): taken
        // back, the glitter is as loud at every rate as at 48 kHz.
        r.gain = 0.05 * std::sin (w) * (48000.0 / rate);
        // Steps of the golden ratio scatter neighbours across the stereo image: the first three
        // sit at 0.1, 0.72 and 0.34 of the way from left to right.
        const double theta = frac (0.618034 * k + 0.1) * kPi / 2.0;
        r.left = std::cos (theta);
        r.right = std::sin (theta);
    }
    hpCoef = lowPassCoef (1500.0, rate);
    fastAttack = timeCoef (0.0005, rate);
    fastRelease = timeCoef (0.02, rate);
    slowCoef = timeCoef (0.08, rate);
    amount.prepare (rate);
    inUse = true;
    rest();
}

void Diamonds::rest() noexcept
{
    // Emptied on every idle call, so no ringing is left over for the next use; loudnesses,
    // hold-off and seed wait for the first rest after use.
    for (auto& r : resonators)
        r.y1 = r.y2 = 0.0;
    previous = highPass = fast = slow = 0.0;
    if (! inUse)
        return;
    for (auto& r : resonators)
        r.loudness = 0.6;
    holdOff = 0;
    noise.state = 90210;
    inUse = false;
}

void Diamonds::process (float* const* ch, int numCh, int n, double amt) noexcept
{
    if (isIdle (amt, amount.s))
    {
        rest();
        return;
    }

    const int channels = std::min (numCh, 2);
    if (! inUse)
    {
        // Out of rest it listens afresh: the track already playing is no hit. The excitation
        // filter starts on the track, not on a step from silence, and the slow envelope is a
        // true mean until it has heard as long as its time constant.
        previous = n > 0 ? monoOf (ch, channels, 0) : 0.0;
        listened = 0;
    }
    inUse = true;
    const int learned = (int) (0.08 * sampleRate);
    for (int i = 0; i < n; ++i)
    {
        const double s = amount.next (amt);
        const double x = monoOf (ch, channels, i);

        highPass = hpCoef * (highPass + x - previous);
        previous = x;
        const double e = std::fabs (highPass);
        double toSlow = 1.0 - slowCoef;
        if (listened < learned)
            toSlow = std::fmax (toSlow, 1.0 / (double) ++listened);
        slow += (e - slow) * toSlow;
        // The share of fast that rises above 1.5 times slow decides below how much excitation
        // passes: 0.4 against 0.1 lets through 0.625 of it, a steady sound nothing. The tiny term
        // added to the divisor avoids 0 / 0 on silence.
        fast = e + (fast - e) * (fast < e ? fastAttack : fastRelease);

        // A detected hit only deals out new loudnesses, at most once per 40 ms. The excitation
        // does not wait for it, so an attack during the hold-off still rings the resonators, with
        // the loudnesses they have.
        if (holdOff > 0)
            --holdOff;
        else if (fast > 0.004 && fast > 2.0 * slow)
        {
            for (auto& r : resonators)
            {
                const double u = noise.next();
                // Draws below 0.45 leave a resonator faint, the others land between about 0.64 and
                // 1, so each hit lights up a different handful.
                r.loudness = u < 0.45 ? 0.08 : 0.35 + 0.65 * u;
            }
            holdOff = (int) (0.04 * sampleRate);
        }

        // Only the attack of a hit passes.
        const double drive = std::clamp ((fast - 1.5 * slow) / (fast + 1e-9), 0.0, 1.0) * highPass;
        double left = 0.0, right = 0.0;
        for (auto& r : resonators)
        {
            // Loudness scales what enters the resonator, not its output, so a new draw does not
            // make a tone that is still ringing jump.
            const double y = r.loudness * r.gain * drive - r.a1 * r.y1 - r.a2 * r.y2;
            r.y2 = r.y1;
            r.y1 = y;
            left += y * r.left;
            right += y * r.right;
        }

        const double k = 3.0 * s;
        if (channels == 2)
        {
            // The factor 0.5 outside tanh keeps the added glitter within half of full scale,
            // however hard the resonators ring.
            ch[0][i] = (float) (ch[0][i] + std::tanh (left * k) * 0.5);
            ch[1][i] = (float) (ch[1][i] + std::tanh (right * k) * 0.5);
        }
        else if (channels == 1)
        {
            ch[0][i] = (float) (ch[0][i] + std::tanh (k * (right + left) * 0.5) * 0.5);
        }
    }
}
} // namespace vt
