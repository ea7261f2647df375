/*
 * Pins what the four effects expose to the outside: ids, names, flags, parameter ranges, panel
 * layout and their place in the rig. The expected values are written out as tables of plain rows,
 * and the first test walks them against modules registered in a parameter host, including the
 * order of registration. The second reads the panel descriptions of modules that have no host, and
 * the third builds the whole processor and checks chain order, bypass parameters and routing node
 * types.
 */
#include "ampsim/effects/CompressorModule.h"
#include "ampsim/effects/GraphicEqModule.h"
#include "ampsim/effects/NoiseGateModule.h"
#include "ampsim/effects/WahModule.h"
#include "ampsim/rig/AmpSimProcessor.h"
#include "ampsim/rig/routing/RoutingCatalog.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"
#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
// One expected parameter. Start, end, interval and default are in the parameter's own units, not
// normalised to 0..1, and the trailing isBool may be left out of a row.
struct ParameterRow
{
    const char* name;
    const char* displayName;
    float start, end, interval, skew, defaultValue;
    const char* label;
    bool isBool = false;
};

// One expected module instance. The module is borrowed and must outlive the row; id is also the
// prefix of its parameter ids, while kind is shared by both instances.
struct ModuleRow
{
    Module* module;
    const char* id;
    const char* kind;
    int index;
    const char* name;
    const char* description;
    bool postCapable;
    std::vector<ParameterRow> parameters;
};

// The order of the rows counts, here and in the three lists below, because the ids are finally
// compared as a sequence. A skew of 0.5 squares the knob position, so the middle of the release
// knob gives 10 + 490 * 0.25 = 132.5 ms.
std::vector<ParameterRow> gateParameters()
{
    return { { "threshold", "Threshold", -80, -10, 0.5f, 1, -50, "dB" },
             { "release", "Release", 10, 500, 1, 0.5f, 80, "ms" } };
}

std::vector<ParameterRow> compressorParameters()
{
    return { { "sustain", "Sustain", 0, 10, 0.1f, 1, 5, "" },
             { "attack", "Attack", 1, 100, 1, 0.5f, 10, "ms" },
             { "level", "Level", 0, 10, 0.1f, 1, 5, "" },
             { "blend", "Blend", 0, 100, 1, 1, 100, "%" } };
}

// The switch is listed as a 0..1 range with interval 1, which is how a juce::AudioParameterBool
// reports itself; the final true makes the test demand that class.
std::vector<ParameterRow> wahParameters()
{
    return { { "pedal", "Pedal", 0, 1, 0.01f, 1, 0.5f, "" },
             { "resonance", "Resonance", 0, 10, 0.1f, 1, 6, "" },
             { "auto", "Auto-wah", 0, 1, 1, 1, 0, "", true },
             { "sensitivity", "Sensitivity", 0, 10, 0.1f, 1, 5, "" } };
}

// Ten bands with identical ranges, then the level, which must stay last: eleven rows in all.
std::vector<ParameterRow> eqParameters()
{
    const char* labels[] = { "31", "63", "125", "250", "500", "1k", "2k", "4k", "8k", "16k" };
    // Rows store bare pointers, so names must be literals that live on after the return; ids
    // assembled in a local string would dangle. Labels and names pair up by position.
    const char* names[] = { "band0", "band1", "band2", "band3", "band4", "band5", "band6", "band7", "band8", "band9" };
    std::vector<ParameterRow> rows;
    for (int i = 0; i < 10; ++i)
        rows.push_back ({ names[i], labels[i], -12, 12, 0.5f, 1, 0, "dB" });
    rows.push_back ({ "level", "Level", -12, 12, 0.5f, 1, 0, "dB" });
    return rows;
}

