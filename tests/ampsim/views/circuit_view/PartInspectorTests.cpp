/*
 * Tests PartInspector on its own, with descriptions made by hand and no processor or view behind
 * it. The first test checks the two static functions that map between slider position and value.
 * The others call show() with a description, a part id and a section id, then look at the
 * controls. What the inspector would tell its owner arrives through onValue and onMessage and is
 * collected by the fixture, so an accepted input can be told from a refused one.
 */
#include "ampsim/views/PartInspector.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
using schematic::Component;
using schematic::Description;

// The value also serves as the factory value, so tests that need a difference set stockValue
// themselves. The ids "p" and "s" are the ones the tests pass to show().
Component numeric (double lo, double hi, double value = 1.0)
{
    Component c;
    c.id = "p";
    c.section = "s";
    c.designator = "C1";
    c.name = "Coupling capacitor";
    c.unit = "F";
    c.minimum = lo;
    c.maximum = hi;
    c.value = c.stockValue = value;
    return c;
}

TEST (PartInspector, SliderScaleAndRounding)
{
    struct Case
    {
        double lo, hi, position, value;
    };
    // The scale is logarithmic only if the minimum is above zero and the maximum is more than 20
    // times as large. Values are rounded to three digits: 0.12345 of 0 to 1000 is 123.45 and
    // becomes 123. At 0.99999 of 100 to 1000 the value 999.991 rounds to 1000, which is still
    // within the limit.
    const Case cases[] {
        { 1e-9, 1e-6, 0.5, 3.16e-8 }, // logarithmic: sqrt (1e-15), three digits
        { 1e-9, 1e-6, 0.0, 1e-9 },       { 1e-9, 1e-6, 1.0, 1e-6 },
        { 0.0, 100.0, 0.5, 50.0 }, // a zero minimum is linear
        { 1.0, 20.0, 0.5, 10.5 }, // a ratio of exactly 20 is linear
        { 1.0, 21.0, 0.5, 4.58 }, // just above 20: logarithmic, sqrt (21)
        { -1.0, 1.0, 0.5, 0.0 }, // exactly 0 is sent unrounded
        { 0.0, 1000.0, 0.12345, 123.0 }, { 100.0, 1000.0, 0.99999, 1000.0 }, // rounding never leaves the limits
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lo) + " .. " + juce::String (c.hi) + " at " + juce::String (c.position));
        const auto part = numeric (c.lo, c.hi);
        // The tolerance is relative, so it suits 1e-9 as well as 1000. For an expected 0 it is 0
        // too, and the result must be exactly zero.
        EXPECT_NEAR (PartInspector::valueAt (part, c.position), c.value, std::abs (c.value) * 1e-12);
    }
    // The way back, from value to position. Values outside the limits stop at the ends: 0 lies
    // below 1e-9 and gives 0, although it has no logarithm, and 20 lies above 10 and gives 1. On
    // the linear scale 10.5 is 9.5 of 19, which is 0.5.
    EXPECT_NEAR (PartInspector::sliderPosition (numeric (1e-9, 1e-6), std::sqrt (1e-15)), 0.5, 1e-12);
    EXPECT_EQ (PartInspector::sliderPosition (numeric (1e-9, 1e-6), 0.0), 0.0);
    EXPECT_EQ (PartInspector::sliderPosition (numeric (0.0, 10.0), 20.0), 1.0);
    EXPECT_EQ (PartInspector::sliderPosition (numeric (1.0, 20.0), 10.5), 0.5);
}

// The JUCE initialiser comes first so that it exists before the inspector is built and outlives
// it. The callbacks write into the two lists, which grow over a whole test and are not cleared
// between inputs.
struct InspectorTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
    PartInspector inspector;
    std::vector<double> values;
    juce::StringArray messages;

    InspectorTest()
    {
        inspector.setSize (260, 500);
        inspector.onValue = [this] (double v) { values.push_back (v); };
        inspector.onMessage = [this] (const juce::String& m) { messages.add (m); };
    }

    static Description describing (std::vector<Component> parts)
    {
        Description d;
        d.title = "Amp";
        d.sections.push_back ({ "s", schematic::Section::Type::stage, "V1", "First stage", {} });
        d.sections.push_back ({ "t", schematic::Section::Type::master, "Master", {}, {} });
        // The index is taken before the part is added, so it is the place where the part will lie.
        // Parts of a section other than "s" all go into the second one.
        for (auto& p : parts)
        {
            (p.section == "s" ? d.sections[0] : d.sections[1]).components.push_back ((int)d.components.size());
            d.components.push_back (p);
        }
        return d;
    }

    void type (const juce::String& text)
    {
        inspector.getEntry().setText (text, false);
        inspector.getEntry().keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // the editor posts its Enter
    }
};

