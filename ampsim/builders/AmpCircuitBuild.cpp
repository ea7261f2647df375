/*
 * Draws an amp design as a column of nodes, and writes the short text a node shows. buildFromModel
 * empties the document and walks one channel's stages in signal order. ColumnWriter joins a new
 * node to the one added before, so the order of the add calls is the order of the chain. The add
 * helpers turn design fields into node parameters in the encoding that compileDraft reads back, so
 * a change to a choice number here needs the same change there. describeNode reads values through
 * readCircuitValue, as the compile step does.
 */
#include "ampsim/builders/AmpCatalog.h"
#include "ampsim/builders/AmpCircuit.h"
#include "ampsim/builders/AmpStageOrder.h"
#include "ampsim/schematic/CircuitValue.h"
#include "plugins/graph/NodeInspector.h"

#include <cmath>

namespace talvik::ampsim::circuit
{
namespace
{
using plugins::graph::GraphDocument;

// Adds nodes down one column, each joined to the one before.
class ColumnWriter
{
public:
    explicit ColumnWriter (GraphDocument& d) : document (d) {}

    // Places nodes at y 30, 150, 270 and so on. The returned id is needed by set, so callers keep
    // it until the node's parameters are written.
    juce::String add (const juce::String& type)
    {
        const auto id = document.addNode (type, { 60.0f, y });
        y += 120.0f;
        // The first node has nothing before it to join. A node that could not be added leaves
        // previous empty, so the node after it starts unjoined too.
        if (previous.isNotEmpty() && id.isNotEmpty())
            document.connect ({ previous, "out", id, "in" });
        previous = id;
        return id;
    }

