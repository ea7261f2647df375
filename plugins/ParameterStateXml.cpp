#include "plugins/ParameterStateXml.h"

#include <cmath>
#include <limits>

namespace talvik::plugins
{

juce::ValueTree parameterStateFromXml (const juce::XmlElement& element, juce::AudioProcessorValueTreeState& state)
{
    // The parameter state's own names for a parameter entry and its two properties.
    static const juce::Identifier entryType ("PARAM");
    static const juce::Identifier idKey ("id");
    static const juce::Identifier valueKey ("value");

    juce::ValueTree tree (state.state.getType());
    tree.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (element), nullptr);

    for (auto* candidate : state.processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (candidate);
        if (parameter == nullptr || state.getParameter (parameter->getParameterID()) != parameter)
            continue;

        auto entry = tree.getChildWithProperty (idKey, parameter->getParameterID());
        // A magnitude beyond float's range would become infinite, or undefined, on the way to the
        // parameter's float: it counts as no value, like NaN.
        if (entry.hasProperty (valueKey)
            && std::abs (static_cast<double> (entry[valueKey]))
                <= static_cast<double> (std::numeric_limits<float>::max()))
            continue;

        if (! entry.isValid())
        {
            entry = juce::ValueTree (entryType);
            entry.setProperty (idKey, parameter->getParameterID(), nullptr);
            tree.appendChild (entry, nullptr);
        }
        entry.setProperty (valueKey, parameter->convertFrom0to1 (parameter->getValue()), nullptr);
    }
    return tree;
}

} // namespace talvik::plugins
