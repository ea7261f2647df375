/*
 * Passes stereo audio through unchanged, describes the plug-in to its host and names the user's
 * folders. The preset manager gets its folder in the constructor, and the amp and pedal folders
 * are derived from that same path, so the three stay side by side if it changes.
 */
#include "ampsim/AmpSimProcessor.h"

namespace talvik::ampsim
{

AmpSimProcessor::AmpSimProcessor()
    : products::ProductProcessor (info(), "pellaro", {}),
      presetManager (getParameterState(), userPresetDirectory())
{
}

plugins::InternalPlugin::Info AmpSimProcessor::info()
{
    plugins::InternalPlugin::Info result;
    result.name = "Pellaro";
    result.category = "Gitarre";
    result.uniqueId = 0x506c6c72; // "Pllr", the plug-in code the host knows us by
    result.instrument = false;
    result.sidechain = false;
    result.outputBuses = 1;
    result.midi = false;
    return result;
}

juce::File AmpSimProcessor::userPresetDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Halvora")
        .getChildFile ("Pellaro")
        .getChildFile ("presets");
}

juce::File AmpSimProcessor::userAmpDirectory()
{
    // Goes up one level and down again: Pellaro/presets becomes Pellaro/amps. This builds a path
    // and nothing more, so the folder may not exist yet.
    return userPresetDirectory().getParentDirectory().getChildFile ("amps");
}

juce::File AmpSimProcessor::userPedalDirectory()
{
    return userPresetDirectory().getParentDirectory().getChildFile ("pedals");
}

void AmpSimProcessor::prepareToPlay (double, int) {}

void AmpSimProcessor::releaseResources() {}

void AmpSimProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    // Input and output are both stereo, so the block already holds the input: it passes through.
    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

} // namespace talvik::ampsim
