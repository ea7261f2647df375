/*
 * Wraps a PanelView in a plug-in editor window with a title strip above it. The view decides the
 * size: the constructor builds it, asks for its preferred size and adds the strip's height, and
 * resizing gives the view all that lies below the strip.
 */
#include "plugins/ui/PanelEditor.h"

#include "plugins/ui/ReadingOrderTraverser.h"
#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

namespace talvik::plugins::ui
{

// The title is declared before the view, so it is copied out before the description is moved into
// the view.
PanelEditor::PanelEditor (juce::AudioProcessor& editedProcessor, juce::AudioProcessorValueTreeState& state,
                          PanelDescription description)
    : juce::AudioProcessorEditor (editedProcessor), title (description.title), view (state, std::move (description))
{
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    addAndMakeVisible (view);
    // After the view is a child, so its widgets take the look when they are told of it.
    setLookAndFeel (&lookAndFeel);
    setSize (view.getPreferredWidth(), view.getPreferredHeight() + titleHeight);
}

// The base component outlives the members, so it must drop its pointer to the look before that
// member is destroyed.
PanelEditor::~PanelEditor() { setLookAndFeel (nullptr); }

void PanelEditor::resized() { view.setBounds (getLocalBounds().withTrimmedTop (titleHeight)); }

std::unique_ptr<juce::ComponentTraverser> PanelEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<ReadingOrderTraverser>();
}

void PanelEditor::paint (juce::Graphics& g)
{
    g.fillAll (theme::backgroundBase);

    // In an editor lower than the strip, the strip shrinks with it and the separator line stays on
    // its last row.
    const int stripHeight = juce::jmin (titleHeight, getHeight());
    g.setColour (theme::backgroundPanel);
    g.fillRect (0, 0, getWidth(), stripHeight);
    g.setColour (theme::borderSubtle);
    g.fillRect (0, stripHeight - 1, getWidth(), 1);

    g.setColour (theme::textPrimary);
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    RecordedText::drawFitted (g, title, 16, 0, juce::jmax (0, getWidth() - 32), stripHeight,
                              juce::Justification::centredLeft, 1);
}

} // namespace talvik::plugins::ui
