/*
 * Builds circuit pedal modules on a parameter state shared with the quality choice, and plays mono
 * sample spans through them. A rig first collects the parameters of the quality module and of each
 * pedal in one layout, then creates the state from that layout, and then attaches the pedals to
 * it. Values set by id reach the pedals through that state. The rig does not prepare its pedals,
 * so the caller does that before playing. The fixture functions supply a small pedal family and
 * one-element records.
 */
#pragma once

#include "ampsim/amp/AmpModule.h"
#include "ampsim/pedals/CircuitPedalModule.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <vector>

namespace talvik::ampsim::test
{

// The rig's amp quality parameter alone, which every circuit pedal reads.
class QualityParameter : public Module
{
public:
    QualityParameter() { info.id = "quality"; }
    const ModuleInfo& getInfo() const override { return info; }
    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override
    {
        // The last argument is the index of the default choice, so a new rig starts at Standard
        // (1).
        layout.add (std::make_unique<juce::AudioParameterChoice> (
            juce::ParameterID { qualityParameterId(), 1 }, "Quality",
            juce::StringArray { "Eco", "Standard", "High", "Render" }, 1));
    }
    void attach (juce::AudioProcessorValueTreeState&) override {}
    void prepare (double, int) override {}
    void reset() override {}
    void process (juce::dsp::AudioBlock<float>) override {}
    plugins::ui::PanelDescription describe() override { return {}; }

private:
    ModuleInfo info;
};

// Circuit pedal modules attached to one parameter state with the amp quality.
struct PedalRig
{
    explicit PedalRig (std::vector<std::unique_ptr<CircuitPedalModule>> modules) : pedals (std::move (modules))
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        quality.addParameters (layout);
        for (auto& pedal : pedals)
            pedal->addParameters (layout);
        // The layout is moved into the state here, so each parameter must have been added before
        // this line, and attaching has to wait until the state exists.
        host = std::make_unique<StateHost> (std::move (layout));
        for (auto& pedal : pedals)
            pedal->attach (host->state);
    }

    explicit PedalRig (std::unique_ptr<CircuitPedalModule> module)
        : PedalRig (
              [&]
              {
                  // An initializer list would copy its elements, which a unique_ptr forbids, so
                  // the one-element list is built by push_back inside a lambda that runs before
                  // the delegated constructor.
                  std::vector<std::unique_ptr<CircuitPedalModule>> list;
                  list.push_back (std::move (module));
                  return list;
              }())
    {
    }

    CircuitPedalModule& pedal (std::size_t i = 0) { return *pedals[i]; }

    // As a host or a control would.
    void set (const juce::String& id, float value)
    {
        auto* parameter = host->state.getParameter (id);
        // A failed ASSERT leaves just this function, which must therefore return void; the calling
        // test goes on.
        ASSERT_NE (parameter, nullptr) << id;
        // The host side works with 0 to 1, so the plain value is converted by the parameter's own
        // range: quality 2 of the choices 0 to 3 is sent as 2/3.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    // The raw value itself, also outside the parameter's range.
    void setRaw (const juce::String& id, float value) { host->state.getRawParameterValue (id)->store (value); }

    QualityParameter quality;
    std::vector<std::unique_ptr<CircuitPedalModule>> pedals;
    std::unique_ptr<StateHost> host;
};

inline void play (Module& module, std::span<float> samples)
{
    // The block only points at the caller's samples, so the output replaces the input in the span.
    float* channels[] = { samples.data() };
    module.process (juce::dsp::AudioBlock<float> (channels, 1, samples.size()));
}

inline void playBypassed (Module& module, std::span<float> samples)
{
    float* channels[] = { samples.data() };
    module.processBypassed (juce::dsp::AudioBlock<float> (channels, 1, samples.size()));
}

// A family of the given records, playing at the base rate at 48 kHz in real time.
inline CircuitPedalModule::Setup fixtureSetup (int rateFactor = 1, std::size_t controls = 2)
{
    CircuitPedalModule::Setup setup;
    setup.id = "fixture";
    setup.name = "Fixture";
    setup.description = "Test family";
    setup.family = "fixture";
    setup.rateFactor = rateFactor;
    // Two controls get the ids c0 and c1, each with 5 as its third field.
    for (std::size_t j = 0; j < controls; ++j)
        setup.controls.push_back (
            { "c" + juce::String (static_cast<int> (j)), "C" + juce::String (static_cast<int> (j)), 5.0f });
    return setup;
}

// One element between node a and ground.
inline CircuitPedal fixtureRecord (const juce::String& id, dsp::circuit::NonlinearCircuit::ElementKind kind,
                                   double value)
{
    CircuitPedal record;
    record.id = id;
    record.name = id;
    record.family = "fixture";
    record.face = "pedal-face/" + id;
    dsp::circuit::NonlinearCircuit::Element element;
    element.kind = kind;
    element.a = 1;
    element.b = 0;
    element.value = value;
    record.topology.elements.push_back (element);
    // Keeps the labels parallel to the elements: one empty entry for the one element.
    record.partLabels.push_back ({});
    return record;
}

} // namespace talvik::ampsim::test
