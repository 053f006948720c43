#pragma once

// The drop: the predrop ride's manual trigger closes the sends and returns of the spaces when its
// amount passes 0.85 and reopens them below 0.15. A release from a fully closed drop "lands" it:
// the effective spaces are then prepared again, which drops their tails.

#include "modules/Blocks.h"

#include <algorithm>
#include <vector>

namespace vt
{
struct DropFlow
{
    bool armed = false;
    bool closed = false; // published as "dropClosed"
    bool landed = false;
    double sendGain = 1.0, returnGain = 1.0;
    std::vector<float> sendCurve, returnCurve; // one gain per sample of the current sub-block
    std::vector<float> dry[2];                 // the space's input while the curves apply
    bool curvesInUse = false;
    double closeSend = 0.0, closeReturn = 0.0, openSend = 0.0, openReturn = 0.0;

    /** Sizes the curves and the dry copies to the largest block; allocates only when that changes. */
    void prepare (double rate, int capacity)
    {
        const auto n = (size_t) std::max (capacity, 1);
        for (auto* v : { &sendCurve, &returnCurve, &dry[0], &dry[1] })
            if (v->size() != n)
                v->assign (n, 1.0f);
        std::fill (sendCurve.begin(), sendCurve.end(), 1.0f);
        std::fill (returnCurve.begin(), returnCurve.end(), 1.0f);
        armed = closed = landed = curvesInUse = false;
        sendGain = returnGain = 1.0;
        closeSend = timeCoef (0.025, rate);
        closeReturn = timeCoef (0.02, rate);
        openSend = timeCoef (0.001, rate);
        openReturn = timeCoef (0.03, rate);
    }

    /** Once per sub-block of len samples, after the repair steps. predropAmount is the predrop
        ride's effective amount, flowOn whether "predropFlow" is on. */
    void step (bool predropEffective, bool flowOn, double predropAmount, int len) noexcept
    {
        const bool wasArmed = armed;
        if (flowOn || ! predropEffective)
            armed = false;
        else if (predropAmount > 0.85)
            armed = true;
        else if (predropAmount < 0.15)
            armed = false;

        closed = armed;
        if (wasArmed && ! armed && returnGain < 0.05)
            landed = true;

        if (! armed && sendGain == 1.0 && returnGain == 1.0)
        {
            curvesInUse = false;
            return;
        }

        const int written = std::min (std::max (len, 0), (int) sendCurve.size());
        for (int i = 0; i < len; ++i)
        {
            if (armed)
            {
                sendGain *= closeSend;
                returnGain *= closeReturn;
            }
            else
            {
                sendGain += (1.0 - sendGain) * (1.0 - openSend);
                returnGain += (1.0 - returnGain) * (1.0 - openReturn);
                if (sendGain > 0.9999)
                    sendGain = 1.0;
                if (returnGain > 0.9999)
                    returnGain = 1.0;
            }
            if (i < written)
            {
                sendCurve[(size_t) i] = (float) sendGain;
                returnCurve[(size_t) i] = (float) returnGain;
            }
        }
        curvesInUse = len > 0 && len <= written;
    }

    /** Takes the landing: true once after a drop has landed. */
    bool takeLanded() noexcept
    {
        const bool was = landed;
        landed = false;
        return was;
    }

    /** Runs a space through the curves of this sub-block: what it receives is scaled by the send
        curve and what it adds by the return curve; the track itself passes untouched. */
    template <typename Module>
    void around (float* const* ch, int numCh, int n, Module&& module) noexcept
    {
        if (! curvesInUse || numCh <= 0 || n <= 0 || n > (int) sendCurve.size())
            return module (ch, numCh, n);

        const int channels = std::min (numCh, 2);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                dry[c][(size_t) i] = ch[c][i];
                ch[c][i] *= sendCurve[(size_t) i];
            }
        module (ch, numCh, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double d = dry[c][(size_t) i];
                const double wet = (double) ch[c][i] - d * (double) sendCurve[(size_t) i];
                ch[c][i] = (float) (d + wet * (double) returnCurve[(size_t) i]);
            }
    }
};
} // namespace vt
