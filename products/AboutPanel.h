#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace talvik::products
{

class ProductProcessor;

// Which program and version this is, who makes it, what it is built on and whose trademark is
// named, with a link to the maker's site. Built anew each time it opens. Message thread only.
class AboutPanel : public juce::Component
{
public:
    explicit AboutPanel (const ProductProcessor& processor);

    // Opens a new panel in a call-out box pointing at the anchor; the box owns the panel.
    static void show (const ProductProcessor& processor, juce::Component& anchor);

    static juce::String text (const ProductProcessor& processor);

    juce::TextEditor& getTextBox() { return textBox; }
    juce::HyperlinkButton& getLink() { return link; }

    void resized() override;

    static constexpr const char* version = "1.2.0";

private:
    juce::TextEditor textBox;
    juce::HyperlinkButton link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPanel)
};

} // namespace talvik::products
