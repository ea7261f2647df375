/*
 * Checks the inspector in two parts. The first runs its static conversions between typed text and
 * values, which need no window. The second shows nodes of a real document in a NodeInspector and
 * works its child sliders, combo boxes and text editor as a user would, then looks at the document
 * and the undo history. It finds controls by type and order or by label text, so the order of
 * parameters in the catalogue matters.
 */
#include "plugins/graph/NodeInspector.h"

#include <gtest/gtest.h>

using namespace talvik::plugins::graph;

namespace
{
// Converts escaped UTF-8 bytes, such as \xce\xa9 for the ohm sign, which the plain char
// constructor of juce::String is not meant for.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

TEST (NodeInspectorReadValue, TypedTextsAndTheirValues)
{
    struct Case
    {
        const char* text;
        const char* unit;
        double expected;
    };
    // A comma or a point may mark the decimals, and an SI prefix scales the number: "2,7k" is 2.7
    // times 1000. The result is in the parameter's own unit, and no conversion between units takes
    // place, so "0,5 s" on a millisecond parameter reads as 0.5. Text without a number gives 0.
    const Case cases[] = {
        { "2,7k", "\xce\xa9", 2700.0 },
        { "4.7\xc2\xb5", "F", 4.7e-6 }, // micro sign U+00B5
        { "4.7u", "F", 4.7e-6 },
        { "4.7\xce\xbc", "F", 4.7 }, // Greek mu U+03BC is no prefix
        { "22 nF", "F", 2.2e-8 },
        { "22 nF", "", 2.2e-8 }, // without a unit the letters after the prefix are ignored
        { "470", "\xce\xa9", 470.0 },
        { "1e3", "Hz", 1000.0 },
        { "-6 dB", "dB", -6.0 },
        { "350 ms", "ms", 350.0 }, // the unit's own "m" is not milli
        { "350ms", "ms", 350.0 },
        { "0,5 s", "ms", 0.5 },
        { "2 M", "\xce\xa9", 2e6 },
        { "  1.5 kHz ", "Hz", 1500.0 },
        { "abc", "V", 0.0 },
        { "", "V", 0.0 },
    };
    // The tolerance is relative, so where 0 is expected it is 0 too and the result must be exact.
    for (const auto& c : cases)
        EXPECT_NEAR (NodeInspector::readValue (utf8 (c.text), utf8 (c.unit)), c.expected, std::abs (c.expected) * 1e-12)
            << c.text << " [" << c.unit << "]";
}

TEST (NodeInspectorReadValue, ReadsBackWhatItShows)
{
    // Every unit is paired with every value, 72 pairs in all. The three values below 1 are skipped
    // for "ms", "kHz" and no unit: 0.0047 with two decimals would show as 0.00 and read back as 0.
    const char* units[] = { "\xce\xa9", "F", "Hz", "V", "dB", "ms", "kHz", "H", "" };
    const double values[] = { 350.0, 2.2e-8, 4.7e-6, 2700.0, 1.0e6, 0.0047, -6.0, 12.5 };
    for (const auto* unit : units)
        for (double value : values)
        {
            // A unit that takes no prefix, and no unit, show two decimals: only whole-ish values
            // keep three significant digits there.
            if ((juce::String (unit).isEmpty() || juce::String (unit).endsWith ("s") || juce::String (unit) == "kHz")
                && std::abs (value) < 1.0)
                continue;
            const auto text = NodeInspector::formatValue (value, utf8 (unit));
            // Shown with three significant digits: read back within half of the last one.
            EXPECT_NEAR (NodeInspector::readValue (text, utf8 (unit)), value, std::abs (value) * 5e-3) << text;
        }
}

// One node type whose parameters cover the kinds of row: a plain slider, a logarithmic one in ms,
// a choice, and an expert parameter. The choice stores its index, so three entries go with a
// maximum of 2.
NodeCatalog makeCatalog()
{
    ParameterSpec level;
    level.id = "level";
    level.name = "Level";
    level.unit = "dB";
    level.minimum = -24.0;
    level.maximum = 24.0;
    ParameterSpec time;
    time.id = "time";
    time.name = "Time";
    time.unit = "ms";
    time.minimum = 10.0;
    time.maximum = 1000.0;
    time.defaultValue = 350.0;
    time.logarithmic = true;
    ParameterSpec mode;
    mode.id = "mode";
    mode.name = "Mode";
    mode.maximum = 2.0;
    mode.choices = { "A", "B", "C" };
    ParameterSpec bias;
    bias.id = "bias";
    bias.name = "Bias";
    bias.expert = true;

    NodeCatalog catalog;
    catalog.add ({ "delay",
                   "Delay",
                   "Effects",
                   "Echoes",
                   "",
                   { { "in", "In", true }, { "out", "Out", false } },
                   { level, time, mode, bias },
                   -1 });
    return catalog;
}

class NodeInspectorTest : public ::testing::Test
{
protected:
    // Must stay the first member: JUCE's message manager has to exist before any component is
    // created and until the last one is gone. The members below also build on one another, down to
    // the inspector, which needs the document.
    juce::ScopedJuceInitialiser_GUI gui;
    NodeCatalog catalog = makeCatalog();
    juce::UndoManager undo;
    GraphDocument document { "test", catalog, &undo };
    // The initialiser adds the node, so every test starts with one delay in the document.
    juce::String nodeId = document.addNode ("delay", { 10.0f, 20.0f });
    NodeInspector inspector { document };

    // The rows are laid out within these bounds, which the check of a row's position relies on.
    void SetUp() override { inspector.setBounds (0, 0, 270, 600); }

