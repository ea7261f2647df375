#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace talvik::tools
{

// The family's controls, each in its states, on one sheet bound to a parameter state of its own.
class ControlSheet : public juce::Component
{
public:
    ControlSheet();
    ~ControlSheet() override;

    void paint (juce::Graphics& g) override;

private:
    class Host;
    std::unique_ptr<Host> host;
    std::vector<std::unique_ptr<juce::Component>> controls;
};

} // namespace talvik::tools
