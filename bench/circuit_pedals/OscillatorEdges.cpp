// An optical pedal's lamp oscillator (or a phaser's sweep oscillator, read at its output) by itself, as the engine
// parts it from the signal, at a given rate: its period and duty from the lamp current's crossings of the middle of
// its swing, each crossing's time, and what
// the solver spent on the samples around them (Newton iterations, samples solved again). Run at the engine's
// lamp rate and at 16 times it, with and without following the fold first, to see which lands its edges nearer
// the finer step.
//
// oscillator_edges RECORD-ID RATE SECONDS KNOB FOLDS(0|1) [CONTROL-PROBE-NODE]

#include "ampsim/pedals/CircuitPedal.h"
#include "ampsim/pedals/CircuitPedalModule.h"
#include "ampsim/pedals/LampSplit.h"
#include "ampsim/pedals/LfoSplit.h"
#include "dsp/circuit/NonlinearCircuit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

using namespace talvik::ampsim;

int main (int argc, char** argv)
{
    if (argc < 6)
    {
        std::fprintf (stderr, "usage: oscillator_edges RECORD-ID RATE SECONDS KNOB FOLDS(0|1)\n");
        return 2;
    }
    const std::string id = argv[1];
    const double rate = std::atof (argv[2]), seconds = std::atof (argv[3]);
    const float knob = (float)std::atof (argv[4]);
    const bool folds = std::atoi (argv[5]) != 0;

    const CircuitPedal* record = nullptr;
    std::vector<CircuitPedal> all;
    for (const auto& setup : CircuitPedalModule::familySetups())
    {
        CircuitPedalModule module (setup(), 0);
        for (const auto& model : module.getModels())
            all.push_back (model);
    }
    for (const auto& r : all)
        if (r.id.toStdString() == id)
            record = &r;
    if (record == nullptr)
        return 2;
    // A record with a control circuit of its own (a chorus's or a flanger's oscillator): that circuit, read at its
    // probe node (argument 6).
    const auto split = LampSplit::of (record->withGuitar());
    const bool control = argc > 6 && record->control.has_value();
    // A phaser's sweep oscillator, read at its output (the first link node).
    const auto sweep = split || control ? std::nullopt : LfoSplit::of (record->withGuitar());
    if (! split && ! control && ! sweep)
        return 2;

    talvik::dsp::circuit::NonlinearCircuit lamp;
    const float controls[6] = { knob, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f };
    if (control)
    {
        auto topology = record->control->topology;
        topology.probe = std::atoi (argv[6]);
        lamp.prepare (rate, topology, controls);
    }
    else if (sweep)
        lamp.prepare (rate, sweep->slow, controls);
    else
        lamp.prepare (rate, split->lamp, controls);
    lamp.setFoldsFirst (folds);
    lamp.reset();
    const long length = (long)(seconds * rate);
    std::vector<double> light ((size_t)length);
    std::vector<long> iterations ((size_t)length);
    std::vector<int> retried ((size_t)length);
    const double zero[1] = { 0.0 };
    for (long n = 0; n < length; ++n)
    {
        const auto before = lamp.getIterationCount();
        const int retriedBefore = lamp.getRetriedSamples();
        const double output = lamp.processSample (std::span<const double> (zero, 1));
        light[(size_t)n] = control ? lamp.getProbe() : sweep ? output : lamp.getLampCurrent (split->lampOfCell[0]);
        iterations[(size_t)n] = (long)(lamp.getIterationCount() - before);
        retried[(size_t)n] = lamp.getRetriedSamples() - retriedBefore;
    }
    // PELLARO_EDGES_DUMP=FILE writes the waveform as doubles, to tell a change that keeps it bit for bit.
    if (const char* dump = std::getenv ("PELLARO_EDGES_DUMP"))
        std::ofstream (dump, std::ios::binary)
            .write (reinterpret_cast<const char*> (light.data()), (std::streamsize)(light.size() * sizeof (double)));
    const auto [lo, hi] = std::minmax_element (light.begin() + length / 4, light.end());
    const double middle = 0.5 * (*lo + *hi);
    std::vector<double> rises, falls;
    for (long n = length / 4; n + 1 < length; ++n)
    {
        const double a = light[(size_t)n], b = light[(size_t)n + 1];
        const double t = ((double)n + (middle - a) / (b - a)) / rate;
        if (a < middle && b >= middle)
            rises.push_back (t);
        else if (a >= middle && b < middle)
            falls.push_back (t);
    }
    long total = 0, worst = 0;
    int retries = 0;
    for (long n = 0; n < length; ++n)
    {
        total += iterations[(size_t)n];
        worst = std::max (worst, iterations[(size_t)n]);
        retries += retried[(size_t)n];
    }
    std::printf (
        "%s rate %.0f knob %.2f folds %d: swing %.4g..%.4g A, iterations %.3f a sample, worst %ld, retried %d, "
        "unconverged %d\n",
        id.c_str(), rate, (double)knob, folds ? 1 : 0, *lo, *hi, (double)total / (double)length, worst, retries,
        lamp.getUnconvergedSamples());
    if (rises.size() >= 2)
    {
        const double period = (rises.back() - rises.front()) / (double)(rises.size() - 1);
        double high = 0.0;
        int counted = 0;
        for (size_t k = 0; k + 1 < rises.size(); ++k)
            for (double f : falls)
                if (f > rises[k] && f < rises[k + 1])
                {
                    high += (f - rises[k]) / (rises[k + 1] - rises[k]);
                    ++counted;
                    break;
                }
        std::printf ("  hz %.6f duty %.5f over %zu periods\n", 1.0 / period, counted > 0 ? high / counted : 0.0,
                     rises.size() - 1);
    }
    std::printf ("  rises");
    for (double t : rises)
        std::printf (" %.7f", t);
    std::printf ("\n  falls");
    for (double t : falls)
        std::printf (" %.7f", t);
    std::printf ("\n");
    // The samples that cost most: where the edges are.
    for (long n = 0; n < length; ++n)
        if (iterations[(size_t)n] > 40)
            std::printf ("  sample %ld (t %.6f): %ld iterations, retried %d\n", n, (double)n / rate,
                         iterations[(size_t)n], retried[(size_t)n]);
    return 0;
}
