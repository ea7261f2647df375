/*
 * Draws a titled frame and works out the space left inside it for the owner's controls. Resizing
 * builds the background and border paths that painting fills, with the title on top in a strip 22
 * high.
 */
#include "plugins/ui/ModulePanel.h"

#include "plugins/ui/RecordedText.h"
#include "plugins/ui/Theme.h"

namespace talvik::plugins::ui
{

ModulePanel::ModulePanel (juce::String panelTitle) : title (std::move (panelTitle)) {}

juce::Rectangle<int> ModulePanel::getContentArea() const
{
    const auto b = getLocalBounds();
    // The strip of 22 plus 4 above and 4 below the content take 30 of the height: a panel of 200 x
    // 100 gives 184 x 70 at (8, 26). PanelView adds the same amounts when it sizes sections, so
    // change them together.
    return { b.getX() + 8, b.getY() + 26, juce::jmax (0, b.getWidth() - 16),
             juce::jmax (0, juce::jmax (0, b.getHeight() - 22) - 8) };
}

void ModulePanel::resized()
{
    const auto b = getLocalBounds().toFloat();
    const juce::Rectangle<float> area (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                                       juce::jmax (0.0f, b.getHeight() - 1.0f));
    frame.clear();
    frame.addRoundedRectangle (area, 4.0f);
    border.clear();
    juce::PathStrokeType (1.0f).createStrokedPath (border, frame);
}

void ModulePanel::paint (juce::Graphics& g)
{
    g.setColour (theme::backgroundPanel);
    g.fillPath (frame);
    g.setColour (theme::borderSubtle);
    g.fillPath (border);

    g.setColour (theme::textSecondary);
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    RecordedText::drawFitted (g, title, 8, 0, juce::jmax (0, getWidth() - 16), juce::jmin (22, getHeight()),
                              juce::Justification::centredLeft, 1);
}

} // namespace talvik::plugins::ui
