#include "ampsim/amp/AmpModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
class CircuitEditsVersion : public ::testing::Test
{
protected:
    talvik::test::TemporaryHome home;
    AmpSimProcessor processor;

    AmpModule& amp() { return *dynamic_cast<AmpModule*> (processor.getChain().findModule ("amp")); }
    juce::ValueTree root() { return processor.getParameterState().state; }
    juce::String stored() { return root()[AmpSimProcessor::circuitEditsProperty].toString(); }

    // One edit of the first design's bias supply, under the given "version" member ("" for none).
    juce::String textWithVersion (const juce::String& versionMember)
    {
        return R"({"schema": "pellaro-circuit-edits", )" + versionMember + R"("devices": {"amp": {")"
            + amp().getModels()[0].id + R"(": [{"id": "pa.vb", "value": 400}]}}})";
    }
    void restore (const juce::String& text)
    {
        auto state = processor.getParameterState().copyState();
        state.setProperty (AmpSimProcessor::circuitEditsProperty, text, nullptr);
        processor.getParameterState().replaceState (state);
    }
};

// The format allows version 1 and reads a missing one as 0; a version of 2 or more is a newer
// format. Huge numbers, fractions and texts are read as the numbers they are, never cast to int
// (1e300 was undefined behaviour there, and 4294967297 wrapped round to 1).
TEST_F (CircuitEditsVersion, IsReadAsANumberAndComparedWithOne)
{
    struct Case
    {
        const char* version; // JSON of the member's value; null for no member
        bool applied;
    };
    const Case cases[] {
        { "1", true },    { "0", true },     { nullptr, true },  { "-7", true },     { "1.5", true },
        { "2", false },   { "2.0", false },  { "1e300", false }, { "-1e300", true }, { "4294967297", false },
        { "5e9", false }, { "\"1\"", true }, { "\"2\"", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.version != nullptr ? c.version : "missing");
        restore ({});
        ASSERT_FALSE (amp().hasCircuitEdits());
        const auto text = textWithVersion (c.version != nullptr ? "\"version\": " + juce::String (c.version) + ", "
                                                                : juce::String());
        restore (text);
        EXPECT_EQ (amp().hasCircuitEdits(), c.applied);
        EXPECT_EQ (processor.hasNewerCircuitEdits(), ! c.applied);
        EXPECT_EQ (stored(), text);
    }
}

TEST_F (CircuitEditsVersion, NewerEditsStayInTheStateUntilAPartIsEdited)
{
    const auto newer = textWithVersion (R"("version": 2, )");
    restore (newer);
    ASSERT_TRUE (processor.hasNewerCircuitEdits());
    ASSERT_FALSE (amp().hasCircuitEdits());

    // Stores that carry no edit of this session leave the text alone: applying the user's amp
    // (which stores the edits) and a store after a refused or reset value.
    ASSERT_TRUE (processor.applyAmpCircuit().has_value());
    processor.storeCircuitEdits();
    EXPECT_EQ (stored(), newer);

    // A saved state and a user preset carry it on, and bring it back as it was.
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    AmpSimProcessor reopened;
    reopened.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (reopened.getParameterState().state[AmpSimProcessor::circuitEditsProperty].toString(), newer);
    EXPECT_TRUE (reopened.hasNewerCircuitEdits());
    EXPECT_TRUE (processor.getPresetManager().captureState().contains ("&quot;version&quot;: 2"));

    // The user's first part edit here replaces it with what this version holds.
    ASSERT_TRUE (amp().setCircuitValue ("pa.vb", 410.0).has_value());
    processor.storeCircuitEdits();
    EXPECT_FALSE (processor.hasNewerCircuitEdits());
    const auto json = juce::JSON::parse (stored());
    EXPECT_EQ (static_cast<double> (json["version"]), 1.0);
    // On the user's amp, which plays since it was applied.
    auto* models = json["devices"]["amp"].getDynamicObject();
    ASSERT_NE (models, nullptr);
    ASSERT_EQ (models->getProperties().size(), 1);
    const auto* edits = models->getProperties().getValueAt (0).getArray();
    ASSERT_NE (edits, nullptr);
    ASSERT_EQ (edits->size(), 1);
    EXPECT_EQ (static_cast<double> ((*edits)[0]["value"]), 410.0);

    // Without edits again, the property goes as it always did.
    amp().resetCircuit();
    processor.storeCircuitEdits();
    EXPECT_FALSE (root().hasProperty (AmpSimProcessor::circuitEditsProperty));
}

} // namespace
} // namespace talvik::ampsim
