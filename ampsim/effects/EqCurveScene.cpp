/*
 * Draws a live response curve by giving the curve view a callback into the module; resized sets
 * its axes, and each timer tick has it evaluate the callback again.
 */
#include "ampsim/effects/EqCurveScene.h"

#include "ampsim/effects/GraphicEqModule.h"

namespace talvik::ampsim
{

EqCurveScene::EqCurveScene (GraphicEqModule& module)
    : eq (module), curve ([this] (float frequency) { return eq.getMagnitudeDb (frequency); })
{
    addAndMakeVisible (curve);
    startTimerHz (10);
}

// Stopped here, while the curve that a tick refreshes still exists.
EqCurveScene::~EqCurveScene() { stopTimer(); }

void EqCurveScene::resized()
{
    curve.setBounds (getLocalBounds());
    plugins::ui::FrequencyScale scale;
    scale.area = getLocalBounds().toFloat();
    scale.minHz = 20.0f;
    scale.maxHz = 20000.0f;
    scale.minDb = -rangeDb;
    scale.maxDb = rangeDb;
    curve.setScale (scale);
}

void EqCurveScene::refresh() { curve.refresh(); }

void EqCurveScene::timerCallback() { refresh(); }

} // namespace talvik::ampsim
