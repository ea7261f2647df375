#pragma once

#include "dsp/circuit/NonlinearCircuit.h"

#include <cstdint>
#include <span>
#include <vector>

namespace talvik::ampsim::test
{

// The law evaluations each sample of a circuit costs with silence at its input, over `samples`
// samples: an oscillator's edges show as the costly ones.
inline std::vector<std::uint64_t> idleSpend (dsp::circuit::NonlinearCircuit& circuit, long samples)
{
    const double zero[1] = { 0.0 };
    std::vector<std::uint64_t> spend;
    spend.reserve ((std::size_t)samples);
    for (long n = 0; n < samples; ++n)
    {
        const auto before = circuit.getIterationCount();
        (void)circuit.processSample (std::span<const double> (zero, 1));
        spend.push_back (circuit.getIterationCount() - before);
    }
    return spend;
}

} // namespace talvik::ampsim::test
