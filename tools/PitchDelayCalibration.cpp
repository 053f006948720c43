// Measures Rubber Band's delay at each transposition, for Source/modules/pitch/PitchShifterDelays.inc:
//   build/tools/pitch-delay-calibration [--seeds N] [--threads N] > Source/modules/pitch/PitchShifterDelays.inc
// For each window size it runs the shifter over noise bursts, finds where the bursts come out,
// and adds the engine's lag at its hops over the same time: the delay of the engine's newest
// output behind the input sample that completed its hop, which the delay lock holds the engine
// to. That delay is a matter of the engine's structure, not of where the lag happens to sit, so
// the measurement runs with the lock off (the time ratio stays 1 and the table in use plays no
// part); --locked measures with the lock on, as a check of the table in use. A shifted burst's
// envelope wanders with the noise in it, so each point is the mean over many signals.
#include "modules/pitch/PitchShifter.h"
#include "support/DelayProbe.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Point
{
    double delay = 0.0;  // content age of the engine's newest output, at its hops
    double rise = 0.0;   // how far the lag rises above that between hops
    double spread = 0.0; // of the single measurements (from their median deviation)
};

struct Settings
{
    bool locked = false;
    int seeds = 12;
    int threads = (int) std::max (1u, std::thread::hardware_concurrency());
};

Point measureOnce (int sr, double semitones, const Settings& s, unsigned seed)
{
    vt::PitchShifter shifter;
    shifter.configure (1, sr, 0, 1);
    shifter.setDelayLock (s.locked);
    shifter.setTransposeFactor ((float) std::pow (2.0, semitones / 12.0));
    shifter.reset();

    const long settle = s.locked ? 3 * sr : sr, span = 4 * sr, latency = shifter.latency();
    const long total = settle + span + latency + sr / 5;
    auto x = vt::test::burstNoise (sr, (double) total / sr, seed);
    std::vector<float> y (x.size(), 0.0f);

    double lagMax = 0.0, engineLagSum = 0.0;
    long lagCount = 0;
    constexpr int chunk = 16;
    for (long i = 0; i + chunk <= total; i += chunk)
    {
        const float* in = x.data() + i;
        float* out = y.data() + i;
        shifter.process (&in, &out, chunk);
        if (i >= settle && i < settle + span)
        {
            lagMax = std::max (lagMax, (double) (latency - shifter.bufferedSamples()));
            engineLagSum += shifter.engineLag();
            ++lagCount;
        }
    }
    const double found = vt::test::envelopeDelay (x, y, sr, latency, sr / 8, settle, settle + span);

    Point p;
    p.delay = found - latency + engineLagSum / lagCount;
    p.rise = lagMax - engineLagSum / lagCount;
    if (std::getenv ("VT_CALIBRATION_TRACE") != nullptr)
        std::fprintf (stderr, "%d Hz %+5.2f st seed %u: offset %8.1f  lag %8.1f  delay %8.1f  rise %5.1f\n", sr, semitones,
                      seed, found - latency, engineLagSum / lagCount, p.delay, p.rise);
    return p;
}

// The median over the signals: now and then the envelope of one matches best at a wrong lag.
Point measure (int sr, double semitones, const Settings& s)
{
    std::vector<double> delays;
    Point result;
    for (int seed = 1; seed <= s.seeds; ++seed)
    {
        const Point p = measureOnce (sr, semitones, s, (unsigned) seed);
        delays.push_back (p.delay);
        result.rise = std::max (result.rise, p.rise);
    }
    std::sort (delays.begin(), delays.end());
    const size_t n = delays.size();
    result.delay = n % 2 == 1 ? delays[n / 2] : 0.5 * (delays[n / 2 - 1] + delays[n / 2]);
    std::vector<double> deviations;
    for (double d : delays)
        deviations.push_back (std::abs (d - result.delay));
    std::sort (deviations.begin(), deviations.end());
    result.spread = 1.4826 * deviations[n / 2];
    return result;
}

// Runs job (0 .. count - 1) on every core.
template <typename Job>
void parallel (int count, int threads, Job job)
{
    std::atomic<int> next { 0 };
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w)
        workers.emplace_back ([&] {
            for (int i = next++; i < count; i = next++)
                job (i);
        });
    for (auto& t : workers)
        t.join();
}
} // namespace

int main (int argc, char** argv)
{
    Settings settings;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--locked")
            settings.locked = true;
        else if (a == "--seeds" && i + 1 < argc)
            settings.seeds = std::max (1, std::atoi (argv[++i]));
        else if (a == "--threads" && i + 1 < argc)
            settings.threads = std::max (1, std::atoi (argv[++i]));
        else
            args.push_back (a);
    }

    // With arguments: sample rate and transpositions (semitones) to measure and trace.
    if (args.size() > 1)
    {
        const int sr = std::atoi (args[0].c_str());
        std::vector<Point> points (args.size() - 1);
        parallel ((int) points.size(), settings.threads, [&] (int i) { points[(size_t) i] = measure (sr, std::atof (args[(size_t) i + 1].c_str()), settings); });
        for (size_t i = 0; i < points.size(); ++i)
            std::printf ("%s st: delay %.1f (spread %.1f) rise %.1f\n", args[i + 1].c_str(), points[i].delay, points[i].spread, points[i].rise);
        return 0;
    }

    constexpr int half = 39;
    // -19 .. -0.5 and just below 0; exactly 0; just above 0 and 0.5 .. 19; just above 12.
    auto semitonesAt = [] (int i)
    {
        if (i < half)
            return i == half - 1 ? -0.001 : -19.0 + 0.5 * i;
        if (i == half)
            return 0.0;
        if (i == 2 * half + 1)
            return 12.001;
        return i == half + 1 ? 0.001 : 0.5 * (i - half - 1);
    };
    constexpr int steps = 2 * half + 2;
    std::printf ("// Generated by tools/PitchDelayCalibration.cpp: Rubber Band's delay per transposition,\n"
                 "// -19 to +19 semitones in half steps and just above an octave up, by the engine's start\n"
                 "// pad (1280 samples per 48 kHz of window class); the latency covers the largest delay\n"
                 "// plus the lag's rise between hops, with 15 %% to spare for the delay lock's swings.\n");
    std::printf ("constexpr PitchShifterDelays kDelayTables[] = {\n");
    for (int sr : { 48000, 96000, 192000 })
    {
        std::vector<Point> points (steps);
        parallel (steps, settings.threads, [&] (int i) { points[(size_t) i] = measure (sr, semitonesAt (i), settings); });

        double need = 0.0;
        for (const auto& p : points)
            need = std::max (need, p.delay + p.rise);
        const int latency = (int) std::ceil (need * 1.15 / 64.0) * 64;
        auto list = [&] (int from)
        {
            std::printf ("{");
            for (int i = 0; i < half; ++i)
                std::printf ("%s%s%.1ff", i == 0 ? "" : ",", i % 8 == 0 ? "\n        " : " ", points[(size_t) (from + i)].delay);
            std::printf (" }");
        };
        std::printf ("    { %d, %d, %.1ff, %.1ff,\n      ", sr / 48000 * 1280, latency, points[(size_t) half].delay,
                     points[(size_t) steps - 1].delay);
        list (0);
        std::printf (",\n      ");
        list (half + 1);
        std::printf (" },\n");
        std::fflush (stdout);
    }
    std::printf ("};\n");
    return 0;
}
