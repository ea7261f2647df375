/*
 * Builds the about text for a product and shows it in a call-out with a link to the website. The
 * constructor fills a read-only text box and sets the panel's size, which triggers the layout;
 * show creates the panel and hands it to the call-out.
 */
#include "products/AboutPanel.h"

#include "plugins/i18n/Format.h"
#include "plugins/ui/DesktopLauncher.h"
#include "products/ProductDisplayName.h"
#include "products/ProductProcessor.h"

namespace talvik::products
{
namespace
{
const char* const siteName = "halvora.example";
const char* const siteAddress = "https://halvora.example/";
} // namespace

juce::String AboutPanel::text (const ProductProcessor& processor)
{
    juce::StringArray lines;
    lines.add (productDisplayName (processor.getProductId()));
    lines.add (plugins::i18n::format (juce::translate ("Version {version}"), { { "version", version } }));
    // The sign is given as UTF-8 bytes and decoded explicitly, because a plain literal is expected
    // to be ASCII.
    lines.add (juce::translate (juce::String::fromUTF8 ("\xc2\xa9 Halvora. All rights reserved.")));
    lines.add ({});
    lines.add (juce::translate (
        "Built with the JUCE framework. Its licence notices are in the file NOTICES.txt next to the program."));
    lines.add ({});
    // A legal notice: it stays in English in every language.
    lines.add ("VST is a registered trademark of Steinberg Media Technologies GmbH.");
    return lines.joinIntoString ("\n");
}

AboutPanel::AboutPanel (const ProductProcessor& processor)
{
    textBox.setMultiLine (true, true);
    textBox.setReadOnly (true);
    textBox.setCaretVisible (false);
    textBox.setScrollbarsShown (true);
    // A text editor's font applies to text inserted afterwards, so this has to come before
    // setText.
    textBox.setFont (juce::Font (13.0f));
    // The same value as theme::backgroundBase.
    textBox.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff1a1b1e));
    textBox.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    // The false keeps listeners from being told of a change.
    textBox.setText (text (processor), false);

    link.setButtonText (siteName);
    // No URL on the button: its own launch goes through a shell. A failed launch has nowhere to show.
    link.onClick = [] { (void)plugins::ui::DesktopLauncher::open (siteAddress); };
    link.setTooltip (juce::translate ("Opens the website in your browser"));

    addAndMakeVisible (textBox);
    addAndMakeVisible (link);
    setSize (460, 300);
}

void AboutPanel::resized()
{
    auto area = getLocalBounds().reduced (10);
    // The minimums keep link and gap within a very low panel. At 460 by 300 the link takes 22 px,
    // the gap 6, and the text the remaining 252 of 280.
    const int linkHeight = juce::jmin (22, area.getHeight());
    link.setBounds (area.removeFromBottom (linkHeight));
    area.removeFromBottom (juce::jmin (6, area.getHeight()));
    textBox.setBounds (area);
}

void AboutPanel::show (const ProductProcessor& processor, juce::Component& anchor)
{
    auto* top = anchor.getTopLevelComponent();
    // The call-out becomes a child of the top-level component, so the anchor's bounds are
    // converted to its coordinates.
    const auto area = top->getLocalArea (&anchor, anchor.getLocalBounds());
    // Returns at once; the call-out owns the panel from here on.
    juce::CallOutBox::launchAsynchronously (std::make_unique<AboutPanel> (processor), area, top);
}

} // namespace talvik::products