TEST_F (InspectorTest, TypedValuesGoOutAndTheEntryReturnsToThePartsValue)
{
    auto part = numeric (1e-12, 1e-3, 4.7e-8);
    inspector.show (describing ({ part }), "p", "s");
    EXPECT_EQ (inspector.getEntry().getText(), "47 nF");
    type ("2,7k");
    type (juce::String::fromUTF8 ("4.7µ"));
    type ("22 nF");
    type ("abc");
    // Three of the four inputs are numbers and go out as values. "abc" sends no value and leaves
    // only the message checked below.
    ASSERT_EQ (values.size(), 3u);
    EXPECT_DOUBLE_EQ (values[0], 2700.0);
    EXPECT_DOUBLE_EQ (values[1], 4.7e-6);
    EXPECT_DOUBLE_EQ (values[2], 2.2e-8);
    EXPECT_EQ (messages, juce::StringArray ({ "Not a value. Examples: 2.7k, 22n, 470" }));
    // onValue only records here and show() is not called again, so the part still has 4.7e-8. The
    // entry goes back to that and does not keep what was typed.
    EXPECT_EQ (inspector.getEntry().getText(), "47 nF");
}

TEST_F (InspectorTest, ChoicesReplaceEntryAndSliderAndFollowTheRoundedValue)
{
    Component tube = numeric (0, 3);
    tube.kind = schematic::Kind::preampTube;
    tube.choices = { "12AX7", "12AT7", "12AY7", "EF86" };
    tube.choiceHelp = { "a", "b", "c", "d" };
    tube.choiceWarnings = { "", "", "", "Needs a screen grid" };
    // A choice is the value rounded to an index. 1.6 gives 2, the halves 2.5 and 0.5 give the even
    // numbers 2 and 0, and 9.0 is held at the last index, 3.
    for (auto [value, selected] : { std::pair { 1.6, 2 }, { 2.5, 2 }, { 0.5, 0 }, { 9.0, 3 } })
    {
        tube.value = value;
        inspector.show (describing ({ tube }), "p", "s");
        EXPECT_FALSE (inspector.getEntry().isVisible());
        EXPECT_FALSE (inspector.getSlider().isVisible());
        const auto& buttons = inspector.getChoiceButtons();
        ASSERT_EQ (buttons.size(), 4u);
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ (buttons[(size_t)j]->getToggleState(), j == selected) << "value " << value << ", button " << j;
    }
    auto* kept = inspector.getChoiceButtons()[0].get();
    inspector.show (describing ({ tube }), "p", "s");
    EXPECT_EQ (inspector.getChoiceButtons()[0].get(), kept); // the same part keeps its buttons
    // triggerClick posts its click, so both arrive only once the message loop below runs. Button 1
    // has an empty warning and sends its index as the value. Button 3 has a warning, so the text
    // goes to onMessage and no value is sent.
    inspector.getChoiceButtons()[1]->triggerClick();
    inspector.getChoiceButtons()[3]->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (values, std::vector<double> ({ 1.0 }));
    EXPECT_EQ (messages, juce::StringArray ({ "Needs a screen grid" }));
    EXPECT_TRUE (inspector.getChoiceButtons()[3]->blocked);
}

