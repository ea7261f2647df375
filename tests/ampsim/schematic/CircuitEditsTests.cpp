/*
 * Tests the store of circuit edits, which keeps for each model an ordered list of part ids with
 * their values, and the lookups of a schematic description. The edits pass through a JSON form, so
 * half of the work is checking what fromVar() accepts from text that may be damaged. Order within
 * a model counts, while the order in which models were added does not.
 */
#include "ampsim/schematic/CircuitEdits.h"
#include "ampsim/schematic/Description.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
TEST (CircuitEdits, SetTwiceKeepsOneEditAtTheFirstPosition)
{
    CircuitEdits edits;
    edits.set ("amp-a", "pa.vb", 400.0);
    edits.set ("amp-a", "ch0.s0.ra", 1e5);
    // The second set replaces the value in place, so the list stays at two entries and pa.vb stays
    // first.
    edits.set ("amp-a", "pa.vb", 420.0);
    const auto& list = edits.forModel ("amp-a");
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list[0].id, "pa.vb");
    EXPECT_EQ (list[0].value, 420.0);
    EXPECT_EQ (list[1].id, "ch0.s0.ra");
}

TEST (CircuitEdits, RemovingTheLastEditRemovesTheModel)
{
    CircuitEdits edits;
    edits.set ("amp-a", "pa.vb", 400.0);
    // Removing an unknown part or model does nothing. Only when its last edit goes does the model
    // itself go, so the JSON form shows no empty list.
    edits.remove ("amp-a", "other");
    edits.remove ("amp-b", "pa.vb");
    EXPECT_TRUE (edits.has ("amp-a", "pa.vb"));
    edits.remove ("amp-a", "pa.vb");
    EXPECT_TRUE (edits.isEmpty());
    EXPECT_EQ (juce::JSON::toString (edits.toVar(), true), "{}");
}

TEST (CircuitEdits, ClearTouchesOneModelClearAllEvery)
{
    CircuitEdits edits;
    edits.set ("a", "x", 1.0);
    edits.set ("b", "x", 2.0);
    edits.clear ("a");
    EXPECT_FALSE (edits.has ("a", "x"));
    EXPECT_TRUE (edits.has ("b", "x"));
    edits.clearAll();
    EXPECT_TRUE (edits.isEmpty());
}

TEST (CircuitEdits, EmptyListOfAnUnknownModelStaysValid)
{
    // The temporary object is gone after this statement, yet the reference must stay valid. This
    // works because unknown models share one empty list that belongs to no object, which the equal
    // addresses below confirm.
    const auto* list = &CircuitEdits().forModel ("missing");
    EXPECT_TRUE (list->empty());
    CircuitEdits other;
    EXPECT_EQ (&other.forModel ("also missing"), list);
}

TEST (CircuitEdits, EqualityNeedsTheSameOrderWithinAModelOnly)
{
    CircuitEdits a, b;
    a.set ("m1", "x", 1.0);
    a.set ("m1", "y", 2.0);
    b.set ("m1", "y", 2.0);
    b.set ("m1", "x", 1.0);
    EXPECT_FALSE (a == b);

    CircuitEdits c, d;
    c.set ("m1", "x", 1.0);
    c.set ("m2", "x", 1.0);
    d.set ("m2", "x", 1.0);
    d.set ("m1", "x", 1.0);
    EXPECT_TRUE (c == d);

    CircuitEdits nan1, nan2;
    // NaN is unequal to itself, so two stores with the same NaN edit do not compare equal.
    nan1.set ("m", "x", std::nan (""));
    nan2.set ("m", "x", std::nan (""));
    EXPECT_FALSE (nan1 == nan2);
}

TEST (CircuitEdits, RoundTripsThroughItsJsonForm)
{
    CircuitEdits edits;
    edits.set ("tweed", "pa.vb", 420.0);
    edits.set ("tweed", "ch0.s1.cc", 2.2e-8);
    edits.set ("british", "psu.rect", 2.0);
    CircuitEdits back;
    back.fromVar (juce::JSON::parse (juce::JSON::toString (edits.toVar(), true)));
    EXPECT_TRUE (back == edits);
}

