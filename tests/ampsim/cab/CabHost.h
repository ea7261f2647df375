/*
 * Lets tests run cabinets without the whole plugin: a host supplies the parameters, and free
 * functions make a test signal and push it through a cabinet. The cabinets first add their
 * parameters to the layout, the base class is built from it, and only then are they attached to
 * the finished state. After that a test changes settings by id, prepares the cabinet itself and
 * runs audio.
 */
#pragma once

#include "ampsim/amp/AmpModule.h"
#include "ampsim/cab/CabModule.h"
#include "tests/ampsim/StateHost.h"

#include <span>
#include <vector>

namespace talvik::ampsim::test
{

// A processor owning the parameters of the given cabinets and the amp's quality choice, attached
// as the rig attaches them.
class CabHost : public StateHost
{
public:
    explicit CabHost (std::initializer_list<CabModule*> cabs) : StateHost (layoutOf (cabs))
    {
        for (auto* cab : cabs)
            cab->attach (state);
    }

    // Takes the value in the parameter's own units and normalises it: 30 on a range of 0 to 60 is
    // sent as 0.5. The id must exist.
    void set (const juce::String& id, float value)
    {
        auto* parameter = state.getParameter (id);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout layoutOf (std::initializer_list<CabModule*> cabs)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (std::make_unique<juce::AudioParameterChoice> (
            juce::ParameterID { qualityParameterId(), 1 }, "Quality",
            juce::StringArray { "Eco", "Standard", "High", "Render" }, 1));
        for (auto* cab : cabs)
            cab->addParameters (layout);
        return layout;
    }
};

// Runs a mono signal through the cabinet in blocks; returns left and right.
inline std::array<std::vector<float>, 2> runCab (CabModule& cab, std::span<const float> input, int blockSize)
{
    // Processing is in place: the left channel starts as the input, the right one as silence.
    std::array<std::vector<float>, 2> out { std::vector<float> (input.size()), std::vector<float> (input.size()) };
    std::copy (input.begin(), input.end(), out[0].begin());
    for (std::size_t start = 0; start < input.size(); start += static_cast<std::size_t> (blockSize))
    {
        // The last block may be short: 4410 samples in blocks of 256 end with one of 58. A block
        // size of zero would never advance the loop.
        const auto n = std::min (static_cast<std::size_t> (blockSize), input.size() - start);
        float* channels[] = { out[0].data() + start, out[1].data() + start };
        cab.process (juce::dsp::AudioBlock<float> (channels, 2, n));
    }
    return out;
}

// The same seed gives the same samples, in the range from -1 up to but not including 1, so runs
// can be compared exactly.
inline std::vector<float> noise (std::size_t length, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> x (length);
    for (auto& v : x)
        v = random.nextFloat() * 2.0f - 1.0f;
    return x;
}

} // namespace talvik::ampsim::test
