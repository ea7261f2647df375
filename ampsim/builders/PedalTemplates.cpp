/*
 * Builds a ready-made pedal as one straight chain of nodes in a graph document. A fixed table
 * lists, for each pedal, its nodes from input to output and the parameter values that differ per
 * pedal. buildTemplate empties the document, names it, then adds the nodes in table order and
 * wires each one to the node before it. The table and the name list are parallel, tied only by
 * position, so a pedal added to one needs its place in the other and a wider range check in
 * buildTemplate.
 */
#include "ampsim/builders/PedalTemplates.h"

#include <utility>
#include <vector>

namespace talvik::ampsim::pedal
{
namespace
{
struct TemplateNode
{
    // Points at a string literal from the table, so nothing has to own or free it.
    const char* type;
    // Parameters left out here are not touched by buildTemplate; the node keeps whatever addNode
    // gave it.
    std::vector<std::pair<const char*, double>> values;
};

using Template = std::vector<TemplateNode>;

// Does no range check of its own: the caller must have limited the index to 0 to 9, since anything
// else would read past the array.
const Template& templateAt (int index)
{
    // Built once, on the first call, and shared from then on, which is why a reference can be
    // returned.
    static const Template templates[] = {
        { { "input", { { "highPassHz", 720 } } },
          { "opamp", { { "gainDb", 30 }, { "feedbackDiodes", 1 } } },
          { "tone", { { "cutoffHz", 2500 } } },
          { "output", { { "levelDb", -6 }, { "colour", 1 } } } },
        { { "input", { { "highPassHz", 60 } } },
          { "opamp", { { "gainDb", 50 }, { "feedbackDiodes", 0 }, { "gainBandwidthHz", 300000 } } },
          { "diodes", { { "type", 0 }, { "driveDb", 0 } } },
          { "tone", { { "cutoffHz", 1800 } } },
          { "output", { { "levelDb", -8 }, { "colour", 4 } } } },
        { { "input", { { "highPassHz", 20 } } },
          { "transistor", { { "type", 1 }, { "gainDb", 28 }, { "bias", 0.3 } } },
          { "transistor", { { "type", 1 }, { "gainDb", 24 }, { "bias", -0.2 } } },
          { "tone", { { "cutoffHz", 4000 } } },
          { "output", { { "levelDb", -10 }, { "colour", 2 } } } },
        { { "input", {} }, { "compressor", { { "type", 0 }, { "sustain", 0.6 } } }, { "output", { { "colour", 5 } } } },
        { { "input", {} },
          { "modulated-delay", { { "kind", 0 }, { "rateHz", 0.7 }, { "depth", 0.5 }, { "mix", 0.5 } } },
          { "output", { { "colour", 0 } } } },
        { { "input", {} },
          { "delay", { { "kind", 1 }, { "timeMs", 380 }, { "feedback", 0.45 }, { "mix", 0.35 } } },
          { "output", { { "colour", 1 } } } },
        { { "input", {} }, { "envelope-filter", { { "sensitivity", 0.7 } } }, { "output", { { "colour", 6 } } } },
        { { "input", {} }, { "tremolo", { { "rateHz", 5 }, { "depth", 0.6 } } }, { "output", { { "colour", 2 } } } },
        { { "input", {} },
          { "delay", { { "kind", 0 }, { "timeMs", 450 }, { "feedback", 0.35 }, { "mix", 0.25 } } },
          { "reverb", { { "kind", 1 }, { "decaySeconds", 6 }, { "mix", 0.45 } } },
          { "output", { { "colour", 0 } } } },
        { { "input", { { "highPassHz", 250 } } },
          { "opamp", { { "gainDb", 12 }, { "feedbackDiodes", 0 }, { "railVolts", 9 } } },
          { "filter", { { "mode", 0 }, { "cutoffHz", 7000 }, { "resonance", 0.1 } } },
          { "output", { { "levelDb", 0 }, { "colour", 4 } } } },
    };
    return templates[index];
}
} // namespace

juce::StringArray templateNames()
{
    // Same order as the rows in templateAt; the last name is passed on untranslated.
    return { TRANS ("Green overdrive"), TRANS ("Op-amp distortion"),
             TRANS ("Germanium fuzz"),  TRANS ("Opto compressor"),
             TRANS ("Chorus"),          TRANS ("Analog delay"),
             TRANS ("Auto-wah"),        TRANS ("Tremolo"),
             TRANS ("Ambient hall"),    "Talvik Tight Boost" };
}

void buildTemplate (plugins::graph::GraphDocument& document, int index)
{
    // Checked before the document is cleared, so a bad index leaves the content alone.
    if (index < 0 || index > 9)
        return;
    document.clear();
    document.setName (templateNames()[index]);
    float y = 30.0f;
    juce::String previous;
    for (const auto& node : templateAt (index))
    {
        // Nodes stand in one column, 120 units apart: the first at y = 30, the second at 150, the
        // third at 270.
        const auto id = document.addNode (node.type, { 60.0f, y });
        y += 120.0f;
        for (const auto& [parameter, value] : node.values)
            document.setParameter (id, parameter, value);
        // Empty only for the first node, which therefore gets no cable into it. A chain of four
        // nodes ends up with three cables.
        if (previous.isNotEmpty())
            document.connect ({ previous, "out", id, "in" });
        previous = id;
    }
    // Comes after the last edit, so that undo cannot step back into a half-built chain or the
    // content replaced here.
    if (auto* undo = document.getUndoManager())
        undo->clearUndoHistory();
}

} // namespace talvik::ampsim::pedal
