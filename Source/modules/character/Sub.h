#pragma once

#include "modules/Blocks.h"

namespace vt
{
/** A sine one or two octaves below the track's pitch, which a zero-crossing period detector on
    the low-passed mono sum finds; the sine follows the track's envelope. */
class Sub
{
public:
    void prepare (double sampleRate, int maxBlock);
    void process (float* const* ch, int numCh, int n, double amount, int octaves) noexcept;

    /** The frequency the detector heard last (Hz, 0 before the first), for tests and meters. */
    double detectedHz() const noexcept { return detected; }

private:
    static constexpr double kDivisors[2] { 2.0, 4.0 };

    double sampleRate = 48000.0;
    double env = 0.0;
    double envRelease = 0.0, envAttack = 0.0;
    double prevE = 0.0;
    double detected = 0.0;
    double subHz = 0.0;
    double phase = 0.0;
    double lastOut = 0.0;
    int sinceCrossing = 0;
    bool armed = true;
    AmountSmoother amountS;
    bool inUse = false;
    Biquad lowPass;
};
} // namespace vt
