/*
 * Checks the small rules that modules share: how ids and display names are built from a kind and
 * an index, which module types get a bypass, and how parameters are named. The last test runs a
 * fake module through the bypass path and expects the audio to come out unchanged. The ids matter
 * beyond the display, because parameter ids are built on them.
 */
#include "RigModules.h"
#include "ampsim/module/ModuleParameters.h"

#include <gtest/gtest.h>

namespace talvik::ampsim
{
namespace
{
TEST (ModuleIdentity, IdsAndNamesCountInstancesFromTheSecond)
{
    struct Case
    {
        const char* kind;
        const char* name;
        int index;
        const char* id;
        const char* displayName;
    };
    // The index counts from 0 but the id from 1, and the first instance carries no suffix. Index 2
    // therefore gives "mix3" and the letter C.
    const Case cases[] = {
        { "delay", "Delay", 0, "delay", "Delay" },
        { "delay", "Delay", 1, "delay2", "Delay B" },
        { "mix", "Mixer", 2, "mix3", "Mixer C" },
        { "pan", "Pan", 3, "pan4", "Pan D" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (makeModuleId (c.kind, c.index), c.id);
        EXPECT_EQ (makeModuleName (c.name, c.index), c.displayName);
    }
}

TEST (ModuleIdentity, OnlyDevicesInTheSignalPathHaveABypass)
{
    EXPECT_FALSE (hasBypassParameter (ModuleType::input));
    EXPECT_TRUE (hasBypassParameter (ModuleType::effect));
    EXPECT_TRUE (hasBypassParameter (ModuleType::amp));
    EXPECT_TRUE (hasBypassParameter (ModuleType::cab));
    EXPECT_TRUE (hasBypassParameter (ModuleType::postEffect));
    EXPECT_FALSE (hasBypassParameter (ModuleType::output));
    EXPECT_FALSE (hasBypassParameter (ModuleType::routing));
}

TEST (ModuleParameters, FloatParameterCarriesIdUnitAndRange)
{
    // The parameter id is the module id, a dot and the parameter's own name, so two delays cannot
    // clash.
    const auto parameter = floatParameter ("delay2", "time", "Time", { 1.0f, 2000.0f }, 350.0f, "ms");
    EXPECT_EQ (parameter->getParameterID(), "delay2.time");
    EXPECT_EQ (parameter->getVersionHint(), 1);
    EXPECT_EQ (parameter->getName (100), "Time");
    EXPECT_EQ (parameter->getLabel(), "ms");
    EXPECT_EQ (parameter->get(), 350.0f);
    EXPECT_EQ (parameter->range.end, 2000.0f);
}

TEST (ModuleParameters, BypassIsNamedAfterTheModuleAndOffByDefault)
{
    const ModuleInfo info { "delay2", "delay", 1, "Delay B", {}, ModuleType::effect, true };
    const auto bypass = bypassParameter (info);
    EXPECT_EQ (bypass->getParameterID(), "delay2.bypass");
    EXPECT_EQ (bypass->getVersionHint(), 1);
    EXPECT_EQ (bypass->getName (100), "Delay B bypass");
    EXPECT_FALSE (bypass->get());

    const juce::File file (juce::String (PELLARO_SOURCE_DIR) + "/content/translations/pellaro/de.txt");
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (file.loadFileAsString(), false));
    const auto german = bypassParameter (info);
    // Removed before the name is read: the German name must have been fixed when the parameter was
    // created.
    juce::LocalisedStrings::setCurrentMappings (nullptr);
    EXPECT_EQ (german->getName (100), "Delay B Bypass");
}

TEST (ModuleDefaults, BypassedProcessingLeavesTheSignalAsItCame)
{
    test::FakeModule module ({ "gate", "gate", 0, "Gate", {}, ModuleType::effect, false });
    module.latency = 4; // would shift the signal if it ran
    juce::AudioBuffer<float> buffer (2, 16);
    // Every sample differs, for instance 103 for channel 1 at position 3, so a shift or swapped
    // channels would show.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 16; ++i)
            buffer.setSample (channel, i, static_cast<float> (channel * 100 + i));
    const juce::AudioBuffer<float> original (buffer);

    juce::dsp::AudioBlock<float> block (buffer);
    module.processBypassed (block);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ (buffer.getSample (channel, i), original.getSample (channel, i));

    EXPECT_TRUE (module.getFaceAssetId().isEmpty());
    // Nothing is expected of these two calls except that they return.
    module.updateOnMessageThread();
    module.setNonRealtime (true);
}

} // namespace
} // namespace talvik::ampsim
