#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace vt
{
/** The resampler in front of the pitch shifter's stretcher: one or two channels, a step (input
    samples per output sample) that may glide on every output, windowed-sinc interpolation.

    Its kernel is a Kaiser-windowed sinc of 64 taps at unit stretch (cut-off at 97.5 % of the
    lower rate's Nyquist frequency, 90 dB stop band), widened by the step where the output rate is
    the lower one, so that nothing above the new Nyquist frequency folds back. The kernels come
    from tables shared by every instance in the process, one per stretch band 12 % apart, with
    256 phases interpolated linearly; a step between two bands blends their outputs, so the
    response moves smoothly with the step.

    The output at input position t (counted from the reset) is computed once the input reaches
    t + reach(): every output is the input at its own position, with no delay of its own, only
    that wait. prepare() allocates; everything else is render-thread safe. */
class ShiftResampler
{
public:
    /** Stretch bands grow by this factor. */
    static constexpr double kBandRatio = 1.12;

    /** Sizes the history for steps from minStep to maxStep and writes of up to maxWrite samples
        between reads. Allocates (and builds the shared kernels on first use); not the render
        thread. */
    void prepare (int numChannels, double minStep, double maxStep, int maxWrite);

    /** Forgets the input: the history is silence, the next output sits at input position 0. The
        step stays. */
    void reset() noexcept;

    /** Input samples beyond its position an output needs. */
    int reach() const noexcept { return reachSamples; }

    /** Appends n input samples per channel (n up to maxWrite since the last reads). */
    void write (const float* const* input, int n) noexcept;

    /** Sets the step to glide to, reached after `glideOutputs` more outputs (0: at once). */
    void glideTo (double step, int glideOutputs) noexcept;

    /** Writes up to maxOut outputs per channel, as many as the input written so far allows, and
        gives their count; with `positions`, also the input position of each. */
    int read (float* const* output, int maxOut, double* positions = nullptr) noexcept;

    /** The input position of the next output, and of the output `ahead` outputs after it at the
        current step and glide. */
    double nextPosition() const noexcept { return (double) base + frac; }
    double positionAfter (int ahead) const noexcept;

    /** Input samples written since the reset. */
    std::int64_t written() const noexcept { return writtenCount; }

    double step() const noexcept { return currentStep; }

    /** At a whole step (no shift, the rate divided or not) the outputs drift onto the multiples
        of the step, within a second, by at most half a cent: there the sound is the input, to the
        sample. True once they are there. */
    bool onWholePositions() const noexcept { return onGrid && wholeStep && glideLeft == 0; }
    int numChannels() const noexcept { return channels; }

    /** Whether resamplers prepared from now on use eight lanes at once where the processor has
        them (the default) or four: both make the same samples. Gives what is in use. */
    static bool useWideLanes (bool on) noexcept;

    struct Band;
    using BandDots = void (*) (const float*, const float*, float, const float* const*, int, float*) noexcept;

private:
    void selectBand() noexcept;

    int channels = 1;
    int reachSamples = 0;
    std::uint32_t mask = 0;
    std::vector<float> history[2]; // mirrored rings: every window is contiguous
    std::int64_t writtenCount = 0;
    std::int64_t base = 0; // the next output's position: base + frac
    double frac = 0.0;
    double currentStep = 1.0, targetStep = 1.0, stepIncrement = 0.0;
    int glideLeft = 0;
    bool wholeStep = true;
    bool onGrid = true;
    double minStretch = 1.0, maxStretch = 1.0;

    // The bands the stretch lies between, and the weight of the upper one.
    const std::vector<Band>* bands = nullptr;
    BandDots dots = nullptr;
    int band = 0;
    double bandWeight = 0.0;
};
} // namespace vt
