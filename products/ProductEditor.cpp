/*
 * Stacks two child views that are both built from the same processor.
 */
#include "products/ProductEditor.h"

#include "products/ProductProcessor.h"

namespace talvik::products
{

ProductEditor::ProductEditor (ProductProcessor& product)
    : juce::AudioProcessorEditor (product), genericEditor (product), panel (product)
{
    addAndMakeVisible (genericEditor);
    addAndMakeVisible (panel);
    setSize (520, 464);
}

void ProductEditor::resized()
{
    const auto bounds = getLocalBounds();
    // The panel takes its 104 pixels first: of the initial 464 the generic editor gets 360, and in
    // a window 104 high or less it gets none.
    const int stripHeight = juce::jmin (bounds.getHeight(), 104);
    panel.setBounds (bounds.getX(), bounds.getBottom() - stripHeight, bounds.getWidth(), stripHeight);
    genericEditor.setBounds (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight() - stripHeight);
}

} // namespace talvik::products
