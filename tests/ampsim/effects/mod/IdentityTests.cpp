/*
 * Pins down what the effects present to the outside: ids, names, parameter ranges, defaults and
 * panel layout. The expected values stand in tables, one parameter list per effect kind, which
 * identities() expands into a row for each of two instances. The single test builds the module of
 * each row, compares its info, attaches it to a host to compare the parameters, and last compares
 * the panel it describes. The order of a parameter list counts, since host and panel are both
 * compared with it by position.
 */
#include "EffectHost.h"
#include "ampsim/effects/DelayModule.h"
#include "ampsim/effects/ModulationModule.h"
#include "ampsim/effects/PhaserModule.h"
#include "ampsim/effects/ReverbModule.h"

#include <gtest/gtest.h>

#include <functional>

namespace talvik::ampsim
{
namespace
{
// Expected properties of one parameter, in real units rather than the normalised 0 to 1. The range
// fields and the label are compared for floats only; a choice is checked by its texts and a switch
// by its type.
struct Parameter
{
    const char* name;
    float start, end, interval, skew, defaultValue; // a choice or switch: 0, count - 1, 1, 1, index
    const char* label;
    juce::StringArray choices; // empty for a float; "off"/"on" marks a switch
};

// Expected identity of one module instance, with the factory that creates it. The id differs
// between instances, while the kind is shared by both.
struct Identity
{
    std::function<std::unique_ptr<Module>()> make;
    const char* id;
    const char* kind;
    int index;
    const char* name;
    const char* description;
    const char* sectionTitle;
    std::vector<Parameter> parameters;
};

std::vector<Parameter> chorusParameters()
{
    // A skew of 0.5 gives the low end more of the knob's travel: the rate at half travel is 0.05 +
    // 7.95 * 0.5^2, about 2.04 Hz.
    return { { "mode", 0, 1, 1, 1, 0, "", { "Chorus", "Flanger" } },
             { "rate", 0.05f, 8, 0.01f, 0.5f, 0.8f, "Hz", {} },
             { "depth", 0, 100, 1, 1, 40, "%", {} },
             { "feedback", -90, 90, 1, 1, 0, "%", {} },
             { "mix", 0, 100, 1, 1, 50, "%", {} } };
}

std::vector<Parameter> phaserParameters()
{
    return { { "rate", 0.05f, 8, 0.01f, 0.5f, 0.5f, "Hz", {} },
             { "depth", 0, 100, 1, 1, 70, "%", {} },
             { "centre", 100, 4000, 1, 0.5f, 800, "Hz", {} },
             { "feedback", -90, 90, 1, 1, 30, "%", {} },
             { "mix", 0, 100, 1, 1, 50, "%", {} } };
}

std::vector<Parameter> delayParameters()
{
    // The mode default is an index into the choices, so 1 means Tape.
    return { { "time", 10, 2000, 1, 0.4f, 380, "ms", {} },
             { "feedback", 0, 95, 1, 1, 35, "%", {} },
             { "mix", 0, 100, 1, 1, 25, "%", {} },
             { "mode", 0, 1, 1, 1, 1, "", { "Digital", "Tape" } },
             { "tone", 500, 12000, 1, 0.5f, 3500, "Hz", {} },
             { "pingPong", 0, 1, 1, 1, 0, "", { "off", "on" } } };
}

std::vector<Parameter> reverbParameters()
{
    return { { "mode", 0, 1, 1, 1, 0, "", { "Spring", "Room" } },
             { "size", 0, 10, 0.1f, 1, 4, "", {} },
             { "damping", 0, 10, 0.1f, 1, 5, "", {} },
             { "mix", 0, 100, 1, 1, 20, "%", {} } };
}

// Builds eight rows, four kinds times two instances. Instance 0 has the bare id and name; instance
// 1 adds 2 to the id and B to the name, as in delay2 and Delay B.
std::vector<Identity> identities()
{
    std::vector<Identity> rows;
    for (int index = 0; index < 2; ++index)
    {
        const bool second = index == 1;
        // The factory captures index by value because it is called after this loop has ended.
        rows.push_back ({ [index] { return std::make_unique<ModulationModule> (index); }, second ? "chorus2" : "chorus",
                          "chorus", index, second ? "Chorus B" : "Chorus", "Chorus or flanger: modulated delay",
                          "Chorus / Flanger", chorusParameters() });
        rows.push_back ({ [index] { return std::make_unique<PhaserModule> (index); }, second ? "phaser2" : "phaser",
                          "phaser", index, second ? "Phaser B" : "Phaser", "All-pass chain with LFO", "Phaser",
                          phaserParameters() });
        rows.push_back ({ [index] { return std::make_unique<DelayModule> (index); }, second ? "delay2" : "delay",
                          "delay", index, second ? "Delay B" : "Delay",
                          "Echo, digital or tape-style, with ping-pong behind the cab", "Delay", delayParameters() });
        rows.push_back ({ [index] { return std::make_unique<ReverbModule> (index); }, second ? "reverb2" : "reverb",
                          "reverb", index, second ? "Reverb B" : "Reverb", "Reverb: room or spring", "Reverb",
                          reverbParameters() });
    }
    return rows;
}

// Derives the expected English name from the id: "feedback" becomes "Feedback". The two special
// cases are names that capitalising the first letter would not give, "Center" with its other
// spelling and "Ping-pong" with its hyphen.
juce::String displayNameFor (const char* name)
{
    const juce::String n (name);
    if (n == "centre")
        return "Center";
    if (n == "pingPong")
        return "Ping-pong";
    return n.substring (0, 1).toUpperCase() + n.substring (1);
}

TEST (EffectIdentity, IdsNamesFlagsParametersRangesDefaultsAndPanels)
{
    juce::ScopedJuceInitialiser_GUI gui;
    for (const auto& row : identities())
    {
        SCOPED_TRACE (row.id);
        auto module = row.make();
        const auto& info = module->getInfo();
        EXPECT_EQ (info.id, row.id);
        EXPECT_EQ (info.kind, row.kind);
        EXPECT_EQ (info.index, row.index);
        EXPECT_EQ (info.name, row.name);
        EXPECT_EQ (info.description, row.description);
        EXPECT_EQ (info.type, ModuleType::effect);
        EXPECT_TRUE (info.postCapable);
        EXPECT_TRUE (hasBypassParameter (info.type));

        // Declared after module, so the host goes first and never outlives the module it points
        // to.
        test::ParameterHost host { module.get() };
        // Stops the test on a wrong count, because the loop below indexes both lists. No row lists
        // a bypass parameter, although the type has one, so the host's ids must not include it
        // either.
        ASSERT_EQ (host.parameterIds().size(), (int)row.parameters.size());
        for (size_t i = 0; i < row.parameters.size(); ++i)
        {
            const auto& expected = row.parameters[i];
            const auto id = juce::String (row.id) + "." + expected.name;
            // Nested in the row's trace, so a failure names both the module and the parameter.
            SCOPED_TRACE (id);
            EXPECT_EQ (host.parameterIds()[(int)i], id);
            auto* parameter = host.state.getParameter (id);
            ASSERT_NE (parameter, nullptr);
            EXPECT_EQ (parameter->getName (100), displayNameFor (expected.name));
            EXPECT_EQ (parameter->getVersionHint(), 1);
            // JUCE keeps the default normalised, so it is converted back first: a chorus rate of
            // 0.8 Hz is stored as about 0.307, the square root of 0.75 / 7.95.
            EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), expected.defaultValue);
            // The raw value is already in real units, and must equal the default before any knob
            // has moved.
            EXPECT_FLOAT_EQ (host.state.getRawParameterValue (id)->load(), expected.defaultValue);
            // An empty choice list marks a float. A list starting with "off" marks a switch, and
            // those two words are not themselves compared with the parameter.
            if (expected.choices.isEmpty())
            {
                auto* ranged = dynamic_cast<juce::AudioParameterFloat*> (parameter);
                ASSERT_NE (ranged, nullptr);
                EXPECT_FLOAT_EQ (ranged->range.start, expected.start);
                EXPECT_FLOAT_EQ (ranged->range.end, expected.end);
                EXPECT_FLOAT_EQ (ranged->range.interval, expected.interval);
                EXPECT_FLOAT_EQ (ranged->range.skew, expected.skew);
                EXPECT_FALSE (ranged->range.symmetricSkew);
                EXPECT_EQ (parameter->getLabel(), expected.label);
            }
            else if (expected.choices[0] == "off")
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameter), nullptr);
            else
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter);
                // The cast gives null for another parameter type; stopping here keeps the next
                // line from dereferencing it.
                ASSERT_NE (choice, nullptr);
                EXPECT_EQ (choice->choices, expected.choices);
            }
        }

        const auto panel = module->describe();
        EXPECT_EQ (panel.title, row.name);
        // Must stop on failure, since the lines below read sections[0].
        ASSERT_EQ (panel.sections.size(), 1u);
        EXPECT_EQ (panel.sections[0].title, row.sectionTitle);
        EXPECT_FALSE (panel.sections[0].component);
        // Each parameter has exactly one control, in the same order as the parameter list, so
        // adding or moving a parameter means changing the panel and the table together.
        ASSERT_EQ (panel.sections[0].controls.size(), row.parameters.size());
        for (size_t i = 0; i < row.parameters.size(); ++i)
        {
            const auto& control = panel.sections[0].controls[i];
            EXPECT_EQ (control.kind, plugins::ui::Control::parameter);
            EXPECT_EQ (control.parameterId, juce::String (row.id) + "." + row.parameters[i].name);
            // The panel sets no label or help text of its own on these controls.
            EXPECT_TRUE (control.label.isEmpty());
            EXPECT_TRUE (control.help.isEmpty());
        }
    }
}

} // namespace
} // namespace talvik::ampsim
