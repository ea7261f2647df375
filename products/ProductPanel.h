#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvik::products
{

class ProductProcessor;

// The strip of the product shell's default editor: the family's language chooser, a status line
// and the About button. Message thread only.
class ProductPanel : public juce::Component
{
public:
    explicit ProductPanel (ProductProcessor& processor);

    juce::ComboBox& getLanguageChooser() { return languageChooser; }
    juce::Label& getStatusLabel() { return statusLabel; }
    juce::TextButton& getAboutButton() { return aboutButton; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void languageChosen();

    ProductProcessor& processor;
    juce::Label languageCaption;
    juce::ComboBox languageChooser;
    juce::Label statusLabel;
    juce::TextButton aboutButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductPanel)
};

} // namespace talvik::products
