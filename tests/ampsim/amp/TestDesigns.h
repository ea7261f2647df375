#pragma once

#include "ampsim/amp/AmpModel.h"

#include <vector>

namespace talvik::ampsim::test
{

enum class Character
{
    clean,
    crunch,
    highGain
};

struct NamedDesign
{
    AmpModel design;
    Character character;
};

// Power amp with real tubes: the coupled back end can play it.
inline void withPowerTubes (AmpModel& amp, const char* tubeName)
{
    const auto& row = AmpModel::powerTubeForName (tubeName);
    amp.powerTube = row.name;
    amp.powerAmp.hasPowerTubes = true;
    amp.powerAmp.power.tube = row.tube;
    amp.powerAmp.power.tubesPerSide = 2;
    amp.powerAmp.power.plateVolts = row.plateVolts;
    amp.powerAmp.power.screenVolts = row.plateVolts - 10.0;
    amp.powerAmp.power.biasVolts = 0.0;
    amp.powerAmp.power.idleAmps = row.idleAmps;
    amp.powerAmp.power.plateLoadOhms = row.plateLoadOhms / 2.0;
    amp.outputImpedanceRatio = row.tubePlateOhms / (row.plateLoadOhms / 2.0);
}

// Two 12AX7 stages, tone stack between them, negative feedback: a clean American combo.
inline AmpModel cleanTestDesign()
{
    AmpModel amp;
    amp.id = "test-clean";
    amp.name = "Test clean";
    AmpModel::Channel channel;
    channel.name = "Normal";
    channel.stages.resize (2);
    channel.gainAfterStage = 0;
    channel.toneStackAfterStage = 0;
    channel.toneStack = dsp::filters::ToneStackComponents::tweed();
    amp.channels.push_back (channel);
    amp.powerAmp.feedbackDb = 6.0;
    amp.powerAmp.sagAmount = 0.1;
    withPowerTubes (amp, "6L6GC");
    return amp;
}

// Four cascaded stages, a tight filter and a second channel without a tone stack: high gain.
inline AmpModel highGainTestDesign()
{
    AmpModel amp;
    amp.id = "test-lead";
    amp.name = "Test lead";
    AmpModel::Channel lead;
    lead.name = "Lead";
    lead.stages.resize (4);
    lead.stages[1].design.cathodeResistorOhms = 2700.0;
    lead.stages[2].design.cathodeResistorOhms = 10000.0;
    lead.stages[2].design.cathodeBypassed = false;
    // Dividers between the cascaded stages keep the lowest gain settings nearly clean.
    lead.stages[2].network = { 470.0e3, 470.0e-12, 100.0e3, 0.0 };
    lead.stages[3].network = { 470.0e3, 0.0, 100.0e3, 0.0 };
    lead.gainAfterStage = 0;
    lead.toneStackAfterStage = -1;
    lead.tightHz = 120.0;
    lead.brightShelfDb = 6.0;
    lead.brightSwitchable = true;
    lead.toneStack = dsp::filters::ToneStackComponents::british();
    amp.channels.push_back (lead);

    auto raw = lead;
    raw.name = "Raw";
    raw.hasToneStack = false;
    raw.stages.resize (3);
    amp.channels.push_back (raw);

    amp.hasRectifierSwitch = true;
    amp.powerAmp.sagAmount = 0.3;
    withPowerTubes (amp, "EL34");
    return amp;
}

// What each built-in design is voiced for; designs not named here are only checked for what
// every amp must do.
inline Character characterOf (const juce::String& id)
{
    static const juce::StringArray clean { "blackface-deluxe", "blackface-princeton", "blackface-twin",
                                           "talvik-studio-clean-40" };
    static const juce::StringArray highGain { "american-650",    "british-custom-100", "british-modern",
                                              "california-lead", "california-mark",    "german-fire",
                                              "german-four",     "german-heavy",       "german-savage",
                                              "rectified",       "talvik-brit-hot-50", "talvik-tight-modern-100" };
    return clean.contains (id) ? Character::clean : highGain.contains (id) ? Character::highGain : Character::crunch;
}

// The built-in designs (whatever exists), and the two above so that the tables never run empty.
inline std::vector<NamedDesign> designsUnderTest()
{
    std::vector<NamedDesign> list;
    for (auto& design : AmpModel::loadBundled())
        list.push_back ({ design, characterOf (design.id) });
    list.push_back ({ cleanTestDesign(), Character::clean });
    list.push_back ({ highGainTestDesign(), Character::highGain });
    return list;
}

} // namespace talvik::ampsim::test
