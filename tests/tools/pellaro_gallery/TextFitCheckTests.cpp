#include "tools/pellaro-gallery/TextFitCheck.h"

#include <gtest/gtest.h>

namespace talvik::tools
{
namespace
{
using Drawn = TextFitCheck::Drawn;

// Box widths are given as a share of the text's width at its font, so the cases hold for any typeface.
struct FitCase
{
    const char* text;
    float widthShare;
    float height;
    int maximumLines; // 0: drawn as one line cut at the box
    float minimumScale;
    const char* problem; // a phrase the findings hold; empty: fits
};

Drawn drawn (const FitCase& c)
{
    const juce::Font font (12.0f);
    const auto text = juce::String::fromUTF8 (c.text);
    const auto width = std::ceil (font.getStringWidthFloat (text) * c.widthShare);
    return { text,           font,          { 10.0f, 5.0f, width, c.height }, juce::Justification::centredLeft,
             c.maximumLines, c.minimumScale };
}

TEST (TextFitCheck, FindsTextsThatGiveWay)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const FitCase cases[] {
        { "Back to the recipe", 1.0f, 20.0f, 0, 0.0f, "" },
        { "Back to the recipe", 1.0f, 20.0f, 2, 0.0f, "" },
        { "Back to the recipe", 0.8f, 20.0f, 0, 0.0f, "cut off" },
        // JUCE squeezes a line to 70 % before it takes a second one, even where two are allowed.
        { "Zurück zum Rezept", 0.85f, 40.0f, 2, 0.0f, "squeezed to" },
        { "Zurück zum Rezept", 0.85f, 20.0f, 1, 0.0f, "squeezed to" },
        { "Zurück zum Rezept", 0.4f, 20.0f, 1, 0.0f, "cut off" },
        // A squeeze the caller chose, of a few percent, is a design; more than it allows is not.
        { "Zurück zum Rezept", 0.97f, 20.0f, 1, 0.95f, "" },
        { "Zurück zum Rezept", 0.90f, 20.0f, 1, 0.95f, "cut off" },
        // Two lines that break between words fit; a long word split over two lines does not.
        { "Bright input selected", 0.7f, 40.0f, 2, 1.0f, "" },
        { "Endstufensättigungsverhalten", 0.55f, 40.0f, 2, 1.0f, "breaks \"" },
        // Two lines in the height of less than two shrink the font.
        { "Endstufensättigungsverhalten", 0.55f, 20.0f, 2, 1.0f, "drawn at" },
    };
    for (const auto& c : cases)
    {
        const auto found = TextFitCheck::problems (drawn (c)).joinIntoString (", ");
        if (juce::String (c.problem).isEmpty())
            EXPECT_TRUE (found.isEmpty()) << c.text << " at " << c.widthShare << ": " << found;
        else
            EXPECT_TRUE (found.contains (c.problem)) << c.text << " at " << c.widthShare << ": '" << found << "'";
    }
}

// A view with a label, a button and a text it paints itself, each planted too long for its place,
// one hidden label too long, and one label that fits.
class PlantedView : public juce::Component
{
public:
    PlantedView()
    {
        for (auto* c : std::initializer_list<juce::Component*> { &tooLong, &fits, &hidden, &button })
            addAndMakeVisible (c);
        hidden.setVisible (false);
        setSize (400, 200);
        tooLong.setBounds (0, 0, 60, 20);
        fits.setBounds (0, 30, 300, 20);
        hidden.setBounds (0, 60, 40, 20);
        button.setBounds (0, 90, 60, 24);
    }

    void paint (juce::Graphics& g) override
    {
        g.setFont (juce::Font (12.0f));
        plugins::ui::RecordedText::drawFitted (g, juce::String::fromUTF8 ("Endstufensättigungsverhalten"),
                                               { 100, 120, 90, 40 }, juce::Justification::topLeft, 2, 1.0f);
    }

    juce::Label tooLong { {}, "Raummikro-Abstand" };
    juce::Label fits { {}, "Room mic" };
    juce::Label hidden { {}, "Raummikro-Abstand" };
    juce::TextButton button { juce::String::fromUTF8 ("Amp-Baukasten öffnen") };
};

TEST (TextFitCheck, WalksTheViewAndReadsItsPaint)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    PlantedView view;
    const auto findings = TextFitCheck::check (view).joinIntoString ("\n");
    EXPECT_EQ (findings.indexOf ("\"Raummikro-Abstand\""), findings.lastIndexOf ("\"Raummikro-Abstand\"")) << findings;
    EXPECT_TRUE (findings.contains ("\"Raummikro-Abstand\" at 15.0 px in 50.0")) << findings;
    EXPECT_TRUE (findings.contains (juce::String::fromUTF8 ("\"Amp-Baukasten öffnen\""))) << findings;
    EXPECT_TRUE (findings.contains ("breaks \"Endstufens")) << findings;
    EXPECT_FALSE (findings.contains ("Room mic")) << findings;
}

} // namespace
} // namespace talvik::tools
