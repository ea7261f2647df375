/*
 * Wires one effect module to parameters of its own and runs it on plain vectors, with noise and
 * impulse signals to feed it. Construction attaches the parameters and then prepares the module. A
 * test then turns knobs with set and sends audio through run or runMono; the module lives on
 * between runs, so echoes of one can sound in the next.
 */
#pragma once

#include "ampsim/module/Module.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"

#include <memory>
#include <random>
#include <vector>

namespace talvik::ampsim::test
{

// One effect module attached to a parameter state of its own, run on plain sample vectors.
template <typename ModuleType>
struct EffectHost
{
    explicit EffectHost (int instance = 0, double rate = 48000.0, int blockSize = 128)
        : module (std::make_unique<ModuleType> (instance)),
          host { module.get() },
          sampleRate (rate),
          maximumBlock (blockSize)
    {
        // A knob set after this may glide to its new value; a test that wants a jump prepares
        // again.
        module->prepare (sampleRate, maximumBlock);
    }

    void set (const char* name, float value) { host.set (module->getInfo().id + "." + name, value); }

    // Runs `left` (and `right`, when given) through the module in blocks of the prepared size.
    void run (std::vector<float>& left, std::vector<float>* right = nullptr)
    {
        for (size_t start = 0; start < left.size(); start += (size_t)maximumBlock)
        {
            // The last block takes the remainder: 12000 samples at 128 are 93 full blocks and one
            // of 96.
            const auto length = std::min ((size_t)maximumBlock, left.size() - start);
            // Processing overwrites the vectors. Only the size of left is looked at, so right must
            // be at least as long.
            float* channels[] = { left.data() + start, right != nullptr ? right->data() + start : nullptr };
            module->process (juce::dsp::AudioBlock<float> (channels, right != nullptr ? 2 : 1, length));
        }
    }

    std::vector<float> runMono (std::vector<float> signal)
    {
        run (signal);
        return signal;
    }

    // Declared before host, which is built from this pointer and destroyed first.
    std::unique_ptr<ModuleType> module;
    ParameterHost host;
    double sampleRate;
    int maximumBlock;
};

inline std::vector<float> noise (size_t length, unsigned seed = 1, float amplitude = 0.5f)
{
    // A fixed seed repeats the same signal, so two runs can be compared sample by sample.
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-amplitude, amplitude);
    std::vector<float> x (length);
    for (auto& sample : x)
        sample = distribution (generator);
    return x;
}

inline std::vector<float> impulse (size_t length)
{
    std::vector<float> x (length, 0.0f);
    // Needs a length of at least 1.
    x[0] = 1.0f;
    return x;
}

} // namespace talvik::ampsim::test
