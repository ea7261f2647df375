#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

namespace talvik::test
{

// What a host sees of parameter changes: "B" gesture begin, "V" value, "E" gesture end.
class GestureLog : private juce::AudioProcessorListener
{
public:
    explicit GestureLog (juce::AudioProcessor& observed) : processor (observed) { processor.addListener (this); }
    ~GestureLog() override { processor.removeListener (this); }

    void clear() { events.clear(); }
    const std::string& describe() const { return events; }

    // Exactly one begin, at least one value, one end, in that order: a host undoes it in one step.
    bool isOneGesture() const
    {
        return events.size() >= 3 && events.front() == 'B' && events.back() == 'E'
            && events.find_first_not_of ('V', 1) == events.size() - 1;
    }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { events += 'V'; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { events += 'B'; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { events += 'E'; }

    juce::AudioProcessor& processor;
    std::string events;
};

} // namespace talvik::test