    void set (const juce::String& id, const char* parameter, double value)
    {
        document.setParameter (id, parameter, value);
    }

private:
    GraphDocument& document;
    float y = 30.0f;
    juce::String previous;
};

// The tube parameters carry no name here, so the type is picked by the pentode flag first and then
// by mu. The limits are exclusive: mu 29 gives 12AU7, while mu 30 gives 12AY7. The result is -1 if
// the choice list lacks the name.
int triodeTubeIndex (const dsp::nonlinear::TriodeParameters& tube)
{
    const char* name = tube.pentode ? "EF86"
        : tube.mu < 30.0            ? "12AU7"
        : tube.mu < 50.0            ? "12AY7"
        : tube.mu < 80.0            ? "12AT7"
                                    : "12AX7";
    return triodeTubes().indexOf (name);
}

void addDivider (ColumnWriter& column, const dsp::filters::DividerComponents& network)
{
    const auto id = column.add ("divider");
    column.set (id, "seriesOhms", network.seriesOhms);
    column.set (id, "seriesBypassFarads", network.seriesBypassFarads);
    column.set (id, "shuntOhms", network.shuntOhms);
    column.set (id, "shuntBypassFarads", network.shuntBypassFarads);
}

void addStage (ColumnWriter& column, const AmpModel::Stage& stage)
{
    const auto& d = stage.design;
    // Only an unbypassed cathode resistor of 10000 ohms or more makes a cold clipper: 39000
    // unbypassed does, 1500 unbypassed or 39000 bypassed gives a triode. Both types compile
    // through the same stageFrom.
    const auto id = column.add (d.cathodeBypassed || d.cathodeResistorOhms < 10000.0 ? "triode" : "cold-clipper");
    column.set (id, "tube", triodeTubeIndex (stage.tube));
    column.set (id, "supplyVolts", d.supplyVolts);
    column.set (id, "plateResistorOhms", d.plateResistorOhms);
    column.set (id, "cathodeResistorOhms", d.cathodeResistorOhms);
    // Choice 0 is no bypass, 1 a bypass without a frequency of its own, 2 a bypass at
    // cathodeBypassHz. stageFrom undoes exactly this coding.
    column.set (id, "cathodeBypass", ! d.cathodeBypassed ? 0 : d.cathodeBypassHz > 0.0 ? 2 : 1);
    // The 100 only fills the field when the design has no frequency. It does not reach a compiled
    // design unless the choice above is changed to 2.
    column.set (id, "cathodeBypassHz", d.cathodeBypassHz > 0.0 ? d.cathodeBypassHz : 100.0);
    column.set (id, "couplingHz", d.couplingHz);
    column.set (id, "gridStopperOhms", d.gridStopperOhms);
    column.set (id, "sourceOhms", d.sourceOhms);
    column.set (id, "plateBypassFarads", d.plateBypassFarads);
    column.set (id, "biasShiftAmount", d.biasShiftAmount);
    column.set (id, "gridConductionVolts", d.gridConductionVolts);
    // A design without a screen resistor holds 0 here, and the node gets 1 megohm instead.
    // stageFrom reads the value for pentodes only and sets 0 for other tubes.
    column.set (id, "screenResistorOhms", d.screenResistorOhms > 0.0 ? d.screenResistorOhms : 1000000.0);
}

void addGainControl (ColumnWriter& column, const AmpModel& design, const AmpModel::Channel& channel)
{
    const auto id = column.add ("gain-pot");
    // The numbering is swapped between the two sides: design taper 1 is choice 0 and other values
    // are choice 1. compileDraft swaps it back, and the master node uses the same rule.
    column.set (id, "taper", design.gainTaper == 1 ? 0 : 1);
    column.set (id, "brightDb", channel.brightShelfDb);
    column.set (id, "brightSwitch", channel.brightSwitchable ? 1 : 0);
}

void addToneStack (ColumnWriter& column, const AmpModel::Channel& channel)
{
    const auto id = column.add ("tone-stack");
    const auto& t = channel.toneStack;
    // Preset 0 makes compileDraft take the seven values below; presets 1 to 4 would replace them
    // with a named set.
    column.set (id, "preset", 0);
    column.set (id, "r1", t.r1);
    column.set (id, "r2", t.r2);
    column.set (id, "r3", t.r3);
    column.set (id, "r4", t.r4);
    column.set (id, "c1", t.c1);
    column.set (id, "c2", t.c2);
    column.set (id, "c3", t.c3);
}

// Without a named power tube, the tube, topology, count, bias, load and matching parameters are
// not written at all.
void addPowerStage (ColumnWriter& column, const AmpModel& design, const AmpModel::Channel& channel)
{
    const auto& amp = design.powerAmp;
    const auto& power = amp.power;
    const bool named = design.powerTube.isNotEmpty();
    const auto id = column.add ("power-amp");
    column.set (id, "supplyVolts", named ? power.plateVolts : amp.supplyVolts);
    column.set (id, "operatingClass", 1);
    if (named)
    {
        const auto& rows = AmpModel::powerTubes();
        // Rows are matched by exact equality of mu and kG1, so a tube with altered numbers leaves
        // the parameter unwritten. There is no break: if two rows match, the later one wins.
        for (const auto& row : rows)
            if (row.tube.mu == power.tube.mu && row.tube.kG1 == power.tube.kG1)
                if (const int index = powerTubes().indexOf (row.name); index >= 0)
                    column.set (id, "tube", index);
        const bool singleEnded = power.topology == 1;
        column.set (id, "topology", singleEnded ? 1 : 0);
        // tubesPerSide is the whole count when single-ended but half of it in push-pull, so 2 per
        // side gives 4 tubes there.
        const int n = singleEnded ? power.tubesPerSide : 2 * power.tubesPerSide;
        // The choices stand for 1, 2, 4 and 6 tubes, and counts in between fall to the step below:
        // 5 is drawn as 4, and 8 as 6.
        column.set (id, "count", n >= 6 ? 3 : n >= 4 ? 2 : n >= 2 ? 1 : 0);
        column.set (id, "bias", power.biasMode == 1 ? 1 : 0);
        column.set (id, "biasVolts", power.biasVolts);
        column.set (id, "plateLoadOhms", power.plateLoadOhms);
        // The deviations themselves are not stored in the node. compilePowerStage makes a new set
        // from the node's seed.
        column.set (id, "matching", power.deviations.empty() ? 0 : 2);
    }
    // A negative channel value means the channel has none of its own and the power amp's value
    // applies. Zero is a real setting and is kept.
    column.set (id, "feedbackDb", channel.feedbackDb >= 0.0 ? channel.feedbackDb : amp.feedbackDb);
    column.set (id, "presenceMaxDb", channel.presenceMaxDb >= 0.0 ? channel.presenceMaxDb : amp.presenceMaxDb);
    // The node has no separate switch for resonance: 0 stands for none, and compilePowerStage sets
    // hasResonance from a value above 0.
    column.set (id, "resonanceMaxDb", design.hasResonance ? amp.resonanceMaxDb : 0.0);
    column.set (id, "sagAmount", amp.sagAmount);
}

juce::String choiceName (const juce::StringArray& list, double value)
{
    // The range is tested on the double before the cast, since casting an out-of-range double to
    // int is undefined. NaN fails both comparisons and gives an empty text.
    const auto index = std::nearbyint (value);
    return index >= 0.0 && index < static_cast<double> (list.size()) ? list[static_cast<int> (index)] : juce::String();
}
} // namespace

void buildFromModel (GraphDocument& document, const AmpModel& design, int channelIndex)
{
    document.clear();
    ColumnWriter column (document);
    // Must come before the index is clamped: with no channels the upper bound would be -1.
    if (design.channels.empty())
    {
        document.setName (design.name);
        column.add ("input");
        column.add ("output");
        // Cleared last, so undo cannot take the drawing apart node by node.
        if (auto* undo = document.getUndoManager())
            undo->clearUndoHistory();
        return;
    }
    const auto last = static_cast<int> (design.channels.size()) - 1;
    // A channel index of 5 in a design with two channels draws channel 1, and a negative index
    // draws channel 0.
    const auto& channel = design.channels[static_cast<size_t> (std::clamp (channelIndex, 0, last))];
    document.setName (design.name + " " + channel.name);

    column.set (column.add ("input"), "inputVolts", design.inputVolts);
    const auto& stages = channel.stages;
    // A stage whose network has no series resistance gets no divider node. stageFrom then fills in
    // a network with 0 ohms in series.
    if (! stages.empty() && stages.front().network.seriesOhms > 0.0)
        addDivider (column, stages.front().network);
    for (size_t i = 0; i < stages.size(); ++i)
    {
        const auto index = static_cast<int> (i);
        addStage (column, stages[i]);
        // The follower has to come directly behind its stage, because compileDraft gives its
        // headroom to the last stage it has seen.
        if (stages[i].design.followerHeadroomVolts > 0.0)
            column.set (column.add ("cathode-follower"), "headroomVolts", stages[i].design.followerHeadroomVolts);
        if (channel.hasToneStack && channel.toneStackAfterStage == index)
            addToneStack (column, channel);
        if (i + 1 < stages.size())
        {
            // The divider belongs to stage i + 1 but is drawn before the gain control.
            // compileDraft keeps it pending across the pot until the next tube stage.
            if (stages[i + 1].network.seriesOhms > 0.0)
                addDivider (column, stages[i + 1].network);
            if (channel.gainAfterStage == index)
                addGainControl (column, design, channel);
        }
        else if (channel.gainAfterStage == index)
            addGainControl (column, design, channel);
    }
    // A negative index places the tone stack behind the last stage and, if there is one, behind
    // its gain control. compileDraft stores that position the same way.
    if (channel.hasToneStack && channel.toneStackAfterStage < 0)
        addToneStack (column, channel);
    if (design.hasMaster)
        column.set (column.add ("master"), "taper", design.masterTaper == 1 ? 0 : 1);
    column.set (column.add ("phase-inverter"), "gain", design.powerAmp.driverGain);
    addPowerStage (column, design, channel);
    const auto transformer = column.add ("output-transformer");
    column.set (transformer, "lowHz", design.powerAmp.transformerLowHz);
    column.set (transformer, "highHz", design.powerAmp.transformerHighHz);
    column.add ("output");

    if (auto* undo = document.getUndoManager())
        undo->clearUndoHistory();
}

void buildEmpty (GraphDocument& document)
{
    document.clear();
    document.setName (TRANS ("My amp"));
    const auto input = document.addNode ("input", { 0.0f, 0.0f });
    const auto output = document.addNode ("output", { 0.0f, 0.0f });
    // The coordinates above do not matter, as rewire moves both nodes into the column and joins
    // them.
    rewire (document, { input, output });
}

juce::String describeNode (const GraphDocument& document, const juce::String& nodeId)
{
    const auto node = document.findNode (nodeId);
    if (! node)
        return {};
    const auto* type = catalog().find (node->type);
    if (type == nullptr)
        return {};
    const auto read = [&] (const char* id)
    {
        // An id the type does not know reads as 0 instead of failing.
        const auto* spec = type->findParameter (id);
        return spec != nullptr ? readCircuitValue (document, nodeId, *spec) : 0.0;
    };
    const auto show = [&] (const char* id, const char* unit)
    { return plugins::graph::NodeInspector::formatValue (read (id), juce::String::fromUTF8 (unit)); };
    // Written as UTF-8 bytes, so it has to pass through fromUTF8; a juce::String built straight
    // from a char pointer expects ASCII.
    const char* ohms = "\xce\xa9";

    if (isTriode (node->type))
        return choiceName (triodeTubes(), read ("tube")) + juce::String::fromUTF8 (" \xc2\xb7 ")
            + show ("plateResistorOhms", ohms) + "\n" + show ("cathodeResistorOhms", ohms)
            + juce::String::fromUTF8 (" \xc2\xb7 ") + show ("supplyVolts", "V");
    if (node->type == "divider")
        return show ("seriesOhms", ohms) + juce::String::fromUTF8 (" \xe2\x86\x92 ") + show ("shuntOhms", ohms);
    if (node->type == "power-amp")
        return choiceName (tubeCounts(), read ("count")) + juce::String::fromUTF8 (" \xc3\x97 ")
            + choiceName (powerTubes(), read ("tube")) + "\n"
            + (std::nearbyint (read ("topology")) == 1.0 ? TRANS ("Single-ended") : TRANS ("Push-pull"))
            + juce::String::fromUTF8 (" \xc2\xb7 ") + show ("feedbackDb", "dB");
    if (node->type == "cathode-follower")
        return show ("headroomVolts", "V");
    return {};
}

} // namespace talvik::ampsim::circuit
