#pragma once

// The spaces and delays behind one test-only interface, so one table of cases runs over all of
// them, and the signals and measurements their tests share.

#include "modules/delays/Echo.h"
#include "modules/delays/Parrot.h"
#include "modules/delays/Slapper.h"
#include "modules/spaces/Longhouse.h"
#include "modules/spaces/Moon.h"
#include "modules/spaces/Smoke.h"
#include "modules/spaces/Spring.h"
#include "modules/spaces/Warehouse.h"
#include "modules/spaces/Wet.h"
#include "modules/spaces/Wonderland.h"

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vt::test
{
struct SpaceUnderTest
{
    virtual ~SpaceUnderTest() = default;
    virtual void prepare (double rate, int maxBlock) = 0;
    virtual void process (float* const* ch, int numCh, int n, double amount) = 0;
};

template <typename M, typename Call>
struct SpaceAdapter final : SpaceUnderTest
{
    template <typename... Args>
    SpaceAdapter (Call c, Args... args) : module (args...), call (c)
    {}

    void prepare (double rate, int maxBlock) override { module.prepare (rate, maxBlock); }
    void process (float* const* ch, int numCh, int n, double amount) override { call (module, ch, numCh, n, amount); }

    M module;
    Call call;
};

template <typename M, typename... Args, typename Call>
std::unique_ptr<SpaceUnderTest> adapt (Call c, Args... args)
{
    return std::make_unique<SpaceAdapter<M, Call>> (c, args...);
}

struct SpaceCase
{
    std::string key;
    std::function<std::unique_ptr<SpaceUnderTest>()> make;
    bool monoIsAverage = true; // a mono block adds the average of the stereo outputs
};

inline std::vector<SpaceCase> allSpaces()
{
    auto plain = [] (auto& m, float* const* ch, int nc, int n, double a) { m.process (ch, nc, n, a); };
    std::vector<SpaceCase> cases {
        { "wet", [=] { return adapt<Wet> (plain); } },
        { "wonderland", [=] { return adapt<Wonderland> (plain); } },
        { "longhouse", [=] { return adapt<Longhouse> (plain); } },
        { "warehouse", [=] { return adapt<Warehouse> (plain); } },
        { "moon", [=] { return adapt<Moon> (plain); } },
        { "smoke", [=] { return adapt<Smoke> (plain); } },
        { "spring", [=] { return adapt<Spring> (plain); } },
        { "slap",
          [] {
              return adapt<Slapper> (
                  [] (Slapper& m, float* const* ch, int nc, int n, double a) { m.process (ch, nc, n, a, 1); });
          },
          false },
        { "parrot",
          [] {
              return adapt<Parrot> (
                  [] (Parrot& m, float* const* ch, int nc, int n, double a) { m.process (ch, nc, n, a, 120.0); });
          },
          false },
    };
    const char* echoes[] { "tapeecho", "stereodelay", "pandelay", "pingpong", "dub",
                           "polite",   "revecho",     "analog",   "rhythm" };
    for (int mode = 0; mode < Echo::numModes; ++mode)
        cases.push_back ({ echoes[mode], [mode] {
                              return adapt<Echo> ([] (Echo& m, float* const* ch, int nc, int n,
                                                      double a) { m.process (ch, nc, n, a, 0.5, 120.0); },
                                                  mode);
                          } });
    return cases;
}

/** Two channels of audio with a view the modules take. */
struct SpaceTrack
{
    std::vector<float> l, r;

    explicit SpaceTrack (size_t n = 0) : l (n, 0.0f), r (n, 0.0f) {}

    size_t size() const { return l.size(); }

    static SpaceTrack noise (size_t n, float peak, unsigned seed)
    {
        SpaceTrack s (n);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> d (-peak, peak);
        for (size_t i = 0; i < n; ++i)
        {
            s.l[i] = d (rng);
            s.r[i] = d (rng);
        }
        return s;
    }
};

/** Runs a module over a stretch of audio in blocks, in place, with one amount. numCh 1 runs the
    left channel alone and hands the module no second pointer. */
inline void run (SpaceUnderTest& m, SpaceTrack& s, size_t from, size_t to, double amount, int numCh = 2, int block = 256)
{
    for (size_t i = from; i < to; i += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, to - i);
        float* ch[2] { s.l.data() + i, numCh >= 2 ? s.r.data() + i : nullptr };
        m.process (ch, numCh, n, amount);
    }
}

inline double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return to > from ? std::sqrt (sum / (double) (to - from)) : 0.0;
}

/** The first index from `from` on whose magnitude exceeds the threshold, or -1. */
inline long firstAbove (const std::vector<float>& x, double threshold, size_t from = 0)
{
    for (size_t i = from; i < x.size(); ++i)
        if (std::fabs (x[i]) > threshold)
            return (long) i;
    return -1;
}

/** The magnitude of x at f Hz over [from, to) (a single-bin DFT). */
inline double toneLevel (const std::vector<float>& x, size_t from, size_t to, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        const double ph = 2.0 * 3.14159265358979323846 * hz * (double) (i - from) / rate;
        re += x[i] * std::cos (ph);
        im -= x[i] * std::sin (ph);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) (to - from);
}

/** The time in seconds a decaying signal takes to fall by 60 dB, fitted over its -5 to -35 dB
    stretch of a 10 ms energy envelope (T30, as rooms are measured). -1 when it never falls that far. */
inline double rt60 (const std::vector<float>& x, size_t start, double rate)
{
    const auto w = (size_t) (0.01 * rate);
    std::vector<double> db;
    for (size_t i = start; i + w <= x.size(); i += w)
        db.push_back (10.0 * std::log10 (std::max (rms (x, i, i + w) * rms (x, i, i + w), 1e-30)));
    if (db.empty())
        return -1.0;
    const double top = db.front();
    long a = -1, b = -1;
    for (size_t k = 0; k < db.size(); ++k)
    {
        if (a < 0 && db[k] <= top - 5.0)
            a = (long) k;
        if (a >= 0 && db[k] <= top - 35.0)
        {
            b = (long) k;
            break;
        }
    }
    if (a < 0 || b < 0)
        return -1.0;
    return 2.0 * (double) (b - a) * (double) w / rate;
}
} // namespace vt::test