TEST (EffectIdentity, IdsNamesFlagsAndParametersOfBothInstances)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // The constructor argument is the zero-based instance: 0 keeps the bare id, such as gate, and
    // 1 gives gate2 with the name Gate B.
    NoiseGateModule gate (0), gate2 (1);
    CompressorModule compressor (0), compressor2 (1);
    WahModule wah (0), wah2 (1);
    GraphicEqModule eq (0), eq2 (1);
    // The host registers parameters in this order, so the rows below must list the modules in the
    // same one.
    test::ParameterHost host { &gate, &gate2, &compressor, &compressor2, &wah, &wah2, &eq, &eq2 };

    const char* gateText = "Noise gate with hysteresis against hum in playing pauses";
    const char* compressorText = "Compressor pedal: sustain, attack, level, blend";
    const char* wahText = "Resonant band-pass with pedal or envelope (auto-wah)";
    // Both instances of an effect share description, kind and parameter list, and differ only in
    // id, index and name. Only the EQ is expected to be postCapable.
    const ModuleRow rows[] = {
        { &gate, "gate", "gate", 0, "Gate", gateText, false, gateParameters() },
        { &gate2, "gate2", "gate", 1, "Gate B", gateText, false, gateParameters() },
        { &compressor, "compressor", "compressor", 0, "Compressor", compressorText, false, compressorParameters() },
        { &compressor2, "compressor2", "compressor", 1, "Compressor B", compressorText, false, compressorParameters() },
        { &wah, "wah", "wah", 0, "Wah", wahText, false, wahParameters() },
        { &wah2, "wah2", "wah", 1, "Wah B", wahText, false, wahParameters() },
        { &eq, "eq", "eq", 0, "EQ", "Graphic 10-band EQ", true, eqParameters() },
        { &eq2, "eq2", "eq", 1, "EQ B", "Graphic 10-band EQ", true, eqParameters() },
    };

    juce::StringArray expectedIds;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        const auto& info = row.module->getInfo();
        EXPECT_EQ (info.id, row.id);
        EXPECT_EQ (info.kind, row.kind);
        EXPECT_EQ (info.index, row.index);
        EXPECT_EQ (info.name, row.name);
        EXPECT_EQ (info.description, row.description);
        EXPECT_EQ (info.type, ModuleType::effect);
        EXPECT_EQ (info.postCapable, row.postCapable);
        // The node type is built from the kind, not the id, so gate and gate2 both map to fx:gate.
        EXPECT_EQ (routing::nodeTypeFor (info), juce::String ("fx:") + row.kind);

        for (const auto& p : row.parameters)
        {
            // For the second gate's first row this gives gate2.threshold.
            const auto id = juce::String (row.id) + "." + p.name;
            SCOPED_TRACE (id);
            expectedIds.add (id);
            auto* parameter = host.state.getParameter (id);
            // A fatal check, since the lines after it dereference the pointer.
            ASSERT_NE (parameter, nullptr);
            EXPECT_EQ (parameter->getName (100), p.displayName);
            EXPECT_EQ (parameter->getLabel(), p.label);
            EXPECT_EQ (parameter->getVersionHint(), 1);
            // Compares in both directions: a switch must be a bool parameter, and a knob must not
            // be one.
            EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr, p.isBool);
            const auto& range = parameter->getNormalisableRange();
            EXPECT_FLOAT_EQ (range.start, p.start);
            EXPECT_FLOAT_EQ (range.end, p.end);
            EXPECT_FLOAT_EQ (range.interval, p.interval);
            EXPECT_FLOAT_EQ (range.skew, p.skew);
            EXPECT_FALSE (range.symmetricSkew);
            // getDefaultValue is normalised, so it is taken back through the range first. For the
            // gate's release, 80 ms is stored as the square root of 70 / 490, about 0.378, and
            // comes back as 80.
            EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), p.defaultValue);
        }
    }
    // Nothing more, and in the order of the rows.
    EXPECT_EQ (host.parameterIds(), expectedIds);
}