TEST_F (InspectorTest, ResetOnlyForAnEditedEditablePart)
{
    struct Case
    {
        bool edited, editable, enabled;
    };
    // The reset button needs both flags: a part that was edited but is not editable keeps it
    // disabled. The factory label follows the edited flag alone, so that same part still shows
    // "Factory: 3 V".
    for (const auto& c : { Case { false, true, false }, Case { true, false, false }, Case { true, true, true } })
    {
        auto part = numeric (0, 10, 5);
        part.stockValue = 3;
        part.unit = "V";
        part.edited = c.edited;
        part.editable = c.editable;
        inspector.show (describing ({ part }), "p", "s");
        EXPECT_EQ (inspector.getResetButton().isEnabled(), c.enabled);
        EXPECT_EQ (inspector.getFactoryLabel().getText(), c.edited ? "Factory: 3 V" : "Factory value");
    }
}

TEST_F (InspectorTest, OverviewListsTheChangedPartsOfItsSection)
{
    auto a = numeric (0, 1e6, 2200);
    a.unit = juce::String::fromUTF8 ("Ω");
    a.stockValue = 1000;
    a.edited = true;
    // The same edit in the other section, so that only the section decides which of the two is
    // listed.
    auto b = a;
    b.id = "q";
    b.section = "t";
    b.designator = "R9";
    const auto d = describing ({ a, b });
    // An empty part id asks for the overview. Of the two changed parts only the one in "s" is
    // listed, under that section's title.
    inspector.show (d, "", "s");
    ASSERT_EQ (inspector.getChangedButtons().size(), 1u);
    EXPECT_EQ (inspector.getChangedButtons()[0]->getButtonText(), juce::String::fromUTF8 ("C1:  1 kΩ  →  2,2 kΩ"));
    EXPECT_EQ (inspector.getTitle(), "V1");
    // Ids that match nothing fall back to the whole device: its title, and the changed parts of
    // both sections.
    inspector.show (d, "unknown", "nowhere");
    EXPECT_EQ (inspector.getChangedButtons().size(), 2u);
    EXPECT_EQ (inspector.getTitle(), "Amp");
    EXPECT_TRUE (inspector.getDescriptionText().getText().startsWith ("Changed parts are listed above"));

    // The text below the list depends on the description: a digital device has its own
    // explanation, and one with no changed parts invites a click instead of pointing at the list.
    auto digital = describing ({});
    digital.electrical = false;
    inspector.show (digital, "", "");
    EXPECT_TRUE (inspector.getDescriptionText().getText().startsWith ("This effect is computed digitally."));
    inspector.show (describing ({ numeric (0, 1) }), "", "s");
    EXPECT_TRUE (inspector.getDescriptionText().getText().startsWith ("Click a part to see what it does"));
}

// The hint names the device the view shows: a pedal's circuit is no amp.
TEST_F (InspectorTest, TheHintNamesThePedalOrTheAmp)
{
    auto pedal = describing ({ numeric (0, 1) });
    // The wording follows the type of the sections; one pedal circuit among them is enough,
    // although the other here is still a master section.
    pedal.sections[0].type = schematic::Section::Type::pedalCircuit;
    inspector.show (pedal, "", "");
    EXPECT_TRUE (inspector.getDescriptionText().getText().contains ("acts on the pedal you are playing"));
    inspector.show (describing ({ numeric (0, 1) }), "", "");
    EXPECT_TRUE (inspector.getDescriptionText().getText().contains ("acts on the amp you are playing"));
}

TEST_F (InspectorTest, ATinyPanelCollapsesEveryRow)
{
    inspector.show (describing ({ numeric (0, 1) }), "p", "s");
    inspector.setSize (260, 24);
    EXPECT_EQ (inspector.getEntry().getHeight(), 0);
    EXPECT_EQ (inspector.getSlider().getHeight(), 0);
    EXPECT_EQ (inspector.getDescriptionText().getHeight(), 0);
    // Growing again must bring the rows back, so collapsing loses nothing. The width is 260 less
    // 14 on each side, 232. The slider starts at 110, which is the entry's top at 72 plus its
    // height of 32 and a gap of 6.
    inspector.setSize (260, 500);
    EXPECT_EQ (inspector.getEntry().getBounds(), juce::Rectangle<int> (14, 72, 232, 32));
    EXPECT_EQ (inspector.getSlider().getBounds(), juce::Rectangle<int> (14, 110, 232, 26));
}

} // namespace
} // namespace talvik::ampsim
