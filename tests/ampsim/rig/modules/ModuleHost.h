#pragma once

#include "ampsim/module/Module.h"
#include "tests/ampsim/StateHost.h"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace talvik::ampsim::test
{

// A processor that owns a parameter state made of the given modules' parameters, in their
// order, and attaches the modules to it, as the rig does.
class ParameterHost : public StateHost
{
public:
    explicit ParameterHost (std::initializer_list<Module*> modules) : StateHost (layoutOf (modules))
    {
        for (auto* module : modules)
            module->attach (state);
    }

    // Sets a parameter as a host or a control would.
    void set (const juce::String& id, float value)
    {
        auto* parameter = state.getParameter (id);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Parameter ids in the order of the layout.
    juce::StringArray parameterIds()
    {
        juce::StringArray ids;
        for (auto* parameter : getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                ids.add (ranged->getParameterID());
        return ids;
    }

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout layoutOf (std::initializer_list<Module*> modules)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        for (auto* module : modules)
            module->addParameters (layout);
        return layout;
    }
};

inline std::vector<float> sine (double frequency, double sampleRate, std::size_t length, double amplitude = 1.0)
{
    std::vector<float> x (length);
    for (std::size_t i = 0; i < length; ++i)
        x[i] = static_cast<float> (
            amplitude
            * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * static_cast<double> (i) / sampleRate));
    return x;
}

} // namespace talvik::ampsim::test