// The modules are described without a parameter host, so panels must carry parameter ids as text
// and not depend on registered parameters. Section and control positions are part of the
// expectation.
TEST (EffectIdentity, PanelsNameEveryParameterAndTheMeters)
{
    juce::ScopedJuceInitialiser_GUI gui;
    NoiseGateModule gate (1);
    CompressorModule compressor (0);
    WahModule wah (0);
    GraphicEqModule eq (1);

    const auto gatePanel = gate.describe();
    EXPECT_EQ (gatePanel.title, "Gate B");
    // Sizes are asserted before indexing, so a missing section or control ends the test instead of
    // reading past the end.
    ASSERT_EQ (gatePanel.sections.size(), 1u);
    EXPECT_EQ (gatePanel.sections[0].title, "Gate");
    ASSERT_EQ (gatePanel.sections[0].controls.size(), 3u);
    EXPECT_EQ (gatePanel.sections[0].controls[0].parameterId, "gate2.threshold");
    EXPECT_EQ (gatePanel.sections[0].controls[1].parameterId, "gate2.release");
    EXPECT_EQ (gatePanel.sections[0].controls[2].kind, plugins::ui::Control::reductionMeter);
    EXPECT_EQ (gatePanel.sections[0].controls[2].label, "GR");
    // No audio has been processed yet, so the meter's callback has to report no reduction.
    EXPECT_FLOAT_EQ (gatePanel.sections[0].controls[2].value(), 0.0f);

    const auto compressorPanel = compressor.describe();
    ASSERT_EQ (compressorPanel.sections[0].controls.size(), 5u);
    EXPECT_EQ (compressorPanel.sections[0].title, "Compressor");
    EXPECT_EQ (compressorPanel.sections[0].controls[3].parameterId, "compressor.blend");
    EXPECT_EQ (compressorPanel.sections[0].controls[4].kind, plugins::ui::Control::reductionMeter);

    const auto wahPanel = wah.describe();
    ASSERT_EQ (wahPanel.sections[0].controls.size(), 4u);
    EXPECT_EQ (wahPanel.sections[0].title, "Wah");
    EXPECT_EQ (wahPanel.sections[0].controls[2].parameterId, "wah.auto");

    const auto eqPanel = eq.describe();
    EXPECT_EQ (eqPanel.title, "EQ B");
    ASSERT_EQ (eqPanel.sections.size(), 2u);
    EXPECT_EQ (eqPanel.sections[0].title, "Frequency response");
    EXPECT_TRUE (eqPanel.sections[0].controls.empty());
    EXPECT_EQ (eqPanel.sections[0].componentHeight, 120);
    // Asserted before the next line calls it; that call has to produce a component.
    ASSERT_TRUE (eqPanel.sections[0].component);
    EXPECT_NE (eqPanel.sections[0].component(), nullptr);
    EXPECT_EQ (eqPanel.sections[1].title, "Bands");
    // Ten bands at 0 to 9 and the level at 10.
    ASSERT_EQ (eqPanel.sections[1].controls.size(), 11u);
    EXPECT_EQ (eqPanel.sections[1].controls[0].parameterId, "eq2.band0");
    EXPECT_EQ (eqPanel.sections[1].controls[10].parameterId, "eq2.level");
    for (const auto& control : eqPanel.sections[1].controls)
        EXPECT_TRUE (control.label.isEmpty());
}

// The temporary home is declared before the processor, so it is in place during construction and
// is removed only after the processor is gone.
TEST (EffectIdentity, TheRigPlacesThemInItsFixedOrderWithBypassAndRoutingTypes)
{
    talvik::test::TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    AmpSimProcessor processor;
    auto& chain = processor.getChain();
    juce::StringArray ids;
    for (const auto& module : chain.getModules())
        ids.add (module->getInfo().id);

    // Each instance's stomps come after the input (or the output) and before its amp, in this order.
    const auto before = [&] (const char* a, const char* b)
    { return ids.indexOf (a) >= 0 && ids.indexOf (a) < ids.indexOf (b); };
    // The pairs form two chains, input to amp and output to amp2, and compare relative order only,
    // so other modules may stand between. An absent id has index -1: the check for >= 0 rejects a
    // missing first module, and a missing second one fails the comparison.
    for (const auto& [first, second] :
         std::initializer_list<std::pair<const char*, const char*>> { { "input", "gate" },
                                                                      { "gate", "compressor" },
                                                                      { "compressor", "wah" },
                                                                      { "wah", "eq" },
                                                                      { "eq", "amp" },
                                                                      { "output", "gate2" },
                                                                      { "gate2", "compressor2" },
                                                                      { "compressor2", "wah2" },
                                                                      { "wah2", "eq2" },
                                                                      { "eq2", "amp2" } })
        EXPECT_TRUE (before (first, second)) << first << " before " << second << " in " << ids.joinIntoString (" ");

    // Bypass parameters are looked up in the processor's state; the modules' own parameter lists
    // in the first test hold none. The catalog is searched by kind, so both instances must resolve
    // to the same entry.
    for (const char* id : { "gate", "compressor", "wah", "eq", "gate2", "compressor2", "wah2", "eq2" })
    {
        EXPECT_NE (processor.getParameterState().getParameter (juce::String (id) + ".bypass"), nullptr) << id;
        const auto* module = chain.findModule (id);
        ASSERT_NE (module, nullptr) << id;
        EXPECT_NE (chain.getRoutingDocument().getCatalog().find ("fx:" + module->getInfo().kind), nullptr) << id;
    }
}

} // namespace
} // namespace talvik::ampsim
