/*
 * Checks the node catalogue made from the rig's first instances, and the mapping between nodes and
 * modules in both directions. nodeTypeFor leads from a module to the type of its node, while
 * moduleKindFor and moduleIdFor lead from a node back to a module, using the node's instance
 * parameter. The fixture's document is built on the same catalogue, so adding nodes to it shows
 * whether the limits take effect. The order of the types is part of what is checked, since it
 * follows the order of the rig's modules.
 */
#include "RoutingTestSupport.h"

#include <gtest/gtest.h>

namespace talvik::ampsim::routing
{
namespace
{
class RoutingCatalogTest : public test::RoutingDocumentTest
{
};

TEST_F (RoutingCatalogTest, HoldsOneTypePerDeviceKindThenSplit)
{
    struct Expected
    {
        const char* id;
        const char* name;
        const char* category;
    };
    // The order is that of the 27 first instances, with split added at the end because no module
    // stands behind it. Inserting a device into the rig's table moves all later entries.
    const Expected expected[] = {
        { "input", "Input", "Routing" },
        { "fx:gate", "Gate", "Effects" },
        { "fx:compressor", "Compressor", "Effects" },
        { "fx:wah", "Wah", "Effects" },
        { "fx:overdrive", "Overdrive", "Effects" },
        { "fx:distortion", "Distortion", "Effects" },
        { "fx:fuzz", "Fuzz", "Effects" },
        { "fx:muff", "Sustain Fuzz", "Effects" },
        { "fx:vintage-phaser", "Vintage Phaser", "Effects" },
        { "fx:tremolo", "Tremolo", "Effects" },
        { "fx:vintage-comp", "Vintage Comp", "Effects" },
        { "fx:vintage-chorus", "Vintage Chorus", "Effects" },
        { "fx:vintage-flanger", "Vintage Flanger", "Effects" },
        { "fx:vintage-delay", "Vintage Delay", "Effects" },
        { "fx:vintage-octave", "Vintage Octave", "Effects" },
        { "fx:vintage-vibe", "Vintage Vibe", "Effects" },
        { "fx:eq", "EQ", "Effects" },
        { "fx:custom-pedal", "Custom pedal", "Effects" },
        { "fx:chorus", "Chorus", "Effects" },
        { "fx:phaser", "Phaser", "Effects" },
        { "fx:delay", "Delay", "Effects" },
        { "fx:reverb", "Reverb", "Effects" },
        { "amp", "Amp", "Amp and cab" },
        { "cab", "Cab", "Amp and cab" },
        { "output", "Output", "Routing" },
        { "mix", "Mixer", "Routing" },
        { "pan", "Pan", "Routing" },
        { "split", "Split", "Routing" },
    };
    const auto& types = catalog.getTypes();
    // Stops the test on a wrong size, as the loop below would otherwise read past the end of the
    // expected list.
    ASSERT_EQ (types.size(), std::size (expected));
    for (size_t i = 0; i < types.size(); ++i)
    {
        EXPECT_EQ (types[i].id, expected[i].id) << i;
        EXPECT_EQ (types[i].name, expected[i].name) << i;
        EXPECT_EQ (types[i].category, expected[i].category) << i;
        EXPECT_TRUE (types[i].icon.isEmpty());
    }
    EXPECT_EQ (types[27].description, "Sends one signal into two paths");
    // Categories come in the order in which they first appear: the input brings Routing, the gate
    // Effects and the amp the third. The later output adds nothing new.
    EXPECT_EQ (catalog.getCategories(), juce::StringArray ({ "Routing", "Effects", "Amp and cab" }));
}

TEST_F (RoutingCatalogTest, PortsAndLimitsFollowTheModuleType)
{
    struct Expected
    {
        const char* type;
        const char* ports; // id and direction: "in>" input, "out<" output
        int maxCount;
    };
    // The order of the ports counts too, because they are joined into one text: a mixer has to
    // list a, b and then out.
    const Expected expected[] = {
        { "input", "out<", 1 }, { "fx:delay", "in> out<", 2 }, { "amp", "in> out<", 2 }, { "cab", "in> out<", 2 },
        { "output", "in>", 1 }, { "mix", "a> b> out<", 3 },    { "pan", "in> out<", 4 }, { "split", "in> a< b<", 4 },
    };
    for (const auto& e : expected)
    {
        const auto* type = catalog.find (e.type);
        ASSERT_NE (type, nullptr) << e.type;
        juce::StringArray ports;
        for (const auto& port : type->ports)
            ports.add (port.id + (port.isInput ? ">" : "<"));
        EXPECT_EQ (ports.joinIntoString (" "), e.ports) << e.type;
        EXPECT_EQ (type->maxCount, e.maxCount) << e.type;
    }
    // The port id is what cables refer to; the name is the text shown for it, and it differs at
    // least in case.
    EXPECT_EQ (catalog.find ("mix")->findPort ("a")->name, "A");
    EXPECT_EQ (catalog.find ("amp")->findPort ("in")->name, "In");
    EXPECT_EQ (catalog.find ("amp")->findPort ("out")->name, "Out");
}

TEST_F (RoutingCatalogTest, DeviceNodesCarryTheExpertInstanceParameter)
{
    const auto* spec = catalog.find ("fx:gate")->findParameter ("instance");
    ASSERT_NE (spec, nullptr);
    EXPECT_EQ (spec->name, "Instance");
    EXPECT_TRUE (spec->unit.isEmpty());
    EXPECT_EQ (spec->minimum, 0.0);
    // The range goes up to 3 although a rig device has at most two instances. It counts from zero,
    // so 3 stands for the fourth instance.
    EXPECT_EQ (spec->maximum, 3.0);
    EXPECT_EQ (spec->defaultValue, 0.0);
    EXPECT_FALSE (spec->logarithmic);
    EXPECT_TRUE (spec->choices.isEmpty());
    EXPECT_TRUE (spec->expert);
    // A split has no module, so there is no instance to choose.
    EXPECT_TRUE (catalog.find ("split")->parameters.empty());
}

TEST_F (RoutingCatalogTest, DocumentHoldsNoMoreNodesOfATypeThanAllowed)
{
    struct Limit
    {
        const char* type;
        int count;
    };
    for (const auto& limit :
         { Limit { "input", 1 }, Limit { "output", 1 }, Limit { "fx:gate", 2 }, Limit { "fx:custom-pedal", 2 },
           Limit { "amp", 2 }, Limit { "cab", 2 }, Limit { "mix", 3 }, Limit { "pan", 4 }, Limit { "split", 4 } })
    {
        int added = 0;
        // addNode returns an empty id once the type is full, which ends the loop. The bound of 10
        // keeps a type without a limit from looping forever. Nodes of earlier types stay in the
        // document, as the limits are counted per type.
        while (document.addNode (limit.type, {}).isNotEmpty() && added < 10)
            ++added;
        EXPECT_EQ (added, limit.count) << limit.type;
    }
    // A loaded routing may hold four times what the catalogue allows, no more.
    EXPECT_EQ (document.maxLoadableNodes(), 4 * 59);
}

TEST_F (RoutingCatalogTest, NodeTypeOfEachKindOfModule)
{
    struct Case
    {
        ModuleInfo info;
        const char* type;
    };
    // The kind decides and not the id, so "delay2" still gives "fx:delay". Where an effect has no
    // kind, as with the looper, its id takes that place. Post effects and a type value outside the
    // known ones are treated like effects.
    const Case cases[] = {
        { { "input", {}, 0, "Input", {}, ModuleType::input, false }, "input" },
        { { "delay2", "delay", 1, "Delay B", {}, ModuleType::effect, true }, "fx:delay" },
        { { "shimmer", "shimmer", 0, "Shimmer", {}, ModuleType::postEffect, true }, "fx:shimmer" },
        { { "amp", "amp", 0, "Amp", {}, ModuleType::amp, false }, "amp" },
        { { "cab", "cab", 0, "Cab", {}, ModuleType::cab, false }, "cab" },
        { { "output", {}, 0, "Output", {}, ModuleType::output, false }, "output" },
        { { "mix", "mix", 0, "Mixer", {}, ModuleType::routing, false }, "mix" },
        { { "looper", {}, 0, "Looper", {}, ModuleType::effect, false }, "fx:looper" },
        { { "odd", "odd", 0, "Odd", {}, static_cast<ModuleType> (9), false }, "fx:odd" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (nodeTypeFor (c.info), c.type) << c.info.id;
}

TEST_F (RoutingCatalogTest, ModuleKindAndIdOfANode)
{
    // The "fx:" prefix is dropped, other types are their own kind, and a split gives an empty text
    // for having no module.
    EXPECT_EQ (moduleKindFor ("split"), "");
    EXPECT_EQ (moduleKindFor ("fx:vintage-delay"), "vintage-delay");
    EXPECT_EQ (moduleKindFor ("amp"), "amp");
    EXPECT_EQ (moduleKindFor ("mix"), "mix");

    // Added first, so it is the first node in the document's state, where the direct edit further
    // down looks for it.
    const auto delay = document.addNode ("fx:delay", {});
    const auto split = document.addNode ("split", {});
    struct Case
    {
        double instance;
        const char* id;
    };
    // The number in the id is the instance plus one and is left out for the first: 1 gives
    // "delay2". Fractions are cut off and not rounded, so 2.9 counts as 2 and gives "delay3".
    for (const auto& c : { Case { 0, "delay" }, Case { 1, "delay2" }, Case { 3, "delay4" }, Case { 2.9, "delay3" } })
    {
        document.setParameter (delay, "instance", c.instance);
        EXPECT_EQ (moduleIdFor (document, *document.findNode (delay)), c.id) << c.instance;
    }
    // A negative instance (only a file can hold one) names the first instance.
    document.getState()
        .getChild (0)
        .getChild (0)
        .getChildWithName ("Parameters")
        .setProperty ("instance", -2.0, nullptr);
    // Without a lower bound, -2 would give an id that no module has.
    EXPECT_EQ (moduleIdFor (document, *document.findNode (delay)), "delay");
    EXPECT_EQ (moduleIdFor (document, *document.findNode (split)), "");
}

TEST_F (RoutingCatalogTest, TextsAreTranslated)
{
    const juce::File file (juce::String (PELLARO_SOURCE_DIR) + "/content/translations/pellaro/de.txt");
    // The mappings are global to the process and setCurrentMappings takes ownership of the object,
    // so it is not deleted here.
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (file.loadFileAsString(), false));
    const auto german = makeCatalog (rig.firstInstances());
    // Names are translated while the catalogue is built, so the mappings can go before the checks.
    // Leaving them in place would turn the texts of later tests German.
    juce::LocalisedStrings::setCurrentMappings (nullptr);

    EXPECT_EQ (german.find ("split")->name, "Splitter");
    juce::StringArray categories ("Routing", "Effekte");
    // Text outside ASCII has to go through fromUTF8, since a juce::String made from a plain
    // literal expects ASCII.
    categories.add (juce::String::fromUTF8 ("Verst\xc3\xa4rker und Box"));
    EXPECT_EQ (german.getCategories(), categories);
    EXPECT_EQ (german.find ("amp")->findPort ("in")->name, "Eingang");
    EXPECT_EQ (german.find ("amp")->findParameter ("instance")->name, "Instanz");
}

} // namespace
} // namespace talvik::ampsim::routing
