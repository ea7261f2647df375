/*
 * Turns a pick in the combo box into the family's stored language and reports the outcome. The
 * constructor fills the box, preselects the resolved language and hooks up the callbacks; a later
 * pick runs languageChosen, which hands it to the processor and writes a confirmation or the error
 * message to the status label. The captions are translated once, at construction, so they keep
 * their language until a new panel is built.
 */
#include "products/ProductPanel.h"

#include "plugins/i18n/LanguageSetting.h"
#include "products/AboutPanel.h"
#include "products/ProductProcessor.h"

namespace talvik::products
{

using namespace plugins::i18n;

ProductPanel::ProductPanel (ProductProcessor& owner) : processor (owner)
{
    languageCaption.setText (juce::translate ("Language"), juce::dontSendNotification);
    languageCaption.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (languageCaption);

    // Item ids are the index plus one, because a ComboBox keeps id 0 for "nothing selected";
    // languageChosen subtracts the one again.
    for (size_t i = 0; i < allLanguages.size(); ++i)
        languageChooser.addItem (nativeName (allLanguages[i]), (int)i + 1);

    // Shows the present language without a notification and before onChange is set, so opening the
    // panel stores nothing.
    const auto current = LanguageSetting (SharedSettings (SharedSettings::defaultFile())).resolve();
    for (size_t i = 0; i < allLanguages.size(); ++i)
        if (allLanguages[i] == current)
            languageChooser.setSelectedId ((int)i + 1, juce::dontSendNotification);

    languageChooser.onChange = [this] { languageChosen(); };
    addAndMakeVisible (languageChooser);

    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (statusLabel);

    aboutButton.setButtonText (juce::translate ("About"));
    aboutButton.onClick = [this] { AboutPanel::show (processor, aboutButton); };
    addAndMakeVisible (aboutButton);
}

void ProductPanel::languageChosen()
{
    const int id = languageChooser.getSelectedId();
    // An empty selection has id 0 and would index before the first language.
    if (id < 1 || id > (int)allLanguages.size())
        return;

    // The language is applied inside chooseLanguage, so the confirmation below already reads
    // in the language just chosen.
    if (auto chosen = processor.chooseLanguage (allLanguages[(size_t)id - 1]))
        statusLabel.setText (
            juce::translate ("Language saved. It applies to all Talvik programs the next time their window opens."),
            juce::dontSendNotification);
    else
        statusLabel.setText (juce::String::fromUTF8 (chosen.error().message.c_str()), juce::dontSendNotification);
}

void ProductPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff222327));
    g.setColour (juce::Colour (0xff2e2f34));
    g.fillRect (0, 0, getWidth(), 1);
}

void ProductPanel::resized()
{
    auto area = getLocalBounds().reduced (12, 10);
    auto top = area.removeFromTop (28);
    aboutButton.setBounds (top.removeFromRight (96));
    top.removeFromRight (12);
    languageCaption.setBounds (top.removeFromLeft (90));
    top.removeFromLeft (8);
    languageChooser.setBounds (top.removeFromLeft (140));
    area.removeFromTop (8);
    statusLabel.setBounds (area);
}

} // namespace talvik::products
