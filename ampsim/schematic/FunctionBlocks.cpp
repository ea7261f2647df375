/*
 * Builds a schematic description from a module's front panel instead of from a circuit. It puts an
 * input jack first, then walks the panel sections and turns their parameter controls into
 * read-only tags, and ends with an output jack. Parts go into one flat list in the description,
 * and each block refers to its own by index.
 */
#include "ampsim/schematic/FunctionBlocks.h"

#include "ampsim/module/Module.h"

namespace talvik::ampsim
{

schematic::Description describeAsBlocks (Module& module, juce::AudioProcessorValueTreeState& state)
{
    schematic::Description d;
    d.title = module.getInfo().name;
    d.subtitle = TRANS ("Digital effect: function blocks, no circuit model");
    d.electrical = false;
    d.sections.push_back ({ "in", schematic::Section::Type::jack, TRANS ("Input"), {}, {} });
    const auto panel = module.describe();
    for (size_t k = 0; k < panel.sections.size(); ++k)
    {
        const auto& source = panel.sections[k];
        // The number is the panel section's index, so ids can have gaps: if section 1 has no
        // parameter controls, the blocks are block0 and block2.
        schematic::Section block { "block" + juce::String ((int)k),
                                   schematic::Section::Type::block,
                                   source.title.isNotEmpty() ? source.title : d.title,
                                   TRANS ("computed digitally"),
                                   {} };
        for (const auto& control : source.controls)
        {
            auto* parameter = state.getParameter (control.parameterId);
            if (control.kind != plugins::ui::Control::parameter || parameter == nullptr)
                continue;
            schematic::Component c;
            c.id = control.parameterId;
            c.section = block.id;
            c.designator = control.label.isNotEmpty() ? control.label : parameter->getName (40);
            c.name = TRANS ("Control on the front panel");
            c.help = control.help.isNotEmpty() ? control.help
                                               : TRANS ("A control of this effect. Change it on the front panel.");
            c.note = TRANS ("Not a part: this effect is computed digitally, without an electrical model.");
            c.kind = schematic::Kind::number;
            c.place = schematic::Place::elsewhere;
            c.minimum = 0.0;
            c.maximum = 1.0;
            c.editable = false;
            const auto label = parameter->getLabel();
            // The current value text becomes the single choice. The component's value keeps its
            // default 0, which as a choice index points at this text. Help and warning get one
            // empty entry each so that index 0 fits all three lists.
            c.choices.add (parameter->getCurrentValueAsText() + (label.isNotEmpty() ? " " + label : juce::String()));
            c.choiceHelp.add ({});
            c.choiceWarnings.add ({});
            // Taken before the push below, when the size of the list is still the index the new
            // part will get.
            block.components.push_back ((int)d.components.size());
            d.components.push_back (std::move (c));
        }
        // A section without tags has added no parts either, so leaving it out strands nothing in
        // the description's list.
        if (! block.components.empty())
            d.sections.push_back (std::move (block));
    }
    d.sections.push_back ({ "out", schematic::Section::Type::jack, TRANS ("Output"), {}, {} });
    return d;
}

} // namespace talvik::ampsim
