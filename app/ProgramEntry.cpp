#include "ampsim/AmpSimProcessor.h"

// The host calls this whenever it needs a processor: at start and when it resets to defaults.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new talvik::ampsim::AmpSimProcessor();
}
