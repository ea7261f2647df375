/*
 * Puts a caption above a combo box and ties the box to a choice parameter. The constructor fills
 * both from the parameter and then makes the attachment, which carries picks to the parameter and
 * parameter changes back to the box. getNaturalWidth measures the same texts for a parent that
 * lays the view out, and resized divides whatever bounds the view is given.
 */
#include "plugins/ui/Choice.h"

#include "plugins/ui/PluginLookAndFeel.h"
#include "plugins/ui/Theme.h"

#include <cmath>

namespace talvik::plugins::ui
{

// The value reads the box's text when asked, so it follows the selection. It is read-only: the
// choice is changed through the popup, which both actions open.
std::unique_ptr<juce::AccessibilityHandler> Choice::TitledComboBox::createAccessibilityHandler()
{
    struct SelectedItem final : juce::AccessibilityTextValueInterface
    {
        explicit SelectedItem (juce::ComboBox& b) : box (b) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return box.getText(); }
        void setValueAsString (const juce::String&) override {}
        juce::ComboBox& box;
    };
    auto open = [this] { showPopup(); };
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::comboBox,
        juce::AccessibilityActions()
            .addAction (juce::AccessibilityActionType::press, open)
            .addAction (juce::AccessibilityActionType::showMenu, open),
        juce::AccessibilityHandler::Interfaces { std::make_unique<SelectedItem> (*this) });
}

Choice::Choice (juce::AudioParameterChoice& parameter)
{
    caption.setText (parameter.getName (24), juce::dontSendNotification);
    caption.setJustificationType (juce::Justification::centred);
    caption.setColour (juce::Label::textColourId, theme::textSecondary);
    addAndMakeVisible (caption);

    // Ids start at 1 because a combo box reserves 0 for "nothing selected".
    box.addItemList (parameter.choices, 1);
    box.setTooltip (parameter.getName (64));
    box.setTitle (parameter.getName (64));
    box.setHasFocusOutline (true);
    addAndMakeVisible (box);
    attachment = std::make_unique<juce::ComboBoxParameterAttachment> (parameter, box, nullptr);
}

Choice::~Choice() { attachment.reset(); }

int Choice::getNaturalWidth() const
{
    const auto font = PluginLookAndFeel::labelFont();
    float item = 0.0f;
    for (int i = 0; i < box.getNumItems(); ++i)
        item = juce::jmax (item, font.getStringWidthFloat (box.getItemText (i)));
    // The box sits 4 px in on either side; its text leaves 30 px to the arrow, inside a label
    // border of 5 px a side (the framework's combo box layout).
    const auto captionWidth = font.getStringWidthFloat (caption.getText()) + 10.0f;
    // An item 60 px wide needs 60 + 10 + 30 + 8 = 108, a caption of 80 needs 90, so the result is
    // 109.
    return (int)std::ceil (juce::jmax (captionWidth, item + 10.0f + 30.0f + 8.0f)) + 1;
}

void Choice::resized()
{
    const auto b = getLocalBounds();
    const int c = juce::jmin (16, b.getHeight());
    caption.setBounds (b.getX(), b.getY(), b.getWidth(), c);
    // A height of 60 gives c = 16 and a box top of 16 + (60 - 16 - 24) / 2 = 26.
    box.setBounds (b.getX() + 4, b.getY() + c + (b.getHeight() - c - 24) / 2, b.getWidth() - 8, 24);
}

} // namespace talvik::plugins::ui
