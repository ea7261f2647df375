#include "ampsim/AmpSimProcessor.h"

namespace talvik::ampsim
{

AmpSimProcessor::AmpSimProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

bool AmpSimProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* AmpSimProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

} // namespace talvik::ampsim
