#include "plugins/ui/PanelEditor.h"

namespace talvik::plugins::ui
{

PanelEditor::PanelEditor (juce::AudioProcessor& editedProcessor, juce::AudioProcessorValueTreeState& state,
                          PanelDescription description)
    : juce::AudioProcessorEditor (editedProcessor), title (description.title), view (state, std::move (description))
{
    addAndMakeVisible (view);
    setSize (view.getPreferredWidth(), view.getPreferredHeight() + titleHeight);
}

void PanelEditor::resized() { view.setBounds (getLocalBounds().withTrimmedTop (titleHeight)); }

void PanelEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1a1b1e));

    const int stripHeight = juce::jmin (titleHeight, getHeight());
    g.setColour (juce::Colour (0xff222327));
    g.fillRect (0, 0, getWidth(), stripHeight);
    g.setColour (juce::Colour (0xff2e2f34));
    g.fillRect (0, stripHeight - 1, getWidth(), 1);

    g.setColour (juce::Colour (0xffe8e8ea));
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.drawFittedText (title, 16, 0, juce::jmax (0, getWidth() - 32), stripHeight, juce::Justification::centredLeft, 1);
}

} // namespace talvik::plugins::ui
