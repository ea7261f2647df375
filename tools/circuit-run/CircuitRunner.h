#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace talvik::tools
{

/** The logic of the circuit-run tool: runs a signal through a prepared solver block by block, as the
    circuit pedal module does, and measures it. Shared by the tool, its tests and the benchmarks. */
class CircuitRunner
{
public:
    struct Stats
    {
        std::int64_t samples = 0;
        double meanIterations = 0.0;
        std::uint64_t maxIterations = 0;
        int unconvergedSamples = 0;
        int resets = 0;
        int retriedSamples = 0;
        int halvedSamples = 0;
        int dampedSamples = 0;
        double nanosecondsPerSample = 0.0;
    };

    static constexpr int blockSize = 512;

    /** Runs `input` (volts into input 0) through the circuit; `output` gets the output node's voltage.
        The controls are set at the start of every block. */
    static Stats run (dsp::circuit::NonlinearCircuit& circuit, std::span<const double> input,
                      std::vector<double>& output, std::span<const float> controls);

    /** The built-in test signal: a 440 Hz sine of 0.5 V for half a second, fading in and out over 10 ms. */
    static std::vector<double> testSignal (double sampleRate);

    /** The whole command line; returns the exit status (0 success, 2 bad input or usage). */
    static int main (const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};

} // namespace talvik::tools