TEST (CircuitEdits, FromVarTakesOnlyWellFormedEdits)
{
    CircuitEdits edits;
    edits.set ("old", "x", 1.0);
    // Skipped are an empty id, a value given as a string, an entry that is no object and one
    // without a value. Models n and o are left with no edits and get no entry, so only m and p
    // count. The previous content is replaced, not merged.
    edits.fromVar (juce::JSON::parse (R"({"m": [{"id": "pa.vb", "value": 420}, {"id": "", "value": 1},
                                              {"id": "pa.vg2", "value": "400"}, 5],
                                         "n": "not a list", "o": [{"id": "x"}], "p": [{"id": "y", "value": 2}]})"));
    ASSERT_EQ (edits.forModel ("m").size(), 1u);
    EXPECT_EQ (edits.forModel ("m")[0].id, "pa.vb");
    EXPECT_EQ (edits.forModel ("m")[0].value, 420.0);
    EXPECT_EQ (edits.forModel ("p")[0].value, 2.0);
    EXPECT_FALSE (edits.has ("old", "x"));
    EXPECT_EQ (edits.all().size(), 2u);

    for (const auto& notAnObject : { juce::var ("text"), juce::JSON::parse ("[1, 2]"), juce::var() })
    {
        // Input that is not an object still clears the store; edits from the round before do not
        // survive.
        edits.fromVar (notAnObject);
        EXPECT_TRUE (edits.isEmpty());
    }
}

// A restored text is outside input: a part named twice keeps one edit, so a later set changes
// the value that is really applied, and a model holds no more edits than the bound.
TEST (CircuitEdits, FromVarKeepsOneEditPerPartAndBoundsTheCount)
{
    CircuitEdits edits;
    edits.fromVar (
        juce::JSON::parse (R"({"m": [{"id": "a", "value": 1}, {"id": "b", "value": 2}, {"id": "a", "value": 3}]})"));
    const auto& list = edits.forModel ("m");
    ASSERT_EQ (list.size(), 2u);
    // The repeated part keeps the position of its first entry and the value of its last, the same
    // result as calling set() twice.
    EXPECT_EQ (list[0].id, "a");
    EXPECT_EQ (list[0].value, 3.0);
    edits.set ("m", "a", 5.0);
    EXPECT_EQ (edits.forModel ("m").size(), 2u);

    juce::Array<juce::var> many;
    // The ids all differ, so only the bound can shorten the list, not the merging of repeated
    // parts.
    for (int i = 0; i < CircuitEdits::maximumEditsPerModel + 10; ++i)
    {
        // The object is reference-counted, and the var made from it below takes over its
        // ownership.
        auto* e = new juce::DynamicObject();
        e->setProperty ("id", "p" + juce::String (i));
        e->setProperty ("value", i);
        many.add (juce::var (e));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("m", many);
    edits.fromVar (juce::var (root));
    EXPECT_EQ (static_cast<int> (edits.forModel ("m").size()), CircuitEdits::maximumEditsPerModel);
}

TEST (SchematicDescription, EmptyDescriptionAndLookups)
{
    schematic::Description d;
    EXPECT_TRUE (d.electrical);
    EXPECT_TRUE (d.sections.empty());
    EXPECT_EQ (d.width, 0.0f);
    EXPECT_EQ (d.find ("x"), nullptr);
    EXPECT_EQ (d.findSection ("x"), nullptr);

    schematic::Component first, second;
    // With two parts of the same id the lookup returns the first one, and upper and lower case are
    // told apart.
    first.id = second.id = "e1";
    first.designator = "R1";
    d.components = { first, second };
    d.sections.push_back ({ "in", schematic::Section::Type::jack, {}, {}, {} });
    ASSERT_NE (d.find ("e1"), nullptr);
    EXPECT_EQ (d.find ("e1")->designator, "R1");
    EXPECT_EQ (d.find ("E1"), nullptr);
    EXPECT_NE (d.findSection ("in"), nullptr);
}

} // namespace
} // namespace talvik::ampsim
