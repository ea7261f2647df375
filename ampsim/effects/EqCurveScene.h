#pragma once

#include "plugins/ui/CurveView.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvik::ampsim
{

class GraphicEqModule;

// The graphic EQ's live response curve: a curve view over the module's getMagnitudeDb, 20 Hz to
// 20 kHz and +-15 dB, recomputed ten times a second whether or not a knob moved.
//
// Threads: message thread. The module outlives every panel, so the reference stays valid.
class EqCurveScene : public juce::Component, private juce::Timer
{
public:
    explicit EqCurveScene (GraphicEqModule& module);
    ~EqCurveScene() override;

    void resized() override;
    // What the timer does: evaluates the curve again and repaints.
    void refresh();

    static constexpr float rangeDb = 15.0f;

private:
    void timerCallback() override;

    GraphicEqModule& eq;
    plugins::ui::CurveView curve;
};

} // namespace talvik::ampsim
