#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace talvik::plugins::ui
{

// A vertical bar meter polled 30 times a second: a level meter over -60..0 dB in four bands,
// or a gain-reduction meter hanging down over 0..24 dB. The source is called on the message
// thread only; what it reads from the audio side is its owner's business.
class Meter : public juce::Component, public juce::SettableTooltipClient, private juce::Timer
{
public:
    enum class Style
    {
        level,
        reduction
    };

    Meter (Style style, std::function<float()> value, juce::String caption);
    ~Meter() override;

    float getLastValueDb() const { return lastValue; }

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override;

    Style style;
    std::function<float()> value;
    juce::String caption;
    float lastValue = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Meter)
};

} // namespace talvik::plugins::ui
