/*
 * Supplies the defaults a device inherits: bypassed audio is left in the block unchanged, with
 * zero latency to match.
 */
#include "ampsim/module/Module.h"

namespace talvik::ampsim
{

void Module::processBypassed (juce::dsp::AudioBlock<float>) {}

int Module::getLatencySamples() const { return 0; }

juce::String Module::getFaceAssetId() const { return {}; }

void Module::updateOnMessageThread() {}

void Module::setNonRealtime (bool) {}

void Module::shareCrossfadeTurn (CrossfadeTurn&) {}

} // namespace talvik::ampsim
