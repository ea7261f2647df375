#pragma once

#include "ampsim/rig/Tuner.h"
#include "dsp/analysis/Pitch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace talvik::ampsim
{

// The header's tuner: the note the input plays and a needle for its deviation in cents, green
// when in tune. Polls the input's tuner 20 times a second and repaints only on a visible change.
// Message thread only.
class TunerView : public juce::Component, public juce::SettableTooltipClient, private juce::Timer
{
public:
    explicit TunerView (Tuner& tuner);
    ~TunerView() override;

    static juce::String noteName (int note);
    static juce::Colour needleColour (float cents);
    // The scale inside the given bounds, and the needle's centre x on it for a deviation.
    static juce::Rectangle<float> scaleBounds (juce::Rectangle<float> bounds);
    static float needleX (juce::Rectangle<float> scale, float cents);

    const std::optional<dsp::analysis::Pitch>& getShown() const { return shown; }

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

private:
    Tuner& tuner;
    std::optional<dsp::analysis::Pitch> shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TunerView)
};

} // namespace talvik::ampsim
