#pragma once

#include "products/ProductProcessor.h"

namespace talvik::test
{

// A product whose one parameter is named while it is built, so the language in force during
// construction shows in the name.
class TestProduct : public products::ProductProcessor
{
public:
    TestProduct() : products::ProductProcessor (info(), "pellaro", layout()) {}

    static plugins::InternalPlugin::Info info()
    {
        plugins::InternalPlugin::Info result;
        result.name = "Pellaro";
        result.category = "Gitarre";
        result.uniqueId = 1;
        return result;
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout result;
        result.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID ("gain", 1),
                                                                 juce::translate ("Gain"),
                                                                 juce::NormalisableRange<float> (0.0f, 10.0f), 5.0f));
        return result;
    }

    // The product's own German table.
    static std::vector<plugins::i18n::TranslationTable> tables()
    {
        return { { plugins::i18n::Language::German, "\"Gain\" = \"Verst\xc3\xa4rkung\"" } };
    }

    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

} // namespace talvik::test