    // Collects the direct children of type T in child order, so front() is the first slider and
    // [1] the second. Call it again after anything that may rebuild the rows, since the pointers
    // are only valid until then.
    template <typename T>
    std::vector<T*> controls()
    {
        std::vector<T*> found;
        for (auto* child : inspector.getChildren())
            if (auto* c = dynamic_cast<T*> (child))
                found.push_back (c);
        return found;
    }

    // Text changes of an editor arrive through the message loop.
    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); }

    // Finds a label by its visible text. A nullptr means no such row is shown, which several tests
    // use as their check.
    juce::Label* rowLabel (const juce::String& text)
    {
        for (auto* label : controls<juce::Label>())
            if (label->getText() == text)
                return label;
        return nullptr;
    }
};

TEST_F (NodeInspectorTest, EmptyStateForNoOrMissingNode)
{
    for (const auto* id : { "", "n99" })
    {
        inspector.showNode (id);
        EXPECT_TRUE (controls<juce::Slider>().empty()) << id;
        EXPECT_NE (rowLabel ("Component"), nullptr) << id;
        EXPECT_NE (rowLabel ("Select a component to edit its values."), nullptr);
        // The name editor still exists in the empty state and is only hidden, so front() is valid
        // here.
        EXPECT_FALSE (controls<juce::TextEditor>().front()->isVisible());
    }
}

TEST_F (NodeInspectorTest, RowsFollowTheTypeAndExpertFlag)
{
    inspector.showNode (nodeId);
    EXPECT_NE (rowLabel ("Delay"), nullptr);
    // Level and time get sliders and mode a combo box. Bias is an expert parameter and has no row
    // yet.
    EXPECT_EQ (controls<juce::Slider>().size(), 2u);
    EXPECT_EQ (controls<juce::ComboBox>().size(), 1u);
    EXPECT_EQ (rowLabel ("Bias"), nullptr);
    ASSERT_NE (rowLabel ("Level"), nullptr);
    EXPECT_EQ (rowLabel ("Level")->getY(), 120);

    // Switching the flag must rebuild the rows at once, without another showNode.
    inspector.setExpert (true);
    EXPECT_NE (rowLabel ("Bias"), nullptr);
    inspector.setExpert (false);
    EXPECT_EQ (rowLabel ("Bias"), nullptr);
}

TEST_F (NodeInspectorTest, ChoiceRoundsTheStoredValue)
{
    // 1.6 lies between two choices and rounds to index 2; cutting off the decimals would pick
    // index 1.
    document.setParameter (nodeId, "mode", 1.6);
    inspector.showNode (nodeId);
    EXPECT_EQ (controls<juce::ComboBox>().front()->getSelectedItemIndex(), 2);
}

TEST_F (NodeInspectorTest, TypedValueOnAMillisecondParameter)
{
    inspector.showNode (nodeId);
    auto* time = controls<juce::Slider>()[1];
    EXPECT_EQ (time->getTextFromValue (350.0), "350 ms");
    // Follows the path of typed text: the slider parses it, then tells the inspector, which writes
    // to the document. The synchronous notification lets the next line check the result without
    // running the message loop. Reading the "m" as milli would give 0.4.
    time->setValue (time->getValueFromText ("400 ms"), juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (document.getParameter (nodeId, "time"), 400.0);
    EXPECT_EQ (undo.getUndoDescription(), "Change value");
}

TEST_F (NodeInspectorTest, MovingDoesNotRebuildButUndoDoes)
{
    inspector.showNode (nodeId);
    auto* level = controls<juce::Slider>().front();
    undo.beginNewTransaction();
    document.moveNode (nodeId, { 200.0f, 200.0f });
    // Comparing pointers shows that the slider is the same object. Rebuilding during a drag would
    // delete the control the user is holding.
    EXPECT_EQ (controls<juce::Slider>().front(), level) << "a move replaced the rows";

    level->setValue (6.0, juce::sendNotificationSync);
    EXPECT_EQ (controls<juce::Slider>().front(), level) << "the inspector's own write replaced the rows";
    undo.undo();
    // The undo may have replaced the rows and deleted the old slider, so the controls are fetched
    // again and level is not used any more.
    const auto rebuilt = controls<juce::Slider>();
    EXPECT_DOUBLE_EQ (rebuilt.front()->getValue(), 0.0);
}

TEST_F (NodeInspectorTest, RenameOnEveryChangeIsItsOwnStep)
{
    // Leaves the insert transaction open on purpose. If the inspector typed into it without
    // starting its own, undoing the rename would remove the node as well.
    undo.beginNewTransaction ("Insert component");
    const auto inserted = document.addNode ("delay", { 300.0f, 20.0f });
    inspector.showNode (inserted);
    auto* editor = controls<juce::TextEditor>().front();
    editor->setText ("Slap", true);
    // Without running the message loop the change would not have reached the document yet, and the
    // name check would see the old name.
    settle();
    EXPECT_EQ (document.findNode (inserted)->name, "Slap") << "the name waited for the focus to go";
    editor->setText ("Slapback", true);
    settle();
    // A third kind of edit after the rename. The undos below must take back the level first and
    // leave the name alone, then the name, and leave the node alone.
    controls<juce::Slider>().front()->setValue (3.0, juce::sendNotificationSync);

    undo.undo();
    EXPECT_DOUBLE_EQ (document.getParameter (inserted, "level"), 0.0);
    EXPECT_EQ (document.findNode (inserted)->name, "Slapback");
    undo.undo();
    ASSERT_TRUE (document.findNode (inserted).has_value()) << "undoing the rename undid the insert too";
    // Only asks that the last name is gone. Whether the undo returns to "Slap" or to the name from
    // the catalogue is left open.
    EXPECT_NE (document.findNode (inserted)->name, "Slapback");
}
} // namespace
