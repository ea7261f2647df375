#pragma once

#include "products/ProductPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace talvik::products
{

class ProductProcessor;

// The default editor of a product that brings none of its own: the framework's generic
// parameter editor above the product panel. Message thread only.
class ProductEditor : public juce::AudioProcessorEditor
{
public:
    explicit ProductEditor (ProductProcessor& processor);

    ProductPanel& getProductPanel() { return panel; }
    juce::GenericAudioProcessorEditor& getGenericEditor() { return genericEditor; }

    void resized() override;

private:
    // Declared in this order so the panel goes first when the editor is destroyed.
    juce::GenericAudioProcessorEditor genericEditor;
    ProductPanel panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductEditor)
};

} // namespace talvik::products
